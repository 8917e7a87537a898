#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/event/producer.h"
#include "devio/runtime/safe_executor.h"

namespace devio {

// A hardware device that stands in front of another and looks exactly like it: every
// operation goes to the wrapped device and its events come out again as the adapter's own.
// It adds nothing by itself; layers that change the reports on their way derive from it and
// override write and the handlers they care about.
class AdapterDevice : public IHardwareDevice,
                      public Subscriber<IIHardwareDevice::FastDisconnect>,
                      public Subscriber<IIHardwareDevice::Connect>,
                      public Subscriber<IIHardwareDevice::Read>,
                      public Subscriber<IIHardwareDevice::Write>,
                      public std::enable_shared_from_this<AdapterDevice> {
public:
    // Held in a std::shared_ptr (the events it passes up name it through its weak self).
    explicit AdapterDevice(std::shared_ptr<IHardwareDevice> wrapped);
    ~AdapterDevice() override;

    const std::shared_ptr<IHardwareDevice>& wrapped() const { return m_wrapped; }

    bool connected() override;
    std::uintptr_t reserved_value() override { return 0; }
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override;
    void paths(std::vector<std::string>& out) override;
    int product_id() override;
    std::string product_name() override;
    future<std::string> product_name_async() override;
    unsigned activity() override;
    int bus_type() override;
    int device_index() override;
    void before_request() override;
    int command_timeout() override;
    unsigned response_value() override;
    void on_response_value(unsigned value) override;
    std::uintptr_t context() override;
    bool verify_connection_following_timeout() override;
    std::string combine_key() override;
    int collection_bit() override;
    int collection_mask() override;
    int report_length() override;
    ProtocolType feature_protocol() override;

    // Handlers of the wrapped device's events.
    void onFastDisconnect() override;
    void onConnect(std::shared_ptr<IHardwareDevice> device) override;
    void onDisconnect(std::shared_ptr<IHardwareDevice> device) override;
    void onAccessDenied(std::shared_ptr<IHardwareDevice> device) override {}
    void onAccessRestored(std::shared_ptr<IHardwareDevice> device) override {}
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) override;

protected:
    // The first subscriber of an event kind subscribes the adapter below; it stays
    // subscribed until it is destroyed.
    void on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Connect>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Write>* s) override;

    // Runs the wrapped device's events at once on the delivering thread, and only while
    // this adapter lives.
    safe_executor event_executor();

    // The adapter as the hardware device that Connect events name.
    std::shared_ptr<IHardwareDevice> self();

private:
    std::shared_ptr<IHardwareDevice> m_wrapped;
};

} // namespace devio
