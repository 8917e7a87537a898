#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/bluetooth/bluetooth_device.h"
#include "devio/bluetooth/pairing_device.h"
#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"

// The filter bus between the device manager and the HID bus when that bus has Bluetooth
// buses. Every channel the buses below report reaches the manager wrapped in a PairingDevice:
// a channel without a pairing record passes through as a device that is always connected; a
// Bluetooth device becomes one pairing device that joins its pairing record with the channel
// that carries its reports, and stays listed while it is paired to a present radio, also
// while that channel is gone. A Low Energy device seen both as a HID node and as a GATT
// interface gets one of them as its data connection and the other as its monitor.
//
// The Bluetooth devices are remembered in "paired.xml" in the persistent data directory, so
// that a paired device that is switched off is listed after the next start.

namespace devio {

class IDeviceManager;

class PairingBus : public IHardwareBus,
                   public IPairingDeviceOwner,
                   public Subscriber<IIHardwareBus::PlugUnplug>,
                   public Subscriber<IIBluetoothBus::RadioArrivalRemovalExternal>,
                   public std::enable_shared_from_this<PairingBus> {
public:
    // The configuration items are read once, here; the bus's executor is the manager's.
    PairingBus(const std::shared_ptr<IDeviceManager>& manager,
               std::shared_ptr<IHardwareBus> lower_bus);
    ~PairingBus() override;
    PairingBus(const PairingBus&) = delete;
    PairingBus& operator=(const PairingBus&) = delete;

    // IIHardwareBus. Every call is expected on the manager's queue, like the events.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_busses() override { return {}; }
    // Reads "paired.xml" of the directory (which ends in a separator), re-creates the devices
    // it remembers and writes the file back. Empty: no file.
    void persistent_data_directory(DataFolder dir) override;
    bool wants_combiner() override { return false; }
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override { return {}; }
    // Forgets the Bluetooth devices whose pairing record is gone.
    void refresh() override;

    // IPairingDeviceOwner
    void process_unpair(std::shared_ptr<PairingDevice> device) override;
    void plug_if_visible(std::shared_ptr<PairingDevice> device) override;
    void report_unreported_error(const std::string& text) override;
    std::weak_ptr<IHardwareBus> hardware_bus() override;
    devio::executor owner_executor() override { return executor(); }

    // Rewrites "paired.xml" from the tracked devices.
    void write_data();
    // The first record one of the lower bus's Bluetooth buses knows for the path; null for
    // none.
    std::shared_ptr<IBluetoothDevice> find_pairing_record(const std::string& path);

    // What the bus tracks, for diagnostics and tests: the devices by path (visible or not),
    // and the monitors waiting for their device, by address text.
    std::vector<std::shared_ptr<PairingDevice>> tracked_devices();
    std::vector<std::string> loose_monitor_addresses();
    // The full name of "paired.xml"; empty before a directory is set.
    std::string data_cache_path();

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    // PlugUnplug of the buses below
    void onPlug(std::shared_ptr<IHardwareDevice> channel) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> channel) override;
    void onPowerChange(bool standBy) override;
    // RadioArrivalRemovalExternal of the Bluetooth buses
    void onRadioArrival(std::string radio) override;
    void onRadioRemoval(std::string radio) override;

    devio::executor queue_executor();
    // The buses whose channels the bus wraps besides the lower bus's (the GATT bus), when
    // monitors or Blevex are in use.
    bool wants_secondary_busses() const { return m_ble_monitor || m_use_blevex; }
    void subscribe_below(const char* what);
    std::vector<std::pair<std::string, std::shared_ptr<PairingDevice>>> snapshot();

    // Wraps a channel whose path is not tracked; null when it was taken as a monitor.
    std::shared_ptr<PairingDevice> wrap_channel(const std::shared_ptr<IHardwareDevice>& channel,
                                                const std::string& path);
    bool detect_and_attach_monitor(const std::shared_ptr<IBluetoothDevice>& record,
                                   const std::shared_ptr<IHardwareDevice>& channel);
    void attach_loose_monitor(const std::shared_ptr<PairingDevice>& device);
    void destroy_monitor(const std::shared_ptr<IHardwareDevice>& channel);
    void detach_monitor(const std::shared_ptr<PairingDevice>& device);
    void forget(const std::string& path);
    void produce_plug(const std::shared_ptr<PairingDevice>& device);
    void produce_unplug(const std::shared_ptr<PairingDevice>& device);

    const std::shared_ptr<IHardwareBus> m_lower_bus;
    const std::weak_ptr<IDeviceManager> m_manager;
    const bool m_bluetooth_active;
    const bool m_ble_active;
    const bool m_ble_monitor;
    const bool m_use_blevex;

    // The manager's queue runs all of the bus's work, but the manager's stack is free to call
    // in from elsewhere; a call out may come back in on the same thread (a record's first
    // question starts its bus, which announces radios), so the lock is recursive and every
    // walk goes over a copy.
    std::recursive_mutex m_mutex;
    // Every channel wrapped, by the data connection's path, in byte-wise path order.
    std::map<std::string, std::shared_ptr<PairingDevice>> m_tracked_devices;
    // Monitors whose device is not tracked yet, by the record's address text.
    std::map<std::string, std::shared_ptr<IHardwareDevice>> m_loose_monitors;
    // The paths announced with onPlug and not since with onUnplug: each device is plugged once
    // until it is unplugged, however many times it becomes visible. (An unplug always goes
    // out: the manager ignores one of a path it never took.)
    std::set<std::string> m_announced;
    DataFolder m_data_directory;
    std::string m_data_cache_path;
};

} // namespace devio
