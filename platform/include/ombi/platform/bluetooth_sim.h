#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ombi/platform/bluetooth.h"

// The "sim" Bluetooth backend: simulated radios and devices. The simulator (which lives above
// this layer and speaks bytes) adds radios, adds devices with their GATT database, receives
// the host's characteristic writes through a sink and notifies values back; it pairs, unpairs,
// connects and disconnects devices and advertises as real ones do.
//
// Paths left empty are filled in: a radio "sim/hciN", a device its radio's path with
// "/dev_AA_BB_CC_DD_EE_FF", services, characteristics and descriptors their parent's path with
// "/serviceNNNN", "/charNNNN", "/descNNNN".

namespace ombi::platform::bt {

class sim_backend : public backend {
public:
    // Where the host's writes to a device's characteristics go. False: the device did not take
    // it (the write fails).
    using write_sink = std::function<bool(const gatt_characteristic& characteristic,
                                          const bytes& value, write_type type)>;

    sim_backend();
    ~sim_backend() override;

    std::string_view name() const override { return "sim"; }
    bool available() const override;
    std::vector<radio_info> radios() const override;
    std::vector<device_info> devices() const override;
    void set_powered(const std::string& radio_path, bool on, done_callback done) override;
    void start_scan(const std::string& radio_path, std::vector<std::string> service_uuids,
                    done_callback done) override;
    void stop_scan(const std::string& radio_path, done_callback done) override;
    void connect(const std::string& device_path, done_callback done) override;
    void disconnect(const std::string& device_path, done_callback done) override;
    void remove_device(const std::string& device_path, done_callback done) override;
    void gatt_services(const std::string& device_path, services_callback done) override;
    void read_value(const std::string& attribute_path, value_callback done) override;
    void write_value(const std::string& attribute_path, const bytes& value, write_type type,
                     done_callback done) override;
    void start_notify(const std::string& characteristic_path, notify_listener on_value,
                      done_callback done) override;
    void stop_notify(const std::string& characteristic_path, done_callback done) override;
    [[nodiscard]] std::uint64_t subscribe(listener on_event) override;
    void unsubscribe(std::uint64_t id) override;

    // The simulator's side.

    // As when the daemon goes away and comes back: while false every call fails with
    // status::not_available.
    void set_available(bool available);
    // The radio as added (path filled in), or empty when its path is taken.
    std::optional<radio_info> add_radio(radio_info radio);
    bool remove_radio(const std::string& radio_path);
    // Adds a device the radio knows (paired or not): its info (name made valid UTF-8, path
    // filled in) and GATT database (paths filled in). Empty when the radio is unknown or the
    // device path is taken. A device on a powered-off radio is never connected.
    std::optional<device_info> add_device(device_info device, std::vector<gatt_service> database,
                                          write_sink sink);
    bool drop_device(const std::string& device_path);
    bool set_paired(const std::string& device_path, bool paired);
    // The link from the device's side (it went out of range, it came back).
    bool set_connected(const std::string& device_path, bool connected);
    std::optional<device_info> device_for_hid_path(const std::string& hid_path) const override;
    // A HID-over-Bluetooth device: the HID device (its path in the HID layer, without the
    // "#colNN" of its collections) that the device's link presents. False for an unknown device.
    bool set_hid_node(const std::string& device_path, std::string hid_device_path);

    // The device's GATT database as added (paths filled in).
    std::vector<gatt_service> database(const std::string& device_path) const;
    // A value notified by the device: delivered when notifications are on. False otherwise.
    bool notify(const std::string& characteristic_path, const bytes& value);
    // The value a read returns.
    bool set_value(const std::string& attribute_path, bytes value);
    // Seen by every radio that scans with a matching filter; false when none does.
    bool advertise(advertisement adv);
    // How often the host wrote a characteristic's CCCD.
    int cccd_writes(const std::string& characteristic_path) const;

    struct state;

private:
    std::shared_ptr<state> state_;
};

// The process's backend when it is the simulator; null otherwise.
std::shared_ptr<sim_backend> process_sim_backend();

} // namespace ombi::platform::bt
