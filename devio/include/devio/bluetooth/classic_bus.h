#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bluetooth/bluetooth_device.h"
#include "devio/bluetooth/classic_change.h"

namespace ombi::platform::bt {
class backend;
struct event;
} // namespace ombi::platform::bt

namespace devio {

class BluetoothClassicDevice;

// The device library's view of the machine's Bluetooth radios through the platform layer:
// it watches the radios and tells the pairing bus when one comes or goes; it answers, for a
// HID interface path, whether a paired Bluetooth device is behind it, and keeps one record
// per address for its whole life; it turns the layer's device changes into connect,
// disconnect and unpair notices on those records; and it answers the records' radio
// questions. It produces no plug or unplug events: HID channels come through the HID bus.
//
// A radio counts as present while the layer lists it powered: a radio switched off is gone
// for the buses above, as a radio unplugged is.
class BluetoothClassicBus : public IBluetoothBus,
                            public Subscriber<IIBluetoothBus::RadioArrivalRemovalInternal>,
                            public std::enable_shared_from_this<BluetoothClassicBus> {
public:
    struct Context {
        // The platform's Bluetooth backend; without one the bus cannot start.
        std::shared_ptr<ombi::platform::bt::backend> backend;
        // The device manager's job queue: the bus's executor, and its records'.
        devio::executor jobs;
        // Configuration items Bluetooth or Ble; false makes every start refuse.
        bool enabled = true;
        // The device manager's report of a failure that has no caller to go to.
        std::function<void(const char* context)> report_unreported_error;
    };

    static std::shared_ptr<BluetoothClassicBus> create(Context context);
    // Leaves the layer's events; waits for a callback in flight unless it runs inside one.
    ~BluetoothClassicBus() override;
    BluetoothClassicBus(const BluetoothClassicBus&) = delete;
    BluetoothClassicBus& operator=(const BluetoothClassicBus&) = delete;

    // Leaves the layer's events for good (as the destructor does), for an owner letting the
    // bus go while references to it are still held; the bus does not start again.
    void close();

    // Only paired devices are answered. A found record is remembered for the path until the
    // next pairing or radio change; "no device" is never remembered, so a device paired
    // later is seen at the next question.
    std::shared_ptr<IBluetoothDevice> device_paired_on_path(std::string path) override;

    // What the records ask. lazy_start: false with IgnoringBluetoothDevice (disabled) or
    // ShuttingDown (no backend) as the thread's last error; starts once however many threads
    // ask at once, and every present radio is announced before the first start returns.
    bool lazy_start();
    // True when at least one radio answered; the device then counts as connected when it is
    // connected through any of them (the first, in path order, is the radio given). False with
    // NoBluetoothRadio (no radio) or CannotGetBluetoothDeviceInfo, the outputs untouched.
    bool get_connect_state(std::uint64_t address, int bus_type, bool* connected, std::string* radio,
                           std::string* name);
    // True when the radio answered (or is "unknown": nothing is asked); a classic device the
    // radio no longer has paired empties `radio`. Low Energy pairings are taken as kept.
    bool verify_pairing_on_radio(std::uint64_t address, std::string& radio, int bus_type);
    // The radio a HID interface's device hangs under, or empty.
    std::string find_radio_for_path(const std::string& path);
    // "unknown": whether any radio is present.
    bool radio_present(const std::string& radio);

    // The record of an address, made when absent (it keeps the bus type it was made with).
    std::shared_ptr<BluetoothClassicDevice> device_for_address(std::uint64_t address, int bus_type);
    std::shared_ptr<BluetoothClassicDevice> find_device(std::uint64_t address);

    // The bus's own radio events, on its queue.
    void onRadioArrival(std::string radio) override;
    void onRadioRemoval(std::string radio) override;

private:
    explicit BluetoothClassicBus(Context context);

    void on_layer_event(const ombi::platform::bt::event& e);
    void radio_powered(const std::string& radio, bool powered);
    void device_changed(const std::string& device_path, std::uint64_t address,
                        const std::string& radio, const ClassicLinkState& now);
    void invalidate_path_cache(const char* why);
    std::shared_ptr<BluetoothClassicDevice> device_paired_on_path_internal(const std::string& path);
    void report(const char* context);

    const std::shared_ptr<ombi::platform::bt::backend> m_backend;
    const bool m_enabled;
    const std::function<void(const char*)> m_report;

    std::mutex m_start_mutex; // held through a start
    std::atomic<bool> m_started{false};
    bool m_closed = false; // under m_start_mutex
    std::uint64_t m_subscription = 0;

    std::mutex m_radio_mutex;
    std::map<std::string, bool> m_radios; // present radios by path

    // The layer's last word per device path, for telling what changed; and per radio path,
    // whether it was powered. Touched on the layer's callback thread and in the start.
    std::mutex m_change_mutex;
    std::map<std::string, ClassicLinkState> m_link_states;
    std::map<std::string, bool> m_radio_powered;

    // The pairing bus asks from the manager's queue while the layer's thread invalidates.
    std::mutex m_cache_mutex;
    std::map<std::string, std::shared_ptr<BluetoothClassicDevice>> m_path_cache;
    std::uint64_t m_cache_generation = 0;

    std::mutex m_device_mutex;
    std::map<std::uint64_t, std::shared_ptr<BluetoothClassicDevice>> m_devices;
};

} // namespace devio
