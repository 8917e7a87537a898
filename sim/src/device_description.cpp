/*
 * Turns JSON text into a checked device_description, or a single script_entry, for the simulator.
 * load_description() reads a file and hands it to parse_description(), whose helper
 * parse_checked() parses the text and lets one reader per section fill the same description. A bad
 * field ends the parse through fail(), whose field_error is turned into a description_error naming
 * the place, so callers never receive a half-filled description. The readers run in a fixed order,
 * since the friendly name falls back to the product name. Some sections refuse unknown keys, while
 * features, firmware and battery ignore them.
 */
#include "ombi/sim/device_description.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "sim_files.h"

namespace ombi::sim {

namespace {

using json = nlohmann::json;
using namespace json_fields;

// Hex text, pairs of digits with optional spaces between them ("01 A0ff").
std::vector<std::uint8_t> hex_bytes(const json& value, const std::string& where) {
    // Spaces are skipped wherever they stand, even inside a pair: "01 A0ff" gives 0x01, 0xA0,
    // 0xFF, and "0 1" gives 0x01.
    if (!value.is_string())
        fail(where, "expected hex text");
    const std::string text = value.get<std::string>();
    std::vector<std::uint8_t> out;
    // The first digit of a pair waits here until the second arrives; -1 means that none is
    // waiting.
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            fail(where, "not a hex digit: '" + std::string(1, c) + "'");
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
        // Checked inside the loop, so an overlong text is refused as soon as it passes the limit.
        if (out.size() > max_script_bytes)
            fail(where, "more than " + std::to_string(max_script_bytes) + " bytes");
    }
    // A digit still waiting at the end has no partner; refusing it avoids guessing which half of
    // the byte was meant.
    if (high >= 0)
        fail(where, "odd number of hex digits");
    return out;
}

// Reads one scripted reply: the function it belongs to, optional parameters, exactly one outcome,
// and the events to send afterwards. Fields left out keep the defaults of script_entry. `where` is
// the entry's place in the document and prefixes each error.
script_entry read_script_entry(const json& e, const std::string& where) {
    if (!e.is_object())
        fail(where, "expected an object");
    script_entry s;
    if (!e.contains("function"))
        fail(where, "missing function");
    // 15 is the highest value that fits in four bits; the event numbers further down have the same
    // range.
    s.function = static_cast<std::uint8_t>(number(e["function"], where + ".function", 0, 15));
    if (auto it = e.find("params"); it != e.end())
        s.params = hex_bytes(*it, where + ".params");
    // Counts which keys are present, not their values: an entry with both "answer" and "error"
    // counts 2 and is refused, as is one with none of the three.
    const int outcomes =
        int(e.contains("answer")) + int(e.contains("error")) + int(e.contains("silent"));
    if (outcomes != 1)
        fail(where, "expected exactly one of answer, error, silent");
    // An answer does not set s.kind, so it depends on the default outcome of script_entry being
    // the answer.
    if (auto it = e.find("answer"); it != e.end()) {
        s.answer = hex_bytes(*it, where + ".answer");
    } else if (auto err = e.find("error"); err != e.end()) {
        s.kind = script_entry::outcome::error;
        // The range starts at 1, so a scripted error of zero is refused.
        s.error = static_cast<std::uint8_t>(number(*err, where + ".error", 1, 0xFF));
    } else {
        // Reached when neither other key is present, so the count above guarantees that "silent"
        // exists. A false value is refused, because it would leave the entry without an outcome.
        const json& silent = e["silent"];
        if (!silent.is_boolean() || !silent.get<bool>())
            fail(where + ".silent", "expected true");
        s.kind = script_entry::outcome::silent;
    }
    if (auto it = e.find("short"); it != e.end()) {
        if (!it->is_boolean())
            fail(where + ".short", "expected true or false");
        s.short_report = it->get<bool>();
    }
    if (auto it = e.find("times"); it != e.end())
        s.times = static_cast<int>(number(*it, where + ".times", 1, 1000000));
    if (auto it = e.find("then"); it != e.end()) {
        // The type is tested first, then the length, before any event is read.
        if (!it->is_array() || it->size() > max_script_events)
            fail(where + ".then",
                 "expected a list of at most " + std::to_string(max_script_events) + " events");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string at = where + ".then[" + std::to_string(i) + "]";
            const json& n = (*it)[i];
            if (!n.is_object())
                fail(at, "expected an object");
            if (!n.contains("event"))
                fail(at, "missing event");
            script_event ev;
            ev.event = static_cast<std::uint8_t>(number(n["event"], at + ".event", 0, 15));
            if (auto p = n.find("payload"); p != n.end())
                ev.payload = hex_bytes(*p, at + ".payload");
            // Without "delay_ms" the event keeps the default delay of script_event; the upper
            // bound is max_script_delay in milliseconds.
            if (auto ms = n.find("delay_ms"); ms != n.end())
                ev.delay = std::chrono::milliseconds(
                    number(*ms, at + ".delay_ms", 0, max_script_delay.count()));
            s.then.push_back(std::move(ev));
        }
    }
    return s;
}

