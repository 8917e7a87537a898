#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/job_queue_access.h"
#include "devio/core/byte.h"
#include "devio/core/protocol_type.h"
#include "devio/event/producer.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/future.h"

namespace devio {

class IHardwareDevice;

// Values of IIHardwareDevice::bus_type: what kind of link leads to the device.
enum HardwareBusType : int {
    BusTypeUsbHid = 0,
    BusTypeReceiverSlot = 1,
    BusTypeBluetoothClassic = 2,
    BusTypeBluetoothLe = 3,
    BusTypeGatt = 4,
};

// A raw channel of HID-style reports. The defaults describe a plain USB collection that
// carries Vexil 2.0 in 20-byte reports.
class IIHardwareDevice {
public:
    class Connect {
    public:
        virtual void onConnect(std::shared_ptr<IHardwareDevice> device) = 0;
        virtual void onDisconnect(std::shared_ptr<IHardwareDevice> device) = 0;
        virtual void onAccessDenied(std::shared_ptr<IHardwareDevice> device) = 0;
        virtual void onAccessRestored(std::shared_ptr<IHardwareDevice> device) = 0;
        virtual ~Connect() = default;
    };
    // The link vanished without an orderly close; whoever hears it stops using the device.
    class FastDisconnect {
    public:
        virtual void onFastDisconnect() = 0;
        virtual ~FastDisconnect() = default;
    };
    // One input report; on a read failure data is empty and error holds the system error.
    class Read {
    public:
        virtual void onRead(std::vector<Byte> data, unsigned error, unsigned length) = 0;
        virtual ~Read() = default;
    };
    class Write {
    public:
        // Completion of one write.
        virtual void onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) = 0;
        // A copy of read traffic, for monitoring.
        virtual void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) = 0;
        virtual ~Write() = default;
    };

    virtual ~IIHardwareDevice() = default;
    virtual bool connected() = 0;
    virtual std::uintptr_t reserved_value() { return 0; }
    // False: the device cannot be used (the reason is in the thread's last error).
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    virtual future<void> write(std::vector<Byte> report, bool replyExpected) = 0;
    virtual std::weak_ptr<IHardwareBus> bus() = 0;
    virtual std::string path() = 0;
    virtual void paths(std::vector<std::string>& out) { out.push_back(path()); }
    virtual int product_id() = 0;
    virtual std::string product_name() = 0;
    virtual future<std::string> product_name_async() = 0;
    virtual unsigned activity() = 0;
    virtual int bus_type() = 0;
    virtual int device_index() = 0;
    virtual void before_request() {}
    virtual int command_timeout() { return 3000; }
    virtual unsigned response_value() { return 0; }
    virtual void on_response_value(unsigned value) {}
    virtual std::uintptr_t context() { return 0; }
    virtual bool verify_connection_following_timeout() { return true; }
    // Collections of one physical device share this key in the combiner filter.
    virtual std::string combine_key() { return path(); }
    // Which appearance of path() this device is (the HID backend's interface instance): a
    // receiver replugged into the same port has the same path and another instance. 0 where
    // unknown, as for devices made of several pieces.
    virtual std::uint64_t instance() { return 0; }
    virtual int collection_bit() { return 2; }
    virtual int collection_mask() { return 2; }
    virtual int report_length() { return 20; }
    virtual ProtocolType feature_protocol() { return ProtocolVexil20; }
};

// Whether two devices of one path are the same appearance of it, as far as both know. An unplug
// that reaches a layer late, after the device came back on the same path, must not remove the
// newcomer.
inline bool same_appearance(IIHardwareDevice& a, IIHardwareDevice& b) {
    const std::uint64_t x = a.instance(), y = b.instance();
    return x == 0 || y == 0 || x == y;
}

class IHardwareDevice : public IIHardwareDevice,
                        public IJobQueueAccess,
                        public Producer<IIHardwareDevice::FastDisconnect>,
                        public Producer<IIHardwareDevice::Connect>,
                        public Producer<IIHardwareDevice::Read>,
                        public Producer<IIHardwareDevice::Write> {
public:
    ~IHardwareDevice() override = default;

    // The producers by kind, for code that subscribes (the bases are ambiguous by name).
    static std::shared_ptr<Producer<Read>>
    read_producer(const std::shared_ptr<IHardwareDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<Write>>
    write_producer(const std::shared_ptr<IHardwareDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<Connect>>
    connect_producer(const std::shared_ptr<IHardwareDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<FastDisconnect>>
    fast_disconnect_producer(const std::shared_ptr<IHardwareDevice>& d) {
        return d;
    }
};

} // namespace devio
