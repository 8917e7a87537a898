#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/event/producer.h"
#include "devio/hid/hid_collection.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/reusable_thread.h"

namespace ombi::platform::hid {
class backend;
class device;
} // namespace ombi::platform::hid

namespace devio {

class HidBus;

// One HID top-level collection of one of the maker's devices or receivers, reached through
// the platform's HID backend: the hardware device that the device core and the layered devices
// open, read through its Read event and write reports to.
//
// Opening judges the collection (hid_collection.h) once per object; later opens only reopen the
// channel and register it with the bus again. Reading runs on a thread of the device's own
// while someone listens to Read; writes go out one after another on the device's own queue.
//
// open() and close() of one object must not overlap; everything else may be called from any
// thread.
class HidDevice : public IHardwareDevice,
                  public Subscriber<IIHardwareDevice::Read>,
                  public std::enable_shared_from_this<HidDevice> {
public:
    // How long a write may wait for the device to take it.
    static constexpr std::chrono::milliseconds write_timeout{10000};
    // How long open waits for a collection to say which product it belongs to.
    static constexpr std::chrono::milliseconds product_id_timeout{2000};

    // `deviceNode` is only kept (0 for devices made from a device change).
    HidDevice(const std::shared_ptr<HidBus>& bus,
              std::shared_ptr<ombi::platform::hid::backend> backend, std::string path,
              int deviceNode = 0);
    ~HidDevice() override;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    bool connected() override { return true; }
    bool open() override;
    // The bus's listing probe: true when the collection opens and is one of the maker's. The
    // channel is closed again before it returns and is never registered with the bus.
    bool probe();
    void close() override;
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_path; }
    std::uint64_t instance() override { return m_instance; }
    // For a device made from a device change: the appearance the change is about. open()
    // replaces it with the one it opened.
    void set_instance(std::uint64_t instance) { m_instance = instance; }
    int product_id() override { return m_productId; }
    std::string product_name() override;
    future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return BusTypeUsbHid; }
    int device_index() override { return 0; }
    std::uintptr_t context() override { return 0; }
    bool verify_connection_following_timeout() override;
    std::string combine_key() override;
    int collection_bit() override { return m_collectionBit; }
    int collection_mask() override { return m_collectionMask; }
    int report_length() override { return m_outputReportLength; }
    ProtocolType feature_protocol() override { return m_protocol; }

    // The synchronous write of one prepared report; false with WriteTimeout or WriteError as
    // the thread's last error.
    bool do_write(const std::vector<Byte>& bytes);

    int vendor_id() const { return m_vendorId; }
    int version() const { return m_version; }
    int device_node() const { return m_deviceNode; }
    std::uint16_t usage_page() const { return m_usagePage; }
    std::uint16_t usage() const { return m_usage; }
    bool read_thread_running() const;
    bool removed() const { return m_removed; }

protected:
    // The first Read subscriber starts the read thread (once the channel is open).
    void on_subscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    // The hooks of the other producers stay visible beside the ones overridden here.
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Write>::on_subscribe;

private:
    struct ReadState;

    // The device's own Read handler, subscribed only while it asks for its product id.
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;

    std::shared_ptr<ombi::platform::hid::device> open_channel();
    bool identify(const std::shared_ptr<ombi::platform::hid::device>& handle);
    bool ask_product_id();
    void start_read_thread();
    static void read_thread(std::shared_ptr<ReadState> state, HidDevice* self,
                            std::shared_ptr<ombi::platform::hid::device> channel, std::uint16_t pid,
                            unsigned length);
    void device_lost(const std::shared_ptr<ReadState>& state);
    future<void> fail_write();
    std::shared_ptr<ombi::platform::hid::device> handle() const;
    ombi::platform::clock& clock() const { return *m_clock; }

    std::atomic<bool> m_readSubscriberPresent{false};
    std::atomic<bool> m_handleOpen{false};
    std::string m_parentId;
    std::string m_productName;
    std::weak_ptr<HidBus> m_bus;
    std::shared_ptr<ombi::platform::hid::backend> m_backend;
    std::string m_path;
    int m_deviceNode = 0;
    ombi::platform::clock* m_clock;
    HidIdentityConfig m_identity;

    std::atomic<std::uint64_t> m_instance{0};
    std::atomic<std::uint16_t> m_vendorId{0};
    std::atomic<std::uint16_t> m_productId{0};
    std::uint16_t m_version = 0;
    std::uint16_t m_outputReportLength = 0;
    std::uint16_t m_usage = 0;
    std::uint16_t m_usagePage = 0;
    std::map<int, int> m_reportLengths;
    bool m_identified = false;
    ProtocolType m_protocol = ProtocolVexil20;
    int m_collectionBit = 2;
    int m_collectionMask = 2;

    mutable std::mutex m_handleMutex; // the channel and its registration, for the writer
    std::shared_ptr<ombi::platform::hid::device> m_handle;
    std::uint64_t m_notification = 0;

    // The read thread of now, and what it shares with this object.
    mutable std::mutex m_readMutex;
    std::shared_ptr<ReadState> m_read;
    ombi::platform::reusable_thread m_readThread;

    std::atomic<bool> m_destructing{false};
    std::atomic<bool> m_removed{false};

    std::mutex m_pidMutex;
    std::condition_variable m_pidCondition;

    std::mutex m_writeQueueMutex;
    job_queue m_writeQueue;
};

} // namespace devio