// Fills the feature table and leaves it sorted, with each feature's index equal to its position,
// which feature_at() depends on. at() throws a JSON exception when "features" is missing;
// parse_checked() turns that into a description_error.
void read_features(const json& root, device_description& d) {
    const json& list = root.at("features");
    if (!list.is_array() || list.empty())
        fail("features", "expected a non-empty list");
    // Indexes and ids are tracked separately, since either kind of duplicate would make one of the
    // two lookups ambiguous.
    std::set<int> indexes;
    std::set<int> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "features[" + std::to_string(i) + "]";
        const json& f = list[i];
        if (!f.is_object())
            fail(where, "expected an object");
        if (!f.contains("id"))
            fail(where, "missing id");
        feature_entry e;
        // Without an "index" the position in the list is used, so a plain list needs none.
        // Explicit ones may come in any order: entries with 0, 2, 1 are sorted further down.
        e.index = static_cast<std::uint8_t>(
            f.contains("index") ? number(f["index"], where + ".index", 0, 0xFE) : long(i));
        e.id = static_cast<std::uint16_t>(number(f["id"], where + ".id", 0, 0xFFFF));
        e.version = byte_field(f, "version", where, 0);
        e.flags = byte_field(f, "flags", where, 0);
        if (auto it = f.find("script"); it != f.end()) {
            if (!it->is_array())
                fail(where + ".script", "expected a list");
            for (std::size_t k = 0; k < it->size(); ++k)
                e.script.push_back(
                    read_script_entry((*it)[k], where + ".script[" + std::to_string(k) + "]"));
        }
        // Index 0xFF would read as the error marker.
        if (!indexes.insert(e.index).second)
            fail(where, "index " + std::to_string(e.index) + " used twice");
        // With each id listed once, the first match in feature_with_id() is also the sole one.
        if (!ids.insert(e.id).second)
            fail(where, "feature id listed twice");
        d.features.push_back(e);
    }
    // Sorting has to come before the two checks below, which read the lowest index from the front
    // and compare each index with its position.
    std::sort(d.features.begin(), d.features.end(),
              [](const feature_entry& a, const feature_entry& b) { return a.index < b.index; });
    if (d.features.front().index != 0 || d.features.front().id != 0x0000)
        fail("features", "the root feature 0x0000 must be at index 0");
    // The feature set lists indexes 1..count, so the table has no gaps.
    for (std::size_t i = 0; i < d.features.size(); ++i) {
        // Indexes 0, 1, 3 fail here at i = 2, where the entry's index is 3.
        if (d.features[i].index != i)
            fail("features", "feature indexes must run from 0 without gaps");
    }
}

