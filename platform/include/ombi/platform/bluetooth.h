#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The machine's Bluetooth, as the device library needs it: radios (present, powered), the
// devices they know (paired, connected, classic or LE), advertisements seen while scanning, and
// for LE devices their GATT database with reads, writes and notifications.
//
// Two backends stand behind this one interface: "bluez" (the BlueZ daemon over the system
// D-Bus) and "sim" (the simulator's devices, see bluetooth_sim.h). The process uses one, chosen
// once at start-up (process_backend()), like the HID backend.
//
// Threads: every asynchronous result, every event and every notified value is delivered on the
// backend's own callback thread, one after another, never with the backend's locks held, so a
// callback may call back into the backend. A call made when the backend cannot reach its
// service (no system bus, no BlueZ daemon) completes with status::not_available.
//
// Text from radios (device names, advertised local names) is raw bytes over the air; every
// string this interface hands out is valid UTF-8 (see valid_utf8()).

namespace ombi::platform::bt {

using bytes = std::vector<std::uint8_t>;

// A 48-bit Bluetooth address in the low bits of a 64-bit word, most significant byte first in
// its text form.
using address = std::uint64_t;

// "AA:BB:CC:DD:EE:FF", upper case, as BlueZ writes it.
std::string address_text(address value);
// Reads that form (either case); empty for anything else.
std::optional<address> parse_address(std::string_view text);

// The text with every byte sequence that is not UTF-8 (stray continuation bytes, truncated
// or overlong sequences, surrogates, code points above U+10FFFF) replaced by U+FFFD, and NUL
// bytes dropped; valid text comes back unchanged.
std::string valid_utf8(std::string_view raw);

enum class status {
    ok,
    not_available, // the backend cannot reach its service
    not_found,     // no such radio, device, attribute
    not_connected, // the device's link is down
    not_permitted, // the attribute does not allow this (no write, no notify)
    refused,       // bad input: a malformed value, an address that is none
    failed,        // any other failure; text says which
};

struct result {
    status code = status::ok;
    std::string text; // why, for the log; empty on success

    bool ok() const { return code == status::ok; }
    static result success() { return {}; }
    static result failure(status code, std::string text) { return {code, std::move(text)}; }
};

std::string_view status_name(status code);

enum class transport { classic, le };

struct radio_info {
    std::string path; // stable while present, unique; opaque to the caller
    address addr = 0;
    std::string name;
    bool powered = false;
    bool discovering = false;

    bool operator==(const radio_info& o) const {
        return path == o.path && addr == o.addr && name == o.name && powered == o.powered &&
               discovering == o.discovering;
    }
};

struct device_info {
    std::string path;       // stable while the radio knows the device; opaque
    std::string radio_path; // the radio it is known through
    address addr = 0;
    std::string name; // may be empty
    bool paired = false;
    bool connected = false;
    transport link = transport::classic;
    std::uint16_t appearance = 0;           // GAP appearance; 0 when not told
    std::vector<std::string> service_uuids; // lower case, 128-bit text form

    bool operator==(const device_info& o) const {
        return path == o.path && radio_path == o.radio_path && addr == o.addr && name == o.name &&
               paired == o.paired && connected == o.connected && link == o.link &&
               appearance == o.appearance && service_uuids == o.service_uuids;
    }
};

struct advertisement {
    address addr = 0;
    std::string radio_path;
    std::string local_name;
    std::vector<std::string> service_uuids; // lower case, 128-bit text form
    std::int16_t rssi = 0;
};

// Characteristic properties (the bits of the GATT characteristic declaration).
enum : std::uint32_t {
    PROPERTY_READ = 0x02,
    PROPERTY_WRITE_WITHOUT_RESPONSE = 0x04,
    PROPERTY_WRITE = 0x08,
    PROPERTY_NOTIFY = 0x10,
    PROPERTY_INDICATE = 0x20,
};

// The Client Characteristic Configuration descriptor, which turns notifications on.
constexpr const char* cccd_uuid = "00002902-0000-1000-8000-00805f9b34fb";

struct gatt_descriptor {
    std::string path;
    std::string uuid; // lower case
};

struct gatt_characteristic {
    std::string path;
    std::string uuid; // lower case
    std::uint32_t properties = 0;
    std::vector<gatt_descriptor> descriptors;

