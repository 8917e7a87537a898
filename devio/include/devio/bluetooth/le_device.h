#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/bluetooth.h"

namespace devio {

class BluetoothLeBus;

// The GATT identifiers an LE device is opened by. The Vexil ones end in the deployment's UUID
// node (twelve hex digits); the Device Information ones are on the Bluetooth base UUID.
struct LeGattIds {
    std::string vexilService1, vexilService2;               // 00010000-, 00050000-...
    std::string vexilCharacteristic1, vexilCharacteristic2; // 00010001-, 00050001-...

    static LeGattIds forNode(const std::string& uuidNode);
    bool isVexilService(const std::string& uuid) const;
};
constexpr const char* deviceInformationServiceUuid = "0000180a-0000-1000-8000-00805f9b34fb";
constexpr const char* serialNumberStringUuid = "00002a25-0000-1000-8000-00805f9b34fb";
constexpr const char* pnpIdUuid = "00002a50-0000-1000-8000-00805f9b34fb";

// The bus's key and path of a device: "0a:1b:2c:3d:4e:5f", most significant byte first.
std::string leAddressText(ombi::platform::bt::address addr);
// The product id of a PnP ID value (bytes 3 and 4, little-endian); empty (logged) for a
// value too short to hold it.
std::optional<int> pnpIdProductId(const std::vector<std::uint8_t>& value);

// One Bluetooth device the LE bus found, as a hardware device. For an LE device `open` finds
// it on the radio, connects it, reads the GATT database: the Vexil characteristic that
// carries reports, the serial number and product id of the Device Information service.
// Reports travel as values of that characteristic (see gatt_framing.h, the LE device form):
// writes without response on the device's own write queue, answers as notifications, which
// the first reply-expecting write turns on. A classic device only follows its link.
//
// The platform's callbacks (link changes, notified values) hold the device weakly and run
// only while it is open; `close` returns once none is running. Writes still queued at `close`
// fail (executor_error job_queue_stopped).
class BluetoothLeDevice : public IHardwareDevice,
                          public std::enable_shared_from_this<BluetoothLeDevice> {
public:
    struct Context {
        std::shared_ptr<ombi::platform::bt::backend> backend;
        std::weak_ptr<BluetoothLeBus> bus;
        // The device manager's queue, as the bus has it.
        devio::executor jobs;
        LeGattIds ids;
    };

    BluetoothLeDevice(Context context, std::string address, ombi::platform::bt::address addr,
                      std::string name, bool isLe);
    ~BluetoothLeDevice() override;
    BluetoothLeDevice(const BluetoothLeDevice&) = delete;
    BluetoothLeDevice& operator=(const BluetoothLeDevice&) = delete;

    bool connected() override;
    // Finds the device on the radio, connects it when it is not, and discovers its GATT
    // database (once; again after a disconnect).
    bool open() override;
    // As open, for a device that is connected already; false for one that is not.
    bool openWithoutConnecting();
    void close() override;
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_address; }
    int product_id() override { return m_pid; }
    std::string product_name() override;
    future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return m_is_le ? BusTypeBluetoothLe : BusTypeBluetoothClassic; }
    int device_index() override { return 0; }

    // An empty name keeps the one known.
    void set_name(std::string name);
    void set_paired(bool paired) { m_paired = paired; }
    bool paired() const { return m_paired; }
    // Produces onConnect or onDisconnect on a change only. A change to disconnected drops the
    // characteristic: the next open discovers again, the next reply-expecting write turns
    // notifications on again.
    void set_connected(bool connected);
    // The serial number the last discovery read; empty before.
    std::string serial() const;
    ombi::platform::bt::address address() const { return m_addr; }
    bool isLe() const { return m_is_le; }
    // The characteristic reports travel over; empty when none is selected.
    std::string characteristic() const;

private:
    void subscribeLink();
    void unsubscribeLink();
    void onLinkEvent(const ombi::platform::bt::event& e);
    void onValueChanged(const ombi::platform::bt::bytes& value);
    future<void> enableNotifications(const std::string& characteristic,
                                     const devio::executor& queue);
    // The backend's record of this device; empty when the radio does not know it.
    std::optional<ombi::platform::bt::device_info> record() const;
    bool discover(const std::string& devicePath);
    bool openLink(bool connectFirst);

    const std::shared_ptr<ombi::platform::bt::backend> m_backend;
    const std::weak_ptr<BluetoothLeBus> m_bus;
    const LeGattIds m_ids;
    const std::string m_address;
    const ombi::platform::bt::address m_addr;
    const bool m_is_le;

    mutable std::mutex m_info_mutex;
    std::string m_name;
    std::string m_serial;
    std::atomic<int> m_pid{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_paired{false};

    // Guards the characteristic and whether notifications are on; taken after m_link_mutex.
    mutable std::mutex m_characteristic_lock;
    std::string m_characteristic;
    bool m_notifying = false;

    // The platform's callbacks run under it, and only while m_callbacks_open: close takes it
    // to shut them out and so waits for one in flight.
    std::mutex m_callback_mutex;
    bool m_callbacks_open = false;
    // Guards the link subscription.
    std::mutex m_link_mutex;
    std::uint64_t m_link_listener = 0;

    job_queue m_write_queue{"device write jobs", job_queue::blocking, 1};
};

} // namespace devio