// Without a "firmware" object the description keeps the defaults of firmware_info.
void read_firmware(const json& root, device_description& d) {
    if (!root.contains("firmware"))
        return;
    const json& fw = object_at(root, "firmware", "");
    firmware_info& out = d.firmware;
    optional_number(fw, "unit_id", "firmware", out.unit_id, 0, 0xFFFFFFFFLL);
    optional_number(fw, "transport", "firmware", out.transport, 0, 0xFFFF);
    optional_number(fw, "extended_model_id", "firmware", out.extended_model_id, 0, 0xFF);
    if (auto it = fw.find("model_ids"); it != fw.end()) {
        // The loop below reads three elements without further checks, so a shorter or longer list
        // is refused here.
        if (!it->is_array() || it->size() != 3)
            fail("firmware.model_ids", "expected a list of 3 numbers");
        for (std::size_t i = 0; i < 3; ++i)
            out.model_ids[i] = static_cast<std::uint16_t>(
                number((*it)[i], "firmware.model_ids[" + std::to_string(i) + "]", 0, 0xFFFF));
    }
    if (auto it = fw.find("serial"); it != fw.end()) {
        // The length is counted in bytes, so a character outside ASCII takes more than one of the
        // 12.
        if (!it->is_string() || it->get<std::string>().size() != 12)
            fail("firmware.serial", "expected a text of 12 characters");
        const std::string s = it->get<std::string>();
        out.serial = std::vector<std::uint8_t>(s.begin(), s.end());
    }
    if (auto it = fw.find("entities"); it != fw.end()) {
        // 255 is the most that a one-byte count can express.
        if (!it->is_array() || it->size() > 0xFF)
            fail("firmware.entities", "expected a list of at most 255 entities");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string where = "firmware.entities[" + std::to_string(i) + "]";
            const json& e = (*it)[i];
            if (!e.is_object())
                fail(where, "expected an object");
            firmware_entity entity;
            // A missing type becomes a JSON zero, so that it passes through the same range check
            // as a given one.
            entity.type =
                static_cast<std::uint8_t>(number(e.value("type", json(0)), where + ".type", 0, 15));
            // The default of three spaces satisfies the length check below. A prefix that is not a
            // text makes value() throw a JSON exception, which parse_checked() reports without the
            // field's path.
            entity.prefix = e.value("prefix", std::string("   "));
            if (entity.prefix.size() != 3)
                fail(where + ".prefix", "expected a text of 3 characters");
            optional_number(e, "version", where, entity.bcd_version, 0, 0xFFFF);
            optional_number(e, "build", where, entity.bcd_build, 0, 0xFFFF);
            // "active" may be a boolean or a number: true is stored as 1, false as 0, and anything
            // else goes through the byte check.
            if (auto a = e.find("active"); a != e.end() && a->is_boolean())
                entity.active = a->get<bool>() ? 1 : 0;
            else
                entity.active = byte_field(e, "active", where, 0);
            // An entity without "extra" gets seven zero bytes, the same length that is asked of a
            // given list.
            entity.extra = e.contains("extra") ? byte_list(e["extra"], where + ".extra", 7)
                                               : std::vector<std::uint8_t>(7, 0);
            out.entities.push_back(std::move(entity));
        }
    }
}

// Each byte field passes its present value as the fallback, so a battery object that holds just
// "state_of_charge": 60 changes that one field and leaves the rest at their defaults.
void read_battery(const json& root, device_description& d) {
    if (!root.contains("battery"))
        return;
    const json& b = object_at(root, "battery", "");
    battery_state& out = d.battery;
    out.level = byte_field(b, "level", "battery", out.level);
    out.next_level = byte_field(b, "next_level", "battery", out.next_level);
    out.status = byte_field(b, "status", "battery", out.status);
    out.number_of_levels = byte_field(b, "number_of_levels", "battery", out.number_of_levels);
    out.capability_flags = byte_field(b, "capability_flags", "battery", out.capability_flags);
    optional_number(b, "nominal_life", "battery", out.nominal_life, 0, 0xFFFF);
    out.critical_level = byte_field(b, "critical_level", "battery", out.critical_level);
    if (b.contains("capabilities")) {
        // The length of 2 given to byte_list() is what the two element reads below depend on.
        const auto caps = byte_list(b["capabilities"], "battery.capabilities", 2);
        out.capabilities[0] = caps[0];
        out.capabilities[1] = caps[1];
    }
    out.state_of_charge = byte_field(b, "state_of_charge", "battery", out.state_of_charge);
    out.level_bits = byte_field(b, "level_bits", "battery", out.level_bits);
    out.charging = byte_field(b, "charging", "battery", out.charging);
    out.external_power = byte_field(b, "external_power", "battery", out.external_power);
}