    const gatt_descriptor* cccd() const;
};

struct gatt_service {
    std::string path;
    std::string uuid; // lower case
    bool primary = true;
    std::vector<gatt_characteristic> characteristics;
};

struct event {
    enum class kind {
        radio_added,    // `radio` complete
        radio_removed,  // `radio.path` set
        radio_changed,  // `radio` as it is now (powered, discovering)
        device_added,   // `device` complete
        device_removed, // `device.path` and `device.addr` set
        device_changed, // `device` as it is now (paired, connected, name)
        advertisement,  // `adv`, while scanning
    };
    kind what = kind::device_added;
    radio_info radio;
    device_info device;
    bt::advertisement adv;
};

using listener = std::function<void(const event&)>;
using done_callback = std::function<void(const result&)>;
using value_callback = std::function<void(const result&, const bytes&)>;
using services_callback = std::function<void(const result&, const std::vector<gatt_service>&)>;
// A value the device notified, for one characteristic.
using notify_listener = std::function<void(const bytes&)>;

enum class write_type {
    request, // the device answers the write
    command, // without response
};

class backend {
public:
    virtual ~backend() = default;
    backend(const backend&) = delete;
    backend& operator=(const backend&) = delete;

    // "bluez" or "sim".
    virtual std::string_view name() const = 0;
    // False when the service cannot be reached now (every call then fails with
    // status::not_available).
    virtual bool available() const = 0;

    // The radios and devices known now, by path.
    virtual std::vector<radio_info> radios() const = 0;
    virtual std::vector<device_info> devices() const = 0;

    virtual void set_powered(const std::string& radio_path, bool on, done_callback done) = 0;
    // Scanning for LE advertisements; `service_uuids` narrows what is reported (empty: all).
    virtual void start_scan(const std::string& radio_path, std::vector<std::string> service_uuids,
                            done_callback done) = 0;
    virtual void stop_scan(const std::string& radio_path, done_callback done) = 0;

    virtual void connect(const std::string& device_path, done_callback done) = 0;
    virtual void disconnect(const std::string& device_path, done_callback done) = 0;
    // Forgets the pairing: the radio drops the device (a device_removed event follows).
    virtual void remove_device(const std::string& device_path, done_callback done) = 0;

    // The GATT database of a connected LE device.
    virtual void gatt_services(const std::string& device_path, services_callback done) = 0;
    // Characteristic or descriptor values.
    virtual void read_value(const std::string& attribute_path, value_callback done) = 0;
    virtual void write_value(const std::string& attribute_path, const bytes& value, write_type type,
                             done_callback done) = 0;
    // Turns notifications on (the backend writes the CCCD) and delivers each value to
    // `on_value` until stop_notify() or the link goes down. One listener per characteristic;
    // a second start replaces it without writing the CCCD again.
    virtual void start_notify(const std::string& characteristic_path, notify_listener on_value,
                              done_callback done) = 0;
    virtual void stop_notify(const std::string& characteristic_path, done_callback done) = 0;

    // The Bluetooth device behind a HID interface (a path of the HID layer), when the
    // interface is a Bluetooth link to a device this backend knows; empty otherwise, and for a
    // path longer than max_hid_path_length (refused with a log line).
    virtual std::optional<device_info> device_for_hid_path(const std::string& hid_path) const {
        return std::nullopt;
    }

    // Radio, device and advertisement events on the callback thread, in order; every listener
    // sees the events after it was added. Returns an id for unsubscribe() (never 0).
    [[nodiscard]] virtual std::uint64_t subscribe(listener on_event) = 0;
    // After it returns the listener is not called again; it waits for a call in progress,
    // except when made on the callback thread.
    virtual void unsubscribe(std::uint64_t id) = 0;

protected:
    backend() = default;
};

// Longer HID paths than this are no path a backend hands out.
constexpr std::size_t max_hid_path_length = 4096;

// Choosing the backend.

enum class backend_kind { bluez, sim };

constexpr const char* backend_env = "OMBI_BT_BACKEND";
constexpr const char* backend_key = "hardware.bt_backend";

std::optional<backend_kind> parse_backend_kind(std::string_view name);
std::string_view backend_kind_name(backend_kind kind);

struct backend_choice {
    std::optional<backend_kind> kind; // empty when the name given is not a backend
    std::string origin;               // "OMBI_BT_BACKEND", the deployment file, or "default"
    std::string text;                 // the name as given
};
backend_choice choose_backend(const char* env_value, const std::string* file_value);

// True when this build has the BlueZ backend.
bool bluez_available();

// A new backend of that kind; null (logged) for bluez in a build without it.
std::shared_ptr<backend> make_backend(backend_kind kind);

// The process's backend, chosen and made at the first call; null (logged once) when the
// choice names no backend or the chosen one is not in this build.
std::shared_ptr<backend> process_backend();

// The 128-bit UUID of the Vexil GATT service and its two I/O characteristics: the first group
// 00010000 (service and fixed-length characteristic) or 00010001 (variable-length), then
// 0000-1000-8000 and the deployment's 12-digit node, lower case.
constexpr const char* gatt_uuid_node_key = "hardware.gatt_uuid_node";
std::string vexil_uuid(std::string_view first_group, std::string_view node);

} // namespace ombi::platform::bt
