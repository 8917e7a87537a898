#pragma once

// A hardware device in front of another: it passes everything through, but can say that it
// is another kind of link (a slot behind a receiver, a Brennic++ channel) and can rewrite the
// reports it reads, so that a test can play a device that answers what no well-behaved
// simulated device would. It records what is written through it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/runtime/immediate_executor.h"

namespace devio::testing {

class reshaped_hardware_device : public IHardwareDevice,
                                 public Subscriber<IIHardwareDevice::Read>,
                                 public Subscriber<IIHardwareDevice::Connect>,
                                 public Subscriber<IIHardwareDevice::FastDisconnect> {
public:
    using rewrite = std::function<void(std::vector<Byte>& report)>;

    static std::shared_ptr<reshaped_hardware_device>
    create(std::shared_ptr<IHardwareDevice> inner, int busType = BusTypeUsbHid,
           ProtocolType protocol = ProtocolVexil20) {
        std::shared_ptr<reshaped_hardware_device> made(
            new reshaped_hardware_device(inner, busType, protocol));
        const devio::executor now = immediate_executor();
        made->Subscriber<IIHardwareDevice::Read>::subscribe(read_producer(inner), now);
        made->Subscriber<IIHardwareDevice::Connect>::subscribe(connect_producer(inner), now);
        made->Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            fast_disconnect_producer(inner), now);
        return made;
    }

    // Runs on the read thread over every report before the device sees it.
    void set_rewrite(rewrite r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rewrite = std::move(r);
    }

    bool connected() override { return m_inner->connected(); }
    bool open() override { return m_inner->open(); }
    void close() override { m_inner->close(); }
    future<void> write(std::vector<Byte> report, bool replyExpected) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back(report);
        }
        return m_inner->write(std::move(report), replyExpected);
    }
    // Every report written so far, as the device handed it over.
    std::vector<std::vector<Byte>> writes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    std::weak_ptr<IHardwareBus> bus() override { return m_inner->bus(); }
    std::string path() override { return m_inner->path(); }
    int product_id() override { return m_inner->product_id(); }
    std::string product_name() override { return m_inner->product_name(); }
    future<std::string> product_name_async() override { return m_inner->product_name_async(); }
    unsigned activity() override { return m_inner->activity(); }
    int bus_type() override { return m_bus_type; }
    int device_index() override { return m_bus_type == BusTypeReceiverSlot ? 1 : 0; }
    ProtocolType feature_protocol() override { return m_protocol; }

    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override {
        rewrite r;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            r = m_rewrite;
        }
        if (r)
            r(data);
        Producer<IIHardwareDevice::Read>::produce(
            [data, error, length](IIHardwareDevice::Read* s) { s->onRead(data, error, length); },
            "reshaped_hardware_device::Read::onRead");
    }
    // The device named in a connect event is not used by the device that hears it.
    void onConnect(std::shared_ptr<IHardwareDevice>) override {
        forward_connect([](IIHardwareDevice::Connect* s) { s->onConnect(nullptr); });
    }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override {
        forward_connect([](IIHardwareDevice::Connect* s) { s->onDisconnect(nullptr); });
    }
    void onAccessDenied(std::shared_ptr<IHardwareDevice>) override {
        forward_connect([](IIHardwareDevice::Connect* s) { s->onAccessDenied(nullptr); });
    }
    void onAccessRestored(std::shared_ptr<IHardwareDevice>) override {
        forward_connect([](IIHardwareDevice::Connect* s) { s->onAccessRestored(nullptr); });
    }
    void onFastDisconnect() override {
        Producer<IIHardwareDevice::FastDisconnect>::produce(
            [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
            "reshaped_hardware_device::FastDisconnect::onFastDisconnect");
    }

private:
    reshaped_hardware_device(std::shared_ptr<IHardwareDevice> inner, int busType,
                             ProtocolType protocol)
        : m_inner(std::move(inner)), m_bus_type(busType), m_protocol(protocol) {}

    void forward_connect(std::function<void(IIHardwareDevice::Connect*)> call) {
        Producer<IIHardwareDevice::Connect>::produce(std::move(call),
                                                     "reshaped_hardware_device::Connect");
    }

    std::shared_ptr<IHardwareDevice> m_inner;
    const int m_bus_type;
    const ProtocolType m_protocol;
    mutable std::mutex m_mutex;
    rewrite m_rewrite;
    std::vector<std::vector<Byte>> m_writes;
};

} // namespace devio::testing
