#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bluetooth/le_device.h"
#include "devio/bus/hardware_bus.h"
#include "devio/core/device_manager_interface.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/bluetooth.h"
#include "ombi/platform/clock.h"

namespace devio {

// The hardware bus of the maker's Bluetooth LE devices, over the platform's Bluetooth layer.
// It announces a BluetoothLeDevice with onPlug for
//   - every device the radio knows whose Device Information service gives a serial number
//     when it is opened, while it is paired or connected (a device that is neither is plugged
//     and unplugged again at once; one that turns so later is unplugged), and
//   - every device seen advertising the Vexil service under a name, once it opens,
// and with onUnplug when the radio forgets it or it goes unpaired and disconnected.
//
// The radio's power starts and stops following the devices; configuration item 4 turns
// scanning for advertisements on and off (only Vexil advertisements are kept, and only so
// many). The platform's events reach the bus on its own queue "bluetooth bus jobs", which
// also opens the devices; the bus's executor, and its devices', is the device manager's
// queue. `devices` must not be called on the bus's own queue.
class BluetoothLeBus : public IHardwareBus,
                       public Subscriber<IIDeviceManager::ConfigChanged>,
                       public std::enable_shared_from_this<BluetoothLeBus> {
public:
    struct Context {
        std::shared_ptr<ombi::platform::bt::backend> backend;
        std::weak_ptr<IDeviceManager> manager;
        // The device manager's queue.
        devio::executor jobs;
        // Configuration item Ble: without it, LE devices the radio knows are not followed.
        bool ble = true;
        // The deployment's GATT UUID node (twelve hex digits).
        std::string uuidNode;
        ombi::platform::clock* clock = &ombi::platform::real_clock();
        // How long `devices` waits for the first listing before it answers with what it has.
        std::chrono::milliseconds enumerationTimeout{10000};
        // After the radio comes on, the wait before scanning starts again.
        std::chrono::milliseconds scanDelay{500};
        // Advertising devices remembered at most until the scan stops.
        std::size_t advertisedCap = 64;
    };

    static std::shared_ptr<BluetoothLeBus> create(Context context);
    ~BluetoothLeBus() override;
    BluetoothLeBus(const BluetoothLeBus&) = delete;
    BluetoothLeBus& operator=(const BluetoothLeBus&) = delete;

    // Starts following the radio and its devices, waits (bounded) for the first listing and
    // returns the plugged devices in address order.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    // Leaves the platform and the device manager; plugged devices are dropped without events.
    void stop();

    void onConfigChanged(ConfigItem item, bool value) override;
    // A device whose link went down while unpaired.
    void unplug_device(std::shared_ptr<BluetoothLeDevice> device);

    // Advertising devices remembered now (for tests and diagnostics).
    std::size_t advertised_count() const;

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    explicit BluetoothLeBus(Context context);

    void startAfterRadio();
    void findRadio();
    void startDeviceWatchers();
    void markEnumerated();
    void startScanning();
    void stopScanning();
    bool scanningWanted();
    void onEvent(const ombi::platform::bt::event& e);
    void onRadioState(bool powered);
    void updateDevice(const ombi::platform::bt::device_info& info);
    void removeDevice(const ombi::platform::bt::device_info& info);
    void onAdvertisement(const ombi::platform::bt::advertisement& adv);
    std::shared_ptr<BluetoothLeDevice> makeDevice(const std::string& key,
                                                  ombi::platform::bt::address addr,
                                                  const std::string& name, bool isLe);
    void plug(const std::string& key, const std::shared_ptr<BluetoothLeDevice>& device);
    void unplug(const std::string& key);

    const std::shared_ptr<ombi::platform::bt::backend> m_backend;
    const std::weak_ptr<IDeviceManager> m_manager;
    const bool m_ble;
    const LeGattIds m_ids;
    ombi::platform::clock& m_clock;
    const std::chrono::milliseconds m_enumeration_timeout;
    const std::chrono::milliseconds m_scan_delay;
    const std::size_t m_advertised_cap;

    // Touched on m_jobs only.
    std::string m_radio;
    bool m_radio_looked_up = false;
    bool m_radio_powered = false;
    bool m_watchers_running = false;
    bool m_scanning = false;

    std::mutex m_listener_mutex;
    std::uint64_t m_listener = 0;

    std::mutex m_enumeration_mutex;
    std::condition_variable m_enumeration_cv;
    bool m_le_enumerated = false;
    bool m_classic_enumerated = false;

    // Changed on m_jobs only; read by `devices` from other threads.
    mutable std::mutex m_devices_mutex;
    std::map<std::string, std::shared_ptr<BluetoothLeDevice>> m_devices;
    mutable std::mutex m_advertised_mutex;
    std::map<std::string, std::shared_ptr<BluetoothLeDevice>> m_advertised;

    job_queue m_jobs{"bluetooth bus jobs", job_queue::blocking, 1};
};

} // namespace devio
