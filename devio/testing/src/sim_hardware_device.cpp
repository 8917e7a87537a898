#include "devio/testing/sim_hardware_device.h"

#include <thread>

#include "devio/hid/hid_collection.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/last_error.h"

namespace ombi::sim {

namespace {
using ReadEvent = devio::IIHardwareDevice::Read;
using WriteEvent = devio::IIHardwareDevice::Write;
using FastDisconnectEvent = devio::IIHardwareDevice::FastDisconnect;
} // namespace

std::shared_ptr<sim_hardware_device>
sim_hardware_device::create(std::shared_ptr<endpoint> model,
                            std::weak_ptr<devio::IHardwareBus> bus) {
    std::shared_ptr<sim_hardware_device> device(
        new sim_hardware_device(std::move(model), std::move(bus)));
    std::weak_ptr<sim_hardware_device> weak = device;
    device->m_model->set_input_sink([weak](const report& r) {
        if (auto self = weak.lock())
            self->deliver(r);
    });
    device->m_model->set_disconnect_listener([weak] {
        if (auto self = weak.lock())
            self->lost();
    });
    return device;
}

sim_hardware_device::sim_hardware_device(std::shared_ptr<endpoint> model,
                                         std::weak_ptr<devio::IHardwareBus> bus)
    : m_model(std::move(model)), m_bus(std::move(bus)) {}

sim_hardware_device::~sim_hardware_device() {
    // Waits for a delivery in progress, so no callback can reach a destroyed adapter.
    m_model->set_input_sink(nullptr);
    m_model->set_disconnect_listener(nullptr);
    if (m_model->on_delivery_thread()) {
        // Our last reference went inside our own Read event. If the model's last one goes
        // with us, it must not be destroyed here: it would have to join the thread it is on.
        std::thread([model = std::move(m_model)]() mutable { model.reset(); }).detach();
    }
}

bool sim_hardware_device::connected() {
    return m_model->connected();
}

bool sim_hardware_device::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A model that reconnected after a fast disconnect is a channel that can be opened
    // again, as a device that comes back is.
    if (m_gone && m_model->connected())
        m_gone = false;
    if (m_gone || !m_model->connected()) {
        devio::set_last_error(devio::ErrorCode::FailedToOpenDevice, "simulated device is gone", 0);
        return false;
    }
    m_open = true;
    return true;
}

void sim_hardware_device::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

devio::ErrorCode sim_hardware_device::to_hid_report(const std::vector<hid_collection>& collections,
                                                    std::vector<devio::Byte>& report) {
    if (report.empty())
        return devio::ErrorCode::WriteTooShort;
    // As the combiner picks a collection (the first, in usage order, whose report holds the
    // bytes) and that collection's HID device makes the report of it.
    for (const hid_collection& c : collections) {
        if (c.report_length < report.size())
            continue;
        return devio::prepareHidOutputReport({{c.report_id, c.report_length}}, c.report_length,
                                             report);
    }
    return devio::ErrorCode::WriteExceedsCollectionSize;
}

devio::future<void> sim_hardware_device::write(std::vector<devio::Byte> report, bool) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gone)
            return devio::make_exceptional_future<void>(
                std::make_exception_ptr(devio::DevioExceptionDeviceRemoved()));
        if (!m_open)
            return devio::make_exceptional_future<void>(
                std::make_exception_ptr(devio::DevioExceptionInvalidDeviceHandle("not open")));
    }
    // The HID layer writes a report only into a collection that holds it.
    const devio::ErrorCode prepared = to_hid_report(m_model->collections(), report);
    if (prepared != devio::ErrorCode::Success) {
        devio::set_last_error(prepared);
        return devio::make_exceptional_future<void>(devio::exception_for_error(
            devio::ErrorInfo(prepared, "no collection of the device takes the report", 0)));
    }
    const std::vector<devio::Byte> sent = std::move(report);
    if (!m_model->write(sent)) {
        devio::Producer<WriteEvent>::produce(
            [sent](WriteEvent* s) { s->onWrite(sent, devio::ErrorCode::WriteError, 0); },
            "SimHardwareDevice::Write::onWrite");
        return devio::make_exceptional_future<void>(
            std::make_exception_ptr(devio::DevioExceptionWriteError("simulated device is gone")));
    }
    devio::Producer<WriteEvent>::produce(
        [sent](WriteEvent* s) { s->onWrite(sent, devio::ErrorCode::Success, 0); },
        "SimHardwareDevice::Write::onWrite");
    return devio::make_ready_future();
}

devio::future<std::string> sim_hardware_device::product_name_async() {
    return devio::make_ready_future(m_model->product_name());
}

void sim_hardware_device::deliver(const std::vector<devio::Byte>& report) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A closed HID handle reads nothing.
        if (!m_open || m_gone)
            return;
    }
    const unsigned length = static_cast<unsigned>(report.size());
    devio::Producer<ReadEvent>::produce(
        [report, length](ReadEvent* s) { s->onRead(report, 0, length); },
        "SimHardwareDevice::Read::onRead");
}

void sim_hardware_device::lost() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gone)
            return;
        m_gone = true;
    }
    devio::Producer<FastDisconnectEvent>::produce(
        [](FastDisconnectEvent* s) { s->onFastDisconnect(); },
        "SimHardwareDevice::FastDisconnect::onFastDisconnect");
}

} // namespace ombi::sim
