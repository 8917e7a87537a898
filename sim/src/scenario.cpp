/*
 * Turns the JSON text of a test setup into a checked scenario and builds simulated receivers and
 * devices from it. The text comes from the file named by OMBI_SIM_SCENARIO or from the built-in
 * default. In parser, parse checks limits and syntax, read walks the lists, and small helpers
 * check one field at a time. A bad value goes to fail with the field's path and reaches the caller
 * as a scenario_error, so no half-read scenario is returned. simulation then makes one object per
 * receiver and device and finds them by path; the radios stay plain data here.
 */
#include "ombi/sim/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/util/logging.h"
#include "sim_files.h"

namespace ombi::sim {

extern const char* const k_default_scenario_json;

namespace {

using json = nlohmann::json;
using namespace json_fields;

constexpr const char* k_channel = "sim";
constexpr const char* k_scenario_env = "OMBI_SIM_SCENARIO";
constexpr long long k_max_ms = 3600LL * 1000; // an hour: more is a typo
constexpr std::size_t k_max_name = 41;        // what the advertisement parts carry
constexpr int k_max_slots = 7;
constexpr std::size_t k_max_receivers = 16;
constexpr std::size_t k_max_devices = 32;
constexpr std::size_t k_max_radios = 4;
constexpr std::size_t k_max_battery_steps = 256;

std::string at_index(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
}

// Builds the field path used in error texts, such as receivers[0].paired[1].slot. An empty where
// stands for the top level and adds no dot.
std::string join(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}

// Unknown keys are refused: a misspelt field would otherwise fall back to its default
// silently, and the test run would not be the one its author wrote down.
void only_keys(const json& object, const std::string& where,
               std::initializer_list<const char*> allowed) {
    if (!object.is_object())
        fail(where.empty() ? "(top)" : where, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const char* k) { return it.key() == k; }))
            fail(join(where, it.key().c_str()), "unknown field");
    }
}

// An absent key gives the fallback, while a present one has to be a JSON boolean: 0, 1, "true" and
// null are refused, not converted.
bool bool_field(const json& object, const char* key, const std::string& where, bool fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_boolean())
        fail(join(where, key), "expected true or false");
    return it->get<bool>();
}

// max counts bytes, not characters, so a UTF-8 letter outside ASCII uses up two or more. The
// fallback is returned without a length check.
std::string text_field(const json& object, const char* key, const std::string& where,
                       std::string fallback, std::size_t max) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_string())
        fail(join(where, key), "expected a text");
    std::string text = it->get<std::string>();
    if (text.size() > max)
        fail(join(where, key), "longer than " + std::to_string(max) + " bytes");
    return text;
}

// The result is a reference: into object when the key is present, so it lasts no longer than the
// parsed JSON, or to a static empty array when it is absent. Loops over an optional list therefore
// need no presence test.
const json& list_field(const json& object, const char* key, const std::string& where) {
    static const json empty = json::array();
    auto it = object.find(key);
    if (it == object.end())
        return empty;
    if (!it->is_array())
        fail(join(where, key), "expected a list");
    return *it;
}