// Returns the text under `key`, or the fallback when the key is absent. The checks apply to a
// given text alone; the fallback is returned as it is, so the caller has to pass one that already
// fits them.
std::string friendly_text(const json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    const std::string where = std::string("friendly_name.") + key;
    if (!it->is_string())
        fail(where, "expected a text");
    std::string text = it->get<std::string>();
    // The limit is in bytes, and it lets read_friendly_name() store a length in a single byte.
    if (text.size() > 0xFF)
        fail(where, "longer than 255 bytes");
    // The device's names end at their first zero byte.
    if (text.find('\0') != std::string::npos)
        fail(where, "a zero byte would end it");
    return text;
}

// Without a `friendly_name` object the device comes with its product name as both names, in
// 32 bytes of room or as many as that name needs.
void read_friendly_name(const json& root, device_description& d) {
    // parse_checked() must have read d.name by now, since it is the last fallback for both names.
    friendly_name_state& out = d.friendly_name;
    // An empty object takes the place of a missing one, so the code below fills in the defaults
    // without a separate branch.
    const json none = json::object();
    const json& f = root.contains("friendly_name") ? object_at(root, "friendly_name", "") : none;
    // Refusing unknown keys turns a misspelt field into an error instead of a silently used
    // default.
    for (auto it = f.begin(); it != f.end(); ++it) {
        if (it.key() != "name" && it.key() != "default_name" && it.key() != "max_length")
            fail("friendly_name." + it.key(), "unknown field");
    }
    // The product name may contain a zero byte, so it is cut there to meet the rule for friendly
    // names. Without one, find() gives npos and substr() keeps the whole name.
    out.default_name = friendly_text(f, "default_name", d.name.substr(0, d.name.find('\0')));
    // Read after the default name, because it falls back to it: giving just "default_name" sets
    // both.
    out.name = friendly_text(f, "name", out.default_name);
    if (f.contains("max_length")) {
        out.max_length = byte_field(f, "max_length", "friendly_name", 0);
        // Names that do not fit are refused, not cut: with max_length 4 the six bytes of "Pebble"
        // fail.
        auto fits = [&](const std::string& text, const char* key) {
            if (text.size() > out.max_length)
                fail(std::string("friendly_name.") + key,
                     "longer than max_length (" + std::to_string(out.max_length) + " bytes)");
        };
        // The default first: a name left out is the default, and the default is what to mend.
        fits(out.default_name, "default_name");
        fits(out.name, "name");
    } else {
        // The cast loses nothing, as both names have at most 255 bytes: a given text is checked in
        // friendly_text(), and the product name in parse_checked(). A 6-byte name gets room for
        // 32, a 40-byte name room for 40.
        out.max_length = static_cast<std::uint8_t>(
            std::max<std::size_t>({32, out.name.size(), out.default_name.size()}));
    }
}

// Bytes written as a text of hexadecimal digit pairs.
std::vector<std::uint8_t> dfu_hex_bytes(const json& value, const std::string& where,
                                        std::size_t most) {
    // Stricter than hex_bytes(): spaces are not skipped, and the caller sets the limit. An empty
    // text is accepted and gives no bytes.
    if (!value.is_string())
        fail(where, "expected a text of hexadecimal digit pairs");
    const std::string text = value.get<std::string>();
    // An even length also keeps text[i + 1] inside the text in the loop below.
    if (text.size() % 2 != 0 || text.size() / 2 > most)
        fail(where, "expected at most " + std::to_string(most) + " hexadecimal digit pairs");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            // No return follows, since fail() leaves by throwing.
            fail(where, "not a hexadecimal digit: '" + std::string(1, c) + "'");
        };
        out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return out;
}

