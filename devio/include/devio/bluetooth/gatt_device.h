#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bluetooth/gatt_bus.h"
#include "devio/bus/hardware_device.h"

namespace ombi::platform::bt {
struct gatt_characteristic;
} // namespace ombi::platform::bt

namespace devio {

class GattCallbackGate;

// One Vexil GATT interface (an LE device with the Vexil service) as a hardware device: Vexil
// reports go out as writes of the Vexil I/O characteristic and come back as its value changes,
// framed as 20-byte input reports and produced as Read events.
//
// Opening reads the GATT database once per object and keeps the Vexil I/O characteristics
// (fixed-length or variable-length form) with their CCCDs; the product id comes from the PnP ID
// of the Device Information service. Notifications are turned on (the CCCD written) when
// someone listens for input or at the first write after an open, once; a timed-out request
// makes the next write turn them on afresh.
//
// Every operation may be called from any thread except the backend's callback thread (they
// wait for the backend's answers); the device's state is guarded by one mutex. The backend's
// value callbacks reach the device through a weak reference and a gate that close() shuts,
// waiting for a callback in flight.
class GattDevice : public IHardwareDevice, public std::enable_shared_from_this<GattDevice> {
public:
    // Made by the GATT bus for one interface path; the bus's context is copied.
    GattDevice(const std::shared_ptr<GattBus>& bus, std::string path);
    ~GattDevice() override;
    GattDevice(const GattDevice&) = delete;
    GattDevice& operator=(const GattDevice&) = delete;

    // Whether the backend has the device connected now.
    bool connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_filepath; }
    int product_id() override { return m_pid.load(); }
    std::string product_name() override { return {}; }
    future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return BusTypeGatt; }
    int device_index() override { return 0; }
    bool verify_connection_following_timeout() override;

    bool is_open() const;
    bool fixed_length() const { return m_fixed_length.load(); }

protected:
    void on_subscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    void on_unsubscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    // The hooks of the other producers stay visible beside the ones overridden here.
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Write>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_unsubscribe;
    using Producer<IIHardwareDevice::FastDisconnect>::on_unsubscribe;
    using Producer<IIHardwareDevice::Write>::on_unsubscribe;

private:
    struct Kept;

    bool open_locked();
    // Returns the gate to shut once the mutex is released.
    std::shared_ptr<GattCallbackGate> close_locked();
    bool open_gatt();
    bool read_register_locked();
    std::shared_ptr<GattCallbackGate> read_unregister_locked();
    bool start_notifications_locked();
    // False (last error set) when the CCCDs could not be written.
    bool read_enable_locked();
    void gatt_event(const std::vector<Byte>& value);
    future<void> fail_write(bool with_event);

    GattContext m_context;
    std::weak_ptr<GattBus> m_bus;
    const std::string m_filepath;
    bool m_disable_cccd = false;

    mutable std::mutex m_mutex;
    bool m_reads_wanted = false;
    bool m_open = false;
    bool m_gatt_read = false;
    std::atomic<int> m_pid{0};
    std::unique_ptr<Kept> m_kept;
    std::shared_ptr<GattLink> m_handle;
    // The backend notifies the kept characteristics (their CCCDs are on).
    bool m_notifying = false;
    std::shared_ptr<GattCallbackGate> m_gate;
    bool m_read_registered = false;
    bool m_notify_enabled = false;
    std::atomic<bool> m_fixed_length{false};
    std::atomic<bool> m_destructed{false};
};

} // namespace devio
