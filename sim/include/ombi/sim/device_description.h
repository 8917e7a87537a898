#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What a simulated device is: the data that its feature code answers from. Loaded from JSON
// (the format is in sim/README.md); every field is checked on load, so the model never has
// to guard against a description it cannot answer from.

namespace ombi::sim {

// Raised for a description that cannot be read; the text names the offending field.
class description_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class wire_protocol {
    vexil10, // answers every feature call with the Vexil 1.0 invalid sub-id error
    vexil20,
};

// A notification a script entry sends after its answer.
struct script_event {
    std::uint8_t event = 0; // the function nibble of the notification
    std::vector<std::uint8_t> payload;
    std::chrono::milliseconds delay{0}; // after the answer is due
};

// One entry of a feature's script: how the device answers a request to one function.
struct script_entry {
    enum class outcome { answer, error, silent };

    std::uint8_t function = 0;
    // The bytes the request's parameters must start with; absent: any parameters.
    std::optional<std::vector<std::uint8_t>> params;
    outcome kind = outcome::answer;
    std::vector<std::uint8_t> answer; // the payload, for outcome::answer
    std::uint8_t error = 0;           // the Vexil 2.0 error number, for outcome::error
    // The answer as a short report (7 bytes): its payload cut or padded to 3 bytes.
    bool short_report = false;
    // How many requests the entry answers before it is used up; negative: every one.
    int times = -1;
    std::vector<script_event> then;
};

struct feature_entry {
    std::uint8_t index = 0;
    std::uint16_t id = 0;
    std::uint8_t version = 0;
    // Bit 7 obsolete, bit 6 software hidden, bit 5 engineering hidden.
    std::uint8_t flags = 0;
    // Answers taken before the feature's model (sim/README.md, "Scripts").
    std::vector<script_entry> script;
};

struct firmware_entity {
    std::uint8_t type = 0;
    std::string prefix; // three characters
    std::uint16_t bcd_version = 0;
    std::uint16_t bcd_build = 0;
    // The whole byte of the answer; bit 0 is the active flag.
    std::uint8_t active = 0;
    std::vector<std::uint8_t> extra; // seven bytes
};

struct firmware_info {
    std::uint32_t unit_id = 0;
    std::uint16_t transport = 0;
    std::uint16_t model_ids[3] = {0, 0, 0};
    std::uint8_t extended_model_id = 0;
    // Twelve bytes; absent: the device does not know the serial-number function.
    std::optional<std::vector<std::uint8_t>> serial;
    std::vector<firmware_entity> entities;
};

struct battery_state {
    // Level status feature.
    std::uint8_t level = 100;
    std::uint8_t next_level = 0;
    std::uint8_t status = 0;
    std::uint8_t number_of_levels = 4;
    std::uint8_t capability_flags = 0;
    std::uint16_t nominal_life = 0;
    std::uint8_t critical_level = 5;
    // Unified battery feature.
    std::uint8_t capabilities[2] = {0x0F, 0x00};
    std::uint8_t state_of_charge = 100;
    std::uint8_t level_bits = 0x08;
    std::uint8_t charging = 0;
    std::uint8_t external_power = 0;
};

// A change of the battery that the device makes by itself, `after` the change before it (the
// first: `after` the device is made), as a scenario's "battery_steps" list them. Each battery
// feature whose fields the step names takes them and sends its event, as the device does when
// its battery changes; a field the step does not name keeps its value.
struct battery_step {
    std::chrono::milliseconds after{0};
    // Feature 0x1000.
    std::optional<std::uint8_t> level;
    std::optional<std::uint8_t> next_level;
    std::optional<std::uint8_t> status;
    // Feature 0x1004.
    std::optional<std::uint8_t> state_of_charge;
    std::optional<std::uint8_t> level_bits;
    std::optional<std::uint8_t> charging;
    std::optional<std::uint8_t> external_power;
};

struct battery_timeline {
    std::vector<battery_step> steps;
    // After the last step the first comes again, for as long as the device runs.
    bool repeat = false;
};

// Feature 0x0007: the name a user gave the device, the name it comes with, and the room the
// device has for one. Both names fit in `max_length` bytes and hold no zero byte.
struct friendly_name_state {
    std::string name;
    std::string default_name;
    std::uint8_t max_length = 32;
};

// Features 0x00C0-0x00C3: the DFU-control state each read answers from. A write whose guard
// matches puts its settings bytes where the read finds them (0x00C1: bytes 0-3; 0x00C2: bytes
// 2-3; 0x00C3: bytes 0-1); a write with another guard is answered and ignored.
struct dfu_control_state {
    std::vector<std::uint8_t> c1 = std::vector<std::uint8_t>(4, 0);
    std::vector<std::uint8_t> c2 = std::vector<std::uint8_t>(4, 0);
    std::vector<std::uint8_t> c3 = std::vector<std::uint8_t>(7, 0);
    // Set by 0x00C0's EnterDfu with the right guard.
    bool in_dfu = false;
    int ignored_writes = 0;
};

// Feature 0x00D0: the images the device takes, in order (opaque bytes), and the version that
// 0x0003 shows for the restarted entity after a restart that followed a verified transfer.
struct dfu_state {
    std::vector<std::vector<std::uint8_t>> images;
    std::uint16_t version_after_restart = 0;
    // Knobs: a status answered to every start instead of starting (17, 18, 19; 0 for none);
    // a packet number answered with status 3, its real status following as a notification
    // after `wait_ms`.
    std::uint8_t start_status = 0;
    std::uint32_t wait_packet = 0;
    std::uint32_t wait_ms = 0;
    // The transfer: the image being taken, its bytes so far, the next packet number.
    bool active = false;
    std::size_t image = 0;
    std::vector<std::uint8_t> received;
    std::uint32_t next = 0;
    bool verified = false;
};

// Feature 0x6501: the gesture descriptor as its list of 16-bit fields (continuation fields
// 0x00xx and the end field 0x01xx where the list puts them), the specs and parameter defaults
// by index, and the state the host writes: the enable and divert bitmaps and the parameter
// values (the defaults until written).
struct gestures_state {
    std::vector<std::uint16_t> descriptor;
    std::vector<std::vector<std::uint8_t>> specs;
    std::vector<std::vector<std::uint8_t>> param_defaults;
    std::vector<std::vector<std::uint8_t>> params;
    std::vector<std::uint8_t> enabled = std::vector<std::uint8_t>(32, 0);
    std::vector<std::uint8_t> diverted = std::vector<std::uint8_t>(32, 0);
};

// One item of a 0x6501 gesture report: its event type (0..15) and data (1 to 15 bytes).
struct gesture_item {
    std::uint8_t event_type = 0;
    std::vector<std::uint8_t> data;
};

// Features 0x1814 and 0x1815: the hosts a multi-host device knows, the current one, and per
// host its friendly name (written in chunks), operating system and cookie. Making another host
// current through 0x1814 makes the device leave, as a keyboard does when it switches away.
struct host_entry {
    std::string name;
    std::uint8_t status = 1;
    std::uint8_t os_type = 0;
    std::uint8_t os_major = 0;
    std::uint16_t os_minor = 0;
    std::uint16_t os_patch = 0;
    std::uint8_t cookie = 0;
};
struct host_table {
    std::uint16_t capability_mask = 0x0003;
    std::uint8_t current = 0;
    // The room a host's name has; a chunk written past it is refused.
    std::uint8_t max_name_length = 32;
    std::vector<host_entry> hosts = {
        {"Workstation-Office20", 1, 1, 10, 0x0102, 0x0304, 0x11},
        {"Laptop", 1, 2, 14, 0x0005, 0x0000, 0x22},
        {"", 0, 0, 0, 0, 0, 0},
    };
};

// Feature 0x1F1F: the firmware properties, answered by id (functions 0 to 6). `type` is the
// info's byte 1 (bits 0-3 the value's size, bits 4-6 the kind: 0 integer, 1 float), `flags` its
// byte 2 (bit 0: the limits stand); values are the 32 bits sent little-endian.
struct property_entry {
    std::string name;
    std::uint8_t type = 0x04;
    std::uint8_t flags = 0x01;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
};
struct property_table {
    std::vector<property_entry> properties = {
        {"dpi", 0x04, 0x01, 800, 200, 4000},
        {"rate", 0x02, 0x00, 125, 0, 0},
        {"gain", 0x14, 0x01, 0x3F800000u, 0x00000000u, 0x40000000u}, // 1.0 in 0.0 to 2.0
    };
};

// Feature 0x8100: the onboard profile store. Host or onboard mode, the active profile (1 to
// `profile_count`) and its resolution index, the info block function 0 answers, the sector
// memory (each sector `sector_size` bytes, read by sector, address and count, written by a
// begin / data / end sequence that stores only at its end) and the check value GetCRC answers
// per sector.
struct onboard_profiles_state {
    bool onboard = false;
    std::uint16_t active_profile = 1;
    std::uint16_t profile_count = 3;
    std::uint8_t resolution = 0;
    std::vector<std::uint8_t> info = {0x01, 0x03, 0x05, 0x10, 0x02, 0x01, 0x00, 0x01, 0x00, 0x2A};
    std::uint16_t sector_size = 256;
    std::map<std::uint16_t, std::vector<std::uint8_t>> sectors = {
        {0x0000, std::vector<std::uint8_t>(256, 0x00)},
        {0x0001, std::vector<std::uint8_t>(256, 0xFF)},
        {0x0002, std::vector<std::uint8_t>(256, 0xFF)},
    };
    std::map<std::uint16_t, std::vector<std::uint8_t>> crc = {
        {0x0000, {0x1D, 0x0F}},
        {0x0001, {0xAB, 0xCD}},
        {0x0002, {0xAB, 0xCD}},
    };
    // The write under way: begun, with its place, size and the bytes taken so far.
    bool writing = false;
    std::uint16_t write_sector = 0;
    std::uint16_t write_address = 0;
    std::uint16_t write_size = 0;
    std::vector<std::uint8_t> write_data;
    // Macros the host ran, as (first, second).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> macros_run;
};

// Feature 0x8070: the lighting zones, each with its effects, as GetInfo, GetZoneInfo and
// GetZoneEffectInfo report them, and every effect set the host made (function 3), in order.
struct color_led_effect {
    std::uint16_t id = 0;
    std::uint16_t info1 = 0;
    std::uint16_t info2 = 0;
};
struct color_led_zone {
    std::uint16_t id = 0;
    std::uint8_t info = 0;
    std::vector<color_led_effect> effects;
};
struct color_led_set {
    std::uint8_t zone = 0;
    std::uint8_t effect = 0;
    std::vector<std::uint8_t> params; // the request's parameter bytes after the two indexes
};
struct color_led_state {
    std::uint16_t info1 = 0;
    std::uint16_t info2 = 0;
    std::vector<color_led_zone> zones;
    std::vector<color_led_set> sets;
};

struct device_description {
    int product_id = 0;
    std::string name;
    std::uint8_t device_type = 0;
    wire_protocol protocol = wire_protocol::vexil20;
    // What the root's ping answers in its first two bytes.
    std::uint8_t protocol_number = 4;
    std::uint8_t target_sw = 2;
    std::vector<feature_entry> features; // ordered by index, root first
    firmware_info firmware;
    battery_state battery;
    // The battery's changes over time (none: it stays as `battery` says).
    battery_timeline battery_steps;
    std::uint16_t cookie = 0;
    friendly_name_state friendly_name;
    // Feature 0x4540: the code of the keyboard's layout.
    std::uint8_t keyboard_layout = 0;
    // The lengths of the device's report collections, ascending: a write longer than the
    // longest is refused by the host's HID layer, and an answer takes the shortest that holds
    // it (at least the long report).
    std::vector<std::uint16_t> report_lengths = {7, 20};
    dfu_control_state dfu_control;
    dfu_state dfu;
    gestures_state gestures;
    host_table hosts;
    property_table properties;
    onboard_profiles_state onboard_profiles;
    color_led_state color_led;

    // The entry at a feature index, or null.
    const feature_entry* feature_at(std::uint8_t index) const;
    // The entry of a feature id, or null.
    const feature_entry* feature_with_id(std::uint16_t id) const;
};

// The limits of every file the simulator reads (scenarios and device descriptions) and of
// every text its parsers take: a larger file or text, or one nested deeper, is refused.
inline constexpr std::size_t max_file_size = 1024 * 1024;
inline constexpr std::size_t max_json_depth = 32;

// The most a script entry may hold, so that a description cannot make the device queue
// without end.
inline constexpr std::size_t max_script_events = 64;
inline constexpr std::size_t max_script_bytes = 60;
inline constexpr std::chrono::milliseconds max_script_delay{60000};

device_description parse_description(std::string_view json);
// A script entry from its JSON text (the form of one element of a feature's "script").
script_entry parse_script_entry(std::string_view json);
device_description load_description(const std::filesystem::path& file);

} // namespace ombi::sim