// Reads two independent objects: "dfu_control" first, then "dfu". Either may be missing without
// affecting the other.
void read_dfu(const json& root, device_description& d) {
    if (auto it = root.find("dfu_control"); it != root.end()) {
        if (!it->is_object())
            fail("dfu_control", "expected an object");
        for (auto f = it->begin(); f != it->end(); ++f) {
            const std::string where = "dfu_control." + f.key();
            // Maps the key to the state it fills; a key that matches none gives null and is
            // refused.
            std::vector<std::uint8_t>* state = f.key() == "c1"   ? &d.dfu_control.c1
                                               : f.key() == "c2" ? &d.dfu_control.c2
                                               : f.key() == "c3" ? &d.dfu_control.c3
                                                                 : nullptr;
            if (!state)
                fail(where, "unknown field");
            std::vector<std::uint8_t> bytes = dfu_hex_bytes(*f, where, 16);
            // A text shorter than the present state is filled up with zeros, so the state never
            // shrinks: over a 4-byte state, "01" would give 01 00 00 00. A longer one, up to 16
            // bytes, makes it grow.
            bytes.resize(std::max(bytes.size(), state->size()), 0);
            *state = std::move(bytes);
        }
    }
    auto it = root.find("dfu");
    if (it == root.end())
        return;
    if (!it->is_object())
        fail("dfu", "expected an object");
    for (auto f = it->begin(); f != it->end(); ++f) {
        static const char* const known[] = {"images", "version_after_restart", "start_status",
                                            "wait_packet", "wait_ms"};
        // All keys are checked before any is used, so a misspelt name is reported even if the
        // other fields are in order.
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char* k) { return f.key() == k; }) == std::end(known))
            fail("dfu." + f.key(), "unknown field");
    }
    dfu_state& out = d.dfu;
    if (auto images = it->find("images"); images != it->end()) {
        // Together with the limit of 64 KiB per image this bounds the decoded images at 1 MiB.
        if (!images->is_array() || images->size() > 16)
            fail("dfu.images", "expected a list of at most 16 images");
        for (std::size_t i = 0; i < images->size(); ++i) {
            const std::string where = "dfu.images[" + std::to_string(i) + "]";
            out.images.push_back(dfu_hex_bytes((*images)[i], where, 64 * 1024));
            // Checked after the image is stored, which does no harm: the failure abandons the
            // whole description.
            if (out.images.back().empty())
                fail(where, "an image needs at least one byte");
        }
    }
    optional_number(*it, "version_after_restart", "dfu", out.version_after_restart, 0, 0xFFFF);
    optional_number(*it, "start_status", "dfu", out.start_status, 0, 0xFF);
    optional_number(*it, "wait_packet", "dfu", out.wait_packet, 0, 0xFFFFFFFFLL);
    optional_number(*it, "wait_ms", "dfu", out.wait_ms, 0, 60000);
}

// Feature 0x6501's descriptor fields (numbers 0..0xFFFF), specs and parameter defaults.
void read_gestures(const json& root, device_description& d) {
    auto it = root.find("gestures");
    if (it == root.end())
        return;
    if (!it->is_object())
        fail("gestures", "expected an object");
    // Keys are checked before anything is stored, so a typing mistake does not pass as an absent
    // list.
    for (auto f = it->begin(); f != it->end(); ++f) {
        if (f.key() != "descriptor" && f.key() != "specs" && f.key() != "param_defaults")
            fail("gestures." + f.key(), "unknown field");
    }
    gestures_state& out = d.gestures;
    if (auto list = it->find("descriptor"); list != it->end()) {
        if (!list->is_array() || list->size() > 4096)
            fail("gestures.descriptor", "expected a list of at most 4096 fields");
        for (std::size_t i = 0; i < list->size(); ++i)
            out.descriptor.push_back(static_cast<std::uint16_t>(
                number((*list)[i], "gestures.descriptor[" + std::to_string(i) + "]", 0, 0xFFFF)));
    }
    // Reads one list of byte blocks, shared by the specs and the parameter defaults. A missing
    // list leaves `to` as it is; each block may hold up to 15 bytes, and the order of the list is
    // kept.
    const auto blocks = [&](const char* key, std::vector<std::vector<std::uint8_t>>& to) {
        auto list = it->find(key);
        if (list == it->end())
            return;
        const std::string where = std::string("gestures.") + key;
        if (!list->is_array() || list->size() > 256)
            fail(where, "expected a list of at most 256 texts of hexadecimal digit pairs");
        for (std::size_t i = 0; i < list->size(); ++i)
            to.push_back(dfu_hex_bytes((*list)[i], where + "[" + std::to_string(i) + "]", 15));
    };
    blocks("specs", out.specs);
    blocks("param_defaults", out.param_defaults);
    // The current parameters start as a copy of the defaults, so this must stay after the defaults
    // are read. Later changes to one do not touch the other.
    out.params = out.param_defaults;
}