// Leaves out untouched when the key is absent, which keeps the default already in the timings.
// number gets the range 0 to 3600000 ms.
void ms_field(const json& object, const char* key, const std::string& where,
              platform::clock::duration& out) {
    if (auto it = object.find(key); it != object.end())
        out = std::chrono::milliseconds(number(*it, join(where, key), 0, k_max_ms));
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit; b and B both give 11.
// The callers test for a negative value before they join two digits into a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Group i starts at character 3 * i and has its colon at 3 * i + 2, except the sixth, which ends
// the text. Six pairs and five colons make the 17 characters tested first; without that test the
// indexing could run past the end. For "0A:1B:2C:3D:4E:5F", a[0] is 0x0A and a[5] is 0x5F.
device_address address_field(const json& object, const std::string& where) {
    // Texts of up to 64 bytes pass here, so one of a wrong length gets the format message below,
    // which quotes it. An absent address reads as an empty text and fails there too; callers that
    // want "missing" test for the key first.
    const std::string text = text_field(object, "address", where, "", 64);
    device_address a{};
    // Exactly six two-digit groups joined by ":".
    bool ok = text.size() == 17;
    for (std::size_t i = 0; ok && i < a.size(); ++i) {
        const int hi = hex_digit(text[i * 3]);
        const int lo = hex_digit(text[i * 3 + 1]);
        ok = hi >= 0 && lo >= 0 && (i == 5 || text[i * 3 + 2] == ':');
        if (ok)
            a[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (!ok)
        fail(join(where, "address"),
             "expected six hexadecimal pairs joined by \":\": \"" + text + "\"");
    return a;
}

// Reads digits in pairs, high digit first: "0aFF" gives 0x0A and 0xFF. The text may hold twice max
// characters, hence max bytes, and an absent or empty text gives an empty vector.
std::vector<std::uint8_t> hex_bytes(const json& object, const char* key, const std::string& where,
                                    std::size_t max) {
    const std::string text = text_field(object, key, where, "", 2 * max);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        // With an odd count of digits the last one has no partner; lo becomes -1 and the test
        // below refuses the text.
        const int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            fail(join(where, key), "expected pairs of hexadecimal digits");
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Reads one scenario text. source_ names the text in error messages, and base_ is the folder that
// device file names are resolved against. While base_ is empty such names are refused, and devices
// have to be described inline.
class parser {
public:
    parser(std::string source, std::filesystem::path base)
        : source_(std::move(source)), base_(std::move(base)) {}

    // The limits are checked before the JSON library sees the text. A breached limit, a syntax
    // error and a bad field all leave as scenario_error with the source in front, so callers have
    // one type to catch for them.
    scenario parse(std::string_view text) {
        if (const std::string problem = files::json_limits_problem(text); !problem.empty())
            throw scenario_error(prefix() + problem);
        json root;
        try {
            root = json::parse(text.begin(), text.end());
        } catch (const json::exception& e) {
            throw scenario_error(prefix() + "not JSON: " + e.what());
        }
        // A field_error carries the path of the bad field. A JSON library error raised while
        // reading has no such path, so its message follows the prefix directly.
        try {
            return read(root);
        } catch (const field_error& e) {
            throw scenario_error(prefix() + e.where + ": " + e.what);
        } catch (const json::exception& e) {
            throw scenario_error(prefix() + e.what());
        }
    }

private:
    std::string prefix() const { return "scenario " + source_ + ": "; }

    scenario read(const json& root) {
        only_keys(root, "", {"receivers", "devices", "bluetooth_radios"});
        scenario s;
        const json& receivers = list_field(root, "receivers", "");
        const json& devices = list_field(root, "devices", "");
        const json& radios = list_field(root, "bluetooth_radios", "");
        // An empty list counts like an absent one, so {} and {"devices": []} are both refused.
        if (receivers.empty() && devices.empty() && radios.empty())
            fail("(top)", "no receivers, no devices and no Bluetooth radios");
        // Each receiver and device runs threads of its own: a count far beyond any test's is
        // a mistake, not a setup.
        if (receivers.size() > k_max_receivers)
            fail("receivers", std::to_string(receivers.size()) + " receivers, at most " +
                                  std::to_string(k_max_receivers));
        if (devices.size() > k_max_devices)
            fail("devices", std::to_string(devices.size()) + " devices, at most " +
                                std::to_string(k_max_devices));
        if (radios.size() > k_max_radios)
            fail("bluetooth_radios", std::to_string(radios.size()) + " radios, at most " +
                                         std::to_string(k_max_radios));
        // One set serves receivers, devices and radios, so a path names one thing in the whole
        // scenario. Default paths are claimed too: if device 0 is given the path "sim:device1",
        // the default of device 1 collides with it and the scenario is refused.
        std::set<std::string> paths;
        auto claim = [&](const std::string& path, const std::string& where) {
            // The bytes are compared as unsigned char: where char is signed, the bytes of a UTF-8
            // letter outside ASCII would be negative and count as lying below the space.
            if (path.empty() || std::any_of(path.begin(), path.end(),
                                            [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
                fail(where, "a path is non-empty and holds no white space");
            if (!paths.insert(path).second)
                fail(where, "path \"" + path + "\" used twice");
        };
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            const std::string where = at_index("receivers", i);
            // The description is read first because the default path depends on the kind. The
            // number is the position in the whole list, not per kind: a halcyn followed by a
            // varrow gives sim:halcyn0 and sim:varrow1. A varrow_ready receiver takes the varrow
            // name as well.
            scenario::receiver r{"", read_receiver(receivers[i], where)};
            const char* kind = r.description.kind == receiver_kind::halcyn ? "halcyn" : "varrow";
            r.path = text_field(receivers[i], "path", where,
                                "sim:" + std::string(kind) + std::to_string(i), 255);
            claim(r.path, join(where, "path"));
            s.receivers.push_back(std::move(r));
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const std::string where = at_index("devices", i);
            only_keys(devices[i], where, {"path", "device", "battery_steps"});
            scenario::device d;
            d.description = device_field(devices[i], where);
            // Has to follow device_field, because the steps are checked against the features of
            // the description just read.
            battery_steps_field(devices[i], where, d.description);
            d.path = text_field(devices[i], "path", where, "sim:device" + std::to_string(i), 255);
            claim(d.path, join(where, "path"));
            s.devices.push_back(std::move(d));
        }
        std::set<device_address> radio_addresses;
        for (std::size_t i = 0; i < radios.size(); ++i) {
            const std::string where = at_index("bluetooth_radios", i);
            only_keys(radios[i], where, {"path", "address", "name", "powered"});
            scenario::bluetooth_radio r;
            r.path = text_field(radios[i], "path", where, "sim/hci" + std::to_string(i), 255);
            claim(r.path, join(where, "path"));
            if (!radios[i].contains("address"))
                fail(join(where, "address"), "missing");
            const device_address a = address_field(radios[i], where);
            if (!radio_addresses.insert(a).second)
                fail(join(where, "address"), "address " + address_text(a) + " used twice");
            // Shifts the bytes in from the leftmost pair on, so the first pair becomes the highest
            // byte: 01:02:03:04:05:06 gives 0x010203040506.
            for (std::uint8_t byte : a)
                r.address = r.address << 8 | byte;
            r.name = text_field(radios[i], "name", where, "sim radio " + std::to_string(i), 248);
            r.powered = bool_field(radios[i], "powered", where, true);
            s.bluetooth_radios.push_back(std::move(r));
        }
        return s;
    }

    // A device is described inline, or by the name of a description file beside the
    // scenario. The name may not leave that folder.
    device_description device_field(const json& object, const std::string& where) {
        const std::string key = join(where, "device");
        auto it = object.find("device");
        if (it == object.end())
            fail(key, "missing");
        // A description_error from an inline description or from a file is reported under this
        // device's key, so the message points to the entry in the scenario that caused it.
        try {
            // An inline object is turned back into text so that it passes through the same
            // parse_description as the contents of a file.
            if (it->is_object())
                return parse_description(it->dump());
            if (!it->is_string())
                fail(key, "expected a description or the name of its file");
            const std::filesystem::path name(it->get<std::string>());
            if (base_.empty())
                fail(key, "a file name needs a scenario file to be relative to");
            // The parts of the name are checked one by one, so "../x.json" is refused and so is
            // "a/../x.json", although it would end up inside the folder. A trailing slash, as in
            // "sub/", yields an empty last part and is refused too, while "sub/x.json" passes.
            if (name.empty() || name.is_absolute() ||
                std::any_of(name.begin(), name.end(),
                            [](const auto& part) { return part == ".." || part.empty(); }))
                fail(key, "expected a file name inside the scenario's folder: \"" + name.string() +
                              "\"");
            std::string why;
            const std::optional<std::string> text = files::read_beneath(base_, name, why);
            if (!text)
                fail(key, why);
            return parse_description(*text);
        } catch (const description_error& e) {
            fail(key, e.what());
        }
    }

    // "battery_steps" of a paired, nearby or cabled device: its battery's changes over time,
    // each taken by the features of the device's own table.
    void battery_steps_field(const json& object, const std::string& where,
                             device_description& device) {
        auto it = object.find("battery_steps");
        if (it == object.end())
            return;
        const std::string w = join(where, "battery_steps");
        only_keys(*it, w, {"steps", "repeat"});
        battery_timeline& timeline = device.battery_steps;
        timeline.repeat = bool_field(*it, "repeat", w, false);
        const json& steps = list_field(*it, "steps", w);
        if (steps.empty())
            fail(join(w, "steps"), "no steps");
        if (steps.size() > k_max_battery_steps)
            fail(join(w, "steps"), std::to_string(steps.size()) + " steps, at most " +
                                       std::to_string(k_max_battery_steps));
        // The device's features decide which keys a step may use: 0x1000 allows level, next_level
        // and status, and 0x1004 allows the other four values. The lookup is done once, as it is
        // the same for the whole list.
        const bool has_level_status = device.feature_with_id(0x1000) != nullptr;
        const bool has_unified = device.feature_with_id(0x1004) != nullptr;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string sw = at_index(join(w, "steps"), i);
            const json& step = steps[i];
            only_keys(step, sw,
                      {"after_ms", "level", "next_level", "status", "state_of_charge", "level_bits",
                       "charging", "external_power"});
            battery_step out;
            if (!step.contains("after_ms"))
                fail(join(sw, "after_ms"), "missing");
            // At least a millisecond: a repeated round of steps must let time pass.
            out.after = std::chrono::milliseconds(
                number(step["after_ms"], join(sw, "after_ms"), 1, k_max_ms));
            // An absent key leaves the optional empty, meaning no change, which is not the same as
            // 0. So "level": 0 sets a level of zero and counts as a change, while a step with
            // nothing but after_ms is refused below. The fallback 0 given to byte_field is not
            // reached, as the key is known to be present.
            const auto field = [&](const char* key, std::optional<std::uint8_t>& value,
                                   bool feature_present, const char* feature) {
                if (!step.contains(key))
                    return;
                if (!feature_present)
                    fail(join(sw, key),
                         std::string("the device's table has no feature ") + feature);
                value = byte_field(step, key, sw, 0);
            };
            field("level", out.level, has_level_status, "0x1000");
            field("next_level", out.next_level, has_level_status, "0x1000");
            field("status", out.status, has_level_status, "0x1000");
            field("state_of_charge", out.state_of_charge, has_unified, "0x1004");
            field("level_bits", out.level_bits, has_unified, "0x1004");
            field("charging", out.charging, has_unified, "0x1004");
            field("external_power", out.external_power, has_unified, "0x1004");
            if (!out.level && !out.next_level && !out.status && !out.state_of_charge &&
                !out.level_bits && !out.charging && !out.external_power)
                fail(sw, "a step changes nothing");
            timeline.steps.push_back(out);
        }
    }

    // Shared by paired and nearby devices, with no field required. auth is the default for
    // auth_flags: the callers pass 0 for a paired device and 0x01 for a nearby one.
    pairing_record pairing_fields(const json& o, const std::string& where,
                                  const device_description& device, std::uint8_t auth) {
        pairing_record p;
        p.device_type = byte_field(o, "device_type", where, 0);
        if (p.device_type > 0x0F)
            fail(join(where, "device_type"),
                 "out of range 0..15: " + std::to_string(p.device_type));
        p.protocol_type = byte_field(o, "protocol_type", where, 4);
        if (p.protocol_type == 2)
            fail(join(where, "protocol_type"), "2 is not a receiver's device");
        // The unit id from the device's firmware is the starting value, and optional_number
        // replaces it when the scenario gives a unit_id. The device must therefore be parsed
        // before its pairing.
        p.unit_id = device.firmware.unit_id;
        optional_number(o, "unit_id", where, p.unit_id, 0, 0xFFFFFFFFLL);
        p.auth_flags = byte_field(o, "auth_flags", where, auth);
        // The default follows the flags, so auth_flags has to be read first. Bit 0 wins over bit
        // 1: 0x01 and 0x03 give 20, 0x02 gives 10 and 0 gives 0. With the callers' defaults a
        // nearby device gets 20 and a paired one 0. An explicit entropy_length is not compared
        // with the flags.
        p.entropy_length = byte_field(o, "entropy_length", where,
                                      (p.auth_flags & 0x01)   ? 20
                                      : (p.auth_flags & 0x02) ? 10
                                                              : 0);
        p.extra1 = byte_field(o, "extra1", where, 0);
        p.extra2 = byte_field(o, "extra2", where, 0);
        // A nearby device keeps 0 here, since info_byte is not among the keys accepted for it.
        p.info_byte = byte_field(o, "info_byte", where, 0);
        return p;
    }

    // kind and product_id are required; the rest may be left out. slot_count is read before the
    // paired list and the faults, because both check their slot numbers against it.
    receiver_description read_receiver(const json& o, const std::string& where) {
        // "path" is accepted here but read by the caller, which needs the kind for its default.
        only_keys(o, where,
                  {"kind", "product_id", "name", "path", "slot_count", "paired", "nearby",
                   "timings", "faults", "firmware", "unique_id", "seed", "notification_index"});
        receiver_description d;
        // A missing kind reads as an empty text and ends in the same refusal as an unknown one.
        const std::string kind = text_field(o, "kind", where, "", 32);
        if (kind == "halcyn")
            d.kind = receiver_kind::halcyn;
        else if (kind == "varrow")
            d.kind = receiver_kind::varrow;
        else if (kind == "varrow_ready")
            d.kind = receiver_kind::varrow_ready;
        else
            fail(join(where, "kind"), "expected \"halcyn\", \"varrow\" or \"varrow_ready\"");
        if (!o.contains("product_id"))
            fail(join(where, "product_id"), "missing");
        d.product_id =
            static_cast<int>(number(o["product_id"], join(where, "product_id"), 0, 0xFFFF));
        // The values d was constructed with serve as the defaults for name, seed and
        // notification_index.
        d.name = text_field(o, "name", where, d.name, 255);
        d.slot_count = static_cast<int>(
            o.contains("slot_count")
                ? number(o["slot_count"], join(where, "slot_count"), 1, k_max_slots)
                : 6);
        if (o.contains("seed"))
            d.seed =
                static_cast<std::uint32_t>(number(o["seed"], join(where, "seed"), 0, 0xFFFFFFFFLL));
        d.notification_index = byte_field(o, "notification_index", where, d.notification_index);
        // At most 16 bytes, so at most 32 digits; without the field the id stays empty.
        d.unique_id = hex_bytes(o, "unique_id", where, 16);
        if (std::find(d.unique_id.begin(), d.unique_id.end(), 0) != d.unique_id.end())
            fail(join(where, "unique_id"), "a zero byte would end it");

        const json& paired = list_field(o, "paired", where);
        std::set<int> slots;
        for (std::size_t i = 0; i < paired.size(); ++i) {
            const std::string w = at_index(join(where, "paired"), i);
            const json& p = paired[i];
            only_keys(p, w,
                      {"slot", "device", "device_type", "protocol_type", "link", "unit_id",
                       "activity", "auth_flags", "entropy_length", "extra1", "extra2", "info_byte",
                       "battery_steps"});
            paired_slot s;
            if (!p.contains("slot"))
                fail(join(w, "slot"), "missing");
            // Slots count from 0: with the default slot_count of 6, the numbers 0 to 5 are valid.
            // Entries may come in any order, but a slot may be listed once.
            s.slot = static_cast<int>(number(p["slot"], join(w, "slot"), 0, d.slot_count - 1));
            if (!slots.insert(s.slot).second)
                fail(join(w, "slot"), "slot " + std::to_string(s.slot) + " paired twice");
            // The device comes first: its features limit the battery steps and its firmware
            // supplies the default unit id of the pairing.
            s.device = device_field(p, w);
            battery_steps_field(p, w, s.device);
            s.pairing = pairing_fields(p, w, s.device, 0);
            s.link = bool_field(p, "link", w, true);
            s.activity = byte_field(p, "activity", w, 0);
            d.paired.push_back(std::move(s));
        }

        const json& nearby = list_field(o, "nearby", where);
        // This set belongs to one receiver, so the same address may be nearby to two receivers but
        // not listed twice for one. The radio addresses in read are compared across the whole
        // scenario instead.
        std::set<device_address> addresses;
        for (std::size_t i = 0; i < nearby.size(); ++i) {
            const std::string w = at_index(join(where, "nearby"), i);
            const json& n = nearby[i];
            only_keys(n, w,
                      {"address", "name", "device", "device_type", "protocol_type", "unit_id",
                       "auth_flags", "entropy_length", "extra1", "extra2", "recovery", "entry",
                       "passkey", "battery_steps"});
            nearby_device dev;
            if (!n.contains("address"))
                fail(join(w, "address"), "missing");
            dev.address = address_field(n, w);
            if (!addresses.insert(dev.address).second)
                fail(join(w, "address"), "address " + address_text(dev.address) + " used twice");
            dev.device = device_field(n, w);
            battery_steps_field(n, w, dev.device);
            dev.name = text_field(n, "name", w, "", k_max_name);
            // Without a name of its own the entry relies on the device's name, which then has to
            // meet the same limit. A device name of 50 bytes is refused here when "name" is absent
            // or empty, and accepted when "name" gives one of at most 41 bytes.
            if (dev.name.empty() && dev.device.name.size() > k_max_name)
                fail(join(w, "name"), "the device's name is longer than " +
                                          std::to_string(k_max_name) +
                                          " bytes: give a shorter one to advertise");
            dev.pairing = pairing_fields(n, w, dev.device, 0x01);
            dev.recovery = bool_field(n, "recovery", w, false);
            const std::string entry = text_field(n, "entry", w, "correct", 16);
            if (entry == "correct")
                dev.entry = passkey_entry::correct;
            else if (entry == "wrong")
                dev.entry = passkey_entry::wrong;
            else if (entry == "none")
                dev.entry = passkey_entry::none;
            else
                fail(join(w, "entry"), "expected \"correct\", \"wrong\" or \"none\"");
            // An absent or empty passkey skips the digit test. text_field already refuses more
            // than six bytes, so the size test catches shorter ones such as "1234". It stays a
            // text, which preserves leading zeros as in "004217".
            dev.passkey = text_field(n, "passkey", w, "", 6);
            if (!dev.passkey.empty() && (dev.passkey.size() != 6 ||
                                         !std::all_of(dev.passkey.begin(), dev.passkey.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; })))
                fail(join(w, "passkey"), "expected six decimal digits");
            d.nearby.push_back(std::move(dev));
        }

        // t refers into d, so a timing that is not listed keeps the value d was constructed with.
        if (auto it = o.find("timings"); it != o.end()) {
            const std::string w = join(where, "timings");
            only_keys(*it, w,
                      {"latency_ms", "lock_timeout_ms", "connect_delay_ms", "advertise_interval_ms",
                       "discovery_timeout_ms", "pairing_timeout_ms", "entry_delay_ms",
                       "key_interval_ms"});
            receiver_timings& t = d.timings;
            ms_field(*it, "latency_ms", w, t.latency);
            ms_field(*it, "lock_timeout_ms", w, t.lock_timeout);
            ms_field(*it, "connect_delay_ms", w, t.connect_delay);
            ms_field(*it, "advertise_interval_ms", w, t.advertise_interval);
            ms_field(*it, "discovery_timeout_ms", w, t.discovery_timeout);
            ms_field(*it, "pairing_timeout_ms", w, t.pairing_timeout);
            ms_field(*it, "entry_delay_ms", w, t.entry_delay);
            ms_field(*it, "key_interval_ms", w, t.key_interval);
        }

        if (auto it = o.find("faults"); it != o.end()) {
            const std::string w = join(where, "faults");
            only_keys(*it, w, {"silent", "registers", "skip_repeat_slots", "discovery_fails"});
            receiver_faults& f = d.faults;
            f.silent = bool_field(*it, "silent", w, false);
            f.discovery_fails = bool_field(*it, "discovery_fails", w, false);
            const json& regs = list_field(*it, "registers", w);
            for (std::size_t i = 0; i < regs.size(); ++i) {
                const std::string rw = at_index(join(w, "registers"), i);
                only_keys(regs[i], rw, {"sub_id", "register", "error", "count"});
                register_fault rf;
                // byte_field would turn a missing register or error into 0 and the fault would
                // apply to register 0 unnoticed, so the three keys are required before they are
                // read.
                for (const char* key : {"sub_id", "register", "error"})
                    if (!regs[i].contains(key))
                        fail(join(rw, key), "missing");
                rf.sub_id = static_cast<std::uint8_t>(
                    number(regs[i]["sub_id"], join(rw, "sub_id"), 0x80, 0x83));
                rf.address = byte_field(regs[i], "register", rw, 0);
                rf.error = byte_field(regs[i], "error", rw, 0);
                // Without a count, rf keeps its initial value. The range runs from -1, the one
                // negative number with a meaning, and so takes in 0, which needs the separate test
                // below.
                optional_number(regs[i], "count", rw, rf.count, -1, 1000000);
                if (rf.count == 0)
                    fail(join(rw, "count"), "0 would fail nothing; -1 fails every command");
                f.registers.push_back(rf);
            }
            const json& skip = list_field(*it, "skip_repeat_slots", w);
            // These slots are checked against slot_count but need not be paired, and a number
            // listed twice is kept twice.
            for (std::size_t i = 0; i < skip.size(); ++i)
                f.skip_repeat_slots.push_back(static_cast<int>(number(
                    skip[i], at_index(join(w, "skip_repeat_slots"), i), 0, d.slot_count - 1)));
        }

        const json& firmware = list_field(o, "firmware", where);
        for (std::size_t i = 0; i < firmware.size(); ++i) {
            const std::string w = at_index(join(where, "firmware"), i);
            only_keys(firmware[i], w, {"entity", "value1", "value2", "value3", "extra"});
            receiver_firmware_entity e;
            e.entity = byte_field(firmware[i], "entity", w, 0);
            e.value1 = byte_field(firmware[i], "value1", w, 0);
            e.value2 = byte_field(firmware[i], "value2", w, 0);
            optional_number(firmware[i], "value3", w, e.value3, 0, 0xFFFF);
            if (firmware[i].contains("extra")) {
                // std::copy does no bounds check, so the 5 handed to byte_list must not exceed the
                // size of e.extra. Without "extra" the array stays as it was constructed.
                const auto extra = byte_list(firmware[i]["extra"], join(w, "extra"), 5);
                std::copy(extra.begin(), extra.end(), e.extra.begin());
            }
            d.firmware.push_back(e);
        }
        return d;
    }

    std::string source_;
    std::filesystem::path base_;
};

} // namespace

// A bare text has no file name, so its errors call it "(text)". Device file names in it are
// resolved against base.
scenario parse_scenario(std::string_view json_text, const std::filesystem::path& base) {
    return parser("(text)", base).parse(json_text);
}

// A file that cannot be read gives a scenario_error naming the file, just as one with bad contents
// does.
scenario load_scenario(const std::filesystem::path& file) {
    std::string why;
    const std::optional<std::string> text = files::read(file, why);
    if (!text)
        throw scenario_error("scenario " + file.string() + ": " + why);
    return parser(file.string(), file.parent_path()).parse(*text);
}

// The built-in text passes the same checks as a file, so a mistake in it shows up as a
// scenario_error when it is loaded, not when the program is built.
scenario default_scenario() {
    return parse_scenario(k_default_scenario_json);
}

// An empty variable counts as unset and gives the default scenario. A file that is named but
// refused does not fall back to the default: the error is logged with the variable's name and
// thrown on, so a test does not run with a setup it did not ask for.
scenario scenario_from_environment() {
    const char* file = std::getenv(k_scenario_env);
    if (file == nullptr || *file == '\0')
        return default_scenario();
    try {
        return load_scenario(file);
    } catch (const scenario_error& e) {
        OMBI_LOG_ERROR(k_channel, "refusing the scenario named by %s: %s\n", k_scenario_env,
                       e.what());
        throw;
    }
}

// Each object is held twice, in endpoints_ and in the list of its own type, and both share
// ownership. Receivers enter endpoints_ before devices, in scenario order, and process_simulation
// plugs them in by that order. The radios are not touched here; process_simulation::start adds
// them to its backend.
simulation::simulation(const scenario& s, platform::clock& time) {
    for (const scenario::receiver& r : s.receivers) {
        auto receiver = std::make_shared<simulated_receiver>(r.description, r.path, time);
        receivers_.push_back(receiver);
        endpoints_.push_back(receiver);
    }
    for (const scenario::device& d : s.devices) {
        auto device = std::make_shared<simulated_device>(d.description, d.path, time);
        devices_.push_back(device);
        endpoints_.push_back(device);
    }
}

simulation::~simulation() = default;

// Searches receivers and devices alike and gives null when the path is unknown. The constructor
// does not compare paths, so for a scenario built in code with a path used twice, the first match
// is returned.
std::shared_ptr<endpoint> simulation::find(const std::string& path) const {
    for (const auto& e : endpoints_)
        if (e->path() == path)
            return e;
    return nullptr;
}

// Looks among the receivers alone, so the path of a device gives null here although find would
// return it.
std::shared_ptr<simulated_receiver> simulation::receiver(const std::string& path) const {
    for (const auto& r : receivers_)
        if (r->path() == path)
            return r;
    return nullptr;
}

// The counterpart for directly attached devices: devices paired with a receiver are part of that
// receiver's description and are not in this list.
std::shared_ptr<simulated_device> simulation::device(const std::string& path) const {
    for (const auto& d : devices_)
        if (d->path() == path)
            return d;
    return nullptr;
}

} // namespace ombi::sim
