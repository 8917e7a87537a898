/*
 * Carries frames between devio and a simulated Brennic device. create() hooks the adapter into the
 * device's input and disconnect callbacks, open() lets traffic through, write() hands a frame to
 * the device and deliver() turns an input frame into a Read event. lost() ends it all with a
 * single FastDisconnect event. The open and gone flags are checked under the mutex, which is
 * always released before the device is written to or an event is produced.
 */
#include "devio/testing/brennic_hardware_device.h"

#include <utility>

#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/last_error.h"

namespace ombi::sim {

namespace {

using ReadEvent = devio::IIHardwareDevice::Read;
using WriteEvent = devio::IIHardwareDevice::Write;
using FastDisconnectEvent = devio::IIHardwareDevice::FastDisconnect;

} // namespace

std::shared_ptr<brennic_hardware_device>
brennic_hardware_device::create(std::shared_ptr<brennic_device> device) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<brennic_hardware_device> hardware(
        new brennic_hardware_device(std::move(device)));
    // The adapter owns the device and the device keeps these callbacks. A strong reference in them
    // would be a cycle, and neither would ever be freed.
    std::weak_ptr<brennic_hardware_device> weak = hardware;
    hardware->m_device->set_input_sink([weak](const report& r) {
        if (auto self = weak.lock())
            self->deliver(r);
    });
    hardware->m_device->set_disconnect_listener([weak] {
        if (auto self = weak.lock())
            self->lost();
    });
    return hardware;
}

brennic_hardware_device::brennic_hardware_device(std::shared_ptr<brennic_device> device)
    : m_device(std::move(device)) {}

brennic_hardware_device::~brennic_hardware_device() {
    // Both callbacks are taken off while m_device is still held, since the branch below moves it
    // away.
    m_device->set_input_sink(nullptr);
    m_device->set_disconnect_listener(nullptr);
    if (m_device->model()->on_delivery_thread()) {
        // As for the device itself: its model must not be released on its own thread.
        std::thread([device = std::move(m_device)]() mutable { device.reset(); }).detach();
    }
}

bool brennic_hardware_device::connected() {
    return m_device->model()->connected();
}

bool brennic_hardware_device::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The model is asked as well as the flag, so a device that is already disconnected is refused
    // before lost() has run.
    if (m_gone || !m_device->model()->connected()) {
        devio::set_last_error(devio::ErrorCode::FailedToOpenDevice, "simulated device is gone", 0);
        return false;
    }
    m_open = true;
    return true;
}

void brennic_hardware_device::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

devio::future<void> brennic_hardware_device::write(std::vector<devio::Byte> frame, bool) {
    {
        // The lock ends with this block. Held across the device's write, it would deadlock if the
        // device answered on the same thread, because deliver() takes the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested before m_open, so a lost device is reported as removed even if it was also
        // closed.
        if (m_gone)
            return devio::make_exceptional_future<void>(
                std::make_exception_ptr(devio::DevioExceptionDeviceRemoved()));
        if (!m_open)
            return devio::make_exceptional_future<void>(
                std::make_exception_ptr(devio::DevioExceptionInvalidDeviceHandle("not open")));
    }
    const bool sent = m_device->write(frame);
    const devio::ErrorCode code = sent ? devio::ErrorCode::Success : devio::ErrorCode::WriteError;
    // Listeners hear of failed writes too, with WriteError as the code, and before the caller gets
    // its future.
    devio::Producer<WriteEvent>::produce(
        [frame, code](WriteEvent* s) { s->onWrite(frame, code, 0); },
        "BrennicSimDevice::Write::onWrite");
    if (!sent)
        return devio::make_exceptional_future<void>(
            std::make_exception_ptr(devio::DevioExceptionWriteError("simulated device is gone")));
    return devio::make_ready_future();
}

devio::future<std::string> brennic_hardware_device::product_name_async() {
    return devio::make_ready_future(m_device->model()->name());
}

void brennic_hardware_device::deliver(const report& frame) {
    {
        // Frames that arrive while closed are dropped, not queued. The lock is gone before the
        // event is produced, so a listener may call close() from onRead.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || m_gone)
            return;
    }
    const unsigned length = static_cast<unsigned>(frame.size());
    devio::Producer<ReadEvent>::produce(
        [frame, length](ReadEvent* s) { s->onRead(frame, 0, length); },
        "BrennicSimDevice::Read::onRead");
}

void brennic_hardware_device::lost() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated loss notice ends here, so listeners get one FastDisconnect per adapter.
        if (m_gone)
            return;
        m_gone = true;
    }
    devio::Producer<FastDisconnectEvent>::produce(
        [](FastDisconnectEvent* s) { s->onFastDisconnect(); },
        "BrennicSimDevice::FastDisconnect::onFastDisconnect");
}

} // namespace ombi::sim