// Feature 0x8070's zones and their effects.
void read_color_led(const json& root, device_description& d) {
    // Checks the zones and their effects level by level and keeps both in list order. Each error
    // names its full place, for instance color_led.zones[1].effects[0].id.
    auto it = root.find("color_led");
    if (it == root.end())
        return;
    if (!it->is_object())
        fail("color_led", "expected an object");
    for (auto f = it->begin(); f != it->end(); ++f) {
        if (f.key() != "info1" && f.key() != "info2" && f.key() != "zones")
            fail("color_led." + f.key(), "unknown field");
    }
    color_led_state& out = d.color_led;
    // Read before the early return below, so both numbers take effect even without any zones.
    optional_number(*it, "info1", "color_led", out.info1, 0, 0xFFFF);
    optional_number(*it, "info2", "color_led", out.info2, 0, 0xFFFF);
    auto zones = it->find("zones");
    if (zones == it->end())
        return;
    // Zone indexes and effect counts are bytes on the wire.
    if (!zones->is_array() || zones->size() > 255)
        fail("color_led.zones", "expected a list of at most 255 zones");
    for (std::size_t z = 0; z < zones->size(); ++z) {
        const std::string where = "color_led.zones[" + std::to_string(z) + "]";
        const json& zone = (*zones)[z];
        if (!zone.is_object())
            fail(where, "expected an object");
        // Unknown keys are refused at each of the three levels: the section, the zone and the
        // effect.
        for (auto f = zone.begin(); f != zone.end(); ++f) {
            if (f.key() != "id" && f.key() != "info" && f.key() != "effects")
                fail(where + "." + f.key(), "unknown field");
        }
        color_led_zone entry;
        optional_number(zone, "id", where, entry.id, 0, 0xFFFF);
        optional_number(zone, "info", where, entry.info, 0, 0xFF);
        // A zone without "effects" is accepted and has an empty list.
        if (auto effects = zone.find("effects"); effects != zone.end()) {
            if (!effects->is_array() || effects->size() > 255)
                fail(where + ".effects", "expected a list of at most 255 effects");
            for (std::size_t e = 0; e < effects->size(); ++e) {
                const std::string ewhere = where + ".effects[" + std::to_string(e) + "]";
                const json& effect = (*effects)[e];
                if (!effect.is_object())
                    fail(ewhere, "expected an object");
                for (auto f = effect.begin(); f != effect.end(); ++f) {
                    if (f.key() != "id" && f.key() != "info1" && f.key() != "info2")
                        fail(ewhere + "." + f.key(), "unknown field");
                }
                color_led_effect fx;
                optional_number(effect, "id", ewhere, fx.id, 0, 0xFFFF);
                optional_number(effect, "info1", ewhere, fx.info1, 0, 0xFFFF);
                optional_number(effect, "info2", ewhere, fx.info2, 0, 0xFFFF);
                // Effects are collected in the zone's own entry, which moves into the description
                // once all of them have passed.
                entry.effects.push_back(fx);
            }
        }
        out.zones.push_back(std::move(entry));
    }
}

} // namespace

// Uses the index as a position, which holds because read_features() refuses tables with gaps. With
// three features, index 2 finds the last and 3 gives null. The pointer refers into `features`, so
// a change to that vector can invalidate it.
const feature_entry* device_description::feature_at(std::uint8_t index) const {
    return index < features.size() ? &features[index] : nullptr;
}

// Searches from the front and returns null when the device lacks the feature; the pointer has the
// same lifetime as that of feature_at().
const feature_entry* device_description::feature_with_id(std::uint16_t id) const {
    for (const feature_entry& f : features) {
        if (f.id == id)
            return &f;
    }
    return nullptr;
}

namespace {

// Does the parsing and converts JSON exceptions to description_error. A field_error from fail() is
// no JSON exception, so it passes through to parse_description(), which adds the prefix.
device_description parse_checked(std::string_view text) {
    // The limits are tested on the raw text, before the parser builds anything from it.
    if (const std::string problem = files::json_limits_problem(text); !problem.empty())
        throw description_error("device description: " + problem);
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw description_error(std::string("device description: not JSON: ") + e.what());
    }
    // The key lookups below need an object; a valid document such as a bare list or number stops
    // here.
    if (!root.is_object())
        fail("(top)", "expected an object");
    device_description d;
    try {
        if (!root.contains("product_id"))
            fail("product_id", "missing");
        d.product_id = static_cast<int>(number(root["product_id"], "product_id", 0, 0xFFFF));
        if (!root.contains("name") || !root["name"].is_string())
            fail("name", "expected a text");
        d.name = root["name"].get<std::string>();
        // read_friendly_name() depends on this limit when it stores a name's length in one byte.
        if (d.name.size() > 0xFF)
            fail("name", "longer than 255 bytes");
        d.device_type = byte_field(root, "device_type", "", 0);
        if (auto it = root.find("protocol"); it != root.end()) {
            if (!it->is_object())
                fail("protocol", "expected an object");
            // A missing "vexil" means "2.0". It has to be a text: the number 2.0 makes value()
            // throw a JSON exception, which the handler at the end converts.
            const std::string vexil = it->value("vexil", std::string("2.0"));
            if (vexil == "1.0")
                d.protocol = wire_protocol::vexil10;
            else if (vexil == "2.0")
                d.protocol = wire_protocol::vexil20;
            else
                fail("protocol.vexil", "expected \"1.0\" or \"2.0\"");
            d.protocol_number = byte_field(*it, "number", "protocol", d.protocol_number);
            d.target_sw = byte_field(*it, "target_sw", "protocol", d.target_sw);
        }
        read_features(root, d);
        read_firmware(root, d);
        read_battery(root, d);
        optional_number(root, "cookie", "", d.cookie, 0, 0xFFFF);
        // Needs d.name, so it has to stay below the reading of "name".
        read_friendly_name(root, d);
        d.keyboard_layout = byte_field(root, "keyboard_layout", "", 0);
        if (auto it = root.find("report_lengths"); it != root.end()) {
            if (!it->is_array() || it->empty() || it->size() > 4)
                fail("report_lengths", "expected a list of 1 to 4 lengths");
            // A given list replaces the default lengths instead of adding to them.
            d.report_lengths.clear();
            for (std::size_t i = 0; i < it->size(); ++i)
                d.report_lengths.push_back(static_cast<std::uint16_t>(
                    number((*it)[i], "report_lengths[" + std::to_string(i) + "]", 7, 64)));
            // Sorting puts equal lengths side by side for adjacent_find() and the longest at the
            // back: [20, 7] becomes 7, 20 and passes, while [7] fails the last check because 7 is
            // less than 20.
            std::sort(d.report_lengths.begin(), d.report_lengths.end());
            if (std::adjacent_find(d.report_lengths.begin(), d.report_lengths.end()) !=
                d.report_lengths.end())
                fail("report_lengths", "a length listed twice");
            if (d.report_lengths.back() < 20)
                fail("report_lengths", "the long report (20 bytes) needs a collection");
        }
        read_dfu(root, d);
        read_gestures(root, d);
        read_color_led(root, d);
    } catch (const json::exception& e) {
        // Catches what the readers leave to the JSON library, such as a missing "features" or a
        // value of the wrong type passed to value().
        throw description_error(std::string("device description: ") + e.what());
    }
    return d;
}

} // namespace

// Gives field errors their final form, the place followed by the problem: a third feature without
// an id reads "device description: features[2]: missing id".
device_description parse_description(std::string_view text) {
    try {
        return parse_checked(text);
    } catch (const field_error& e) {
        throw description_error("device description: " + e.where + ": " + e.what);
    }
}

// Reads one script entry on its own, with the same limits and rules as an entry inside a
// description. Its places start at "script", so an entry without a function reads "script entry:
// script: missing function".
script_entry parse_script_entry(std::string_view text) {
    if (const std::string problem = files::json_limits_problem(text); !problem.empty())
        throw description_error("script entry: " + problem);
    try {
        // Parsing happens inside the try block, so malformed JSON and bad fields both reach the
        // caller as description_error.
        return read_script_entry(json::parse(text.begin(), text.end()), "script");
    } catch (const field_error& e) {
        throw description_error("script entry: " + e.where + ": " + e.what);
    } catch (const json::exception& e) {
        throw description_error(std::string("script entry: ") + e.what());
    }
}

// A file that cannot be read throws the same exception type as bad content, with the reason that
// files::read() left in `why`, so callers have one error to handle.
device_description load_description(const std::filesystem::path& file) {
    std::string why;
    const std::optional<std::string> text = files::read(file, why);
    if (!text)
        throw description_error("device description: " + why);
    return parse_description(*text);
}

} // namespace ombi::sim
