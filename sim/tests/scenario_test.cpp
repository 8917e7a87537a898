/*
 * Checks how scenario text becomes receivers, cabled devices and Bluetooth radios, and which text
 * is refused. Small helpers wrap a fragment of JSON in the scenario around it, and a table of such
 * texts feeds one loop that expects a scenario_error naming the field. The accepting tests then
 * probe several of the same limits from the allowed side. Further tests look into the default
 * scenario, compare it with the deployment's hardware list and run it as a simulation. The fixture
 * at the end writes real files, since device file names and the environment variable need a folder
 * to resolve against.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/deployment_config.h"
#include "ombi/sim/scenario.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/test_root.h"
#include "receiver_test_support.h"

namespace {

using namespace ombi::sim;
using ombi::sim::testing::k_minimal_device;

// The smallest description a device field accepts.
std::string one_receiver(const std::string& fields) {
    // The text stops right after the product id, so `fields` is either empty or starts with a
    // comma. It is pasted in unescaped, which lets a caller add several fields, or broken ones, to
    // the same receiver object.
    return R"({"receivers": [{"kind": "varrow", "product_id": "0x5A01")" + fields + "}]}";
}

// Places `fields` beside the device in the slot entry, not inside the device description. A
// fragment of , "link": "yes" ends up as {"slot": 0, "device": {...}, "link": "yes"}. The minimal
// device has neither battery feature, which the battery step cases built on this helper rely on to
// be refused.
std::string one_paired(const std::string& fields) {
    return one_receiver(R"(, "paired": [{"slot": 0, "device": )" + k_minimal_device + fields +
                        "}]");
}

// Works as one_paired does, but for a device waiting to be paired: the entry is keyed by an
// address instead of a slot. The address is well formed, so a refusal comes from `fields` alone.
std::string one_nearby(const std::string& fields) {
    return one_receiver(R"(, "nearby": [{"address": "01:02:03:04:05:06", "device": )" +
                        k_minimal_device + fields + "}]");
}

// `n` receivers, or `n` cabled devices, each with a path of its own.
std::string many(const std::string& list, std::size_t n) {
    // Paths must differ because a path used twice is refused too. With sim:x0, sim:x1 and so on,
    // the number of entries is the one thing that can be wrong.
    std::string items;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string path = R"("path": "sim:x)" + std::to_string(i) + "\"";
        // A name other than "receivers" gets entries in the form of cabled devices, so `list` has
        // to be one of the two list names the callers use. The comma goes before each entry but
        // the first, because JSON allows none after the last.
        items += (i ? ", " : "") + (list == "receivers"
                                        ? R"({"kind": "varrow", "product_id": 1, )" + path + "}"
                                        : R"({"device": )" + k_minimal_device + ", " + path + "}");
    }
    return "{\"" + list + "\": [" + items + "]}";
}

// A device with both battery features, and a paired slot or cabled device of it with these
// battery steps.
const std::string k_battery_device =
    R"({"product_id": 1, "name": "B", "features": [{"id": 0}, {"id": "0x1000"}, {"id": "0x1004"}]})";

// `steps` is the whole value of battery_steps, not just its list, so a case can also pass a value
// of the wrong type such as [] or add fields beside "steps". The device carries 0x1000 and 0x1004,
// so a step is not refused for lacking a feature.
std::string paired_steps(const std::string& steps) {
    return one_receiver(R"(, "paired": [{"slot": 0, "device": )" + k_battery_device +
                        R"(, "battery_steps": )" + steps + "}]");
}

// Builds a valid timeline of n equal steps; for n = 2 it gives {"steps": [{"after_ms": 1, "level":
// 5}, {"after_ms": 1, "level": 5}]}. It leaves out "repeat" on purpose of its callers, one of
// which checks the value taken when the field is absent.
std::string step_list(std::size_t n) {
    std::string items;
    // The std::string around the separator is needed: the separator and the raw literal are both
    // plain character pointers, which + cannot join.
    for (std::size_t i = 0; i < n; ++i)
        items += std::string(i ? ", " : "") + R"({"after_ms": 1, "level": 5})";
    return R"({"steps": [)" + items + "]}";
}

// Pairs a scenario text with words its refusal must contain. The text doubles as the trace label,
// so a failing row shows itself in the test output.
struct malformed_case {
    std::string text;
    std::string message; // part of the refusal, the field's path included
};

// The rows are built before main by calling the helpers above, so the table must stay below
// k_battery_device, which paired_steps reads. Each row should break one rule only, or the refusal
// may name another field. Misspelt keys such as "recievers" and "power" are the point of their
// rows; correcting them would test something else. Limits are probed one step outside: a radio
// name of 249 bytes against 248, a nearby name of 42 against 41, 257 steps against 256. Rows that
// give no slot_count expect slots 0..5.
const malformed_case k_malformed[] = {
    {"not json", "scenario (text): not JSON"},
    {"[]", "scenario (text): (top): expected an object"},
    {"{}", "(top): no receivers, no devices and no Bluetooth radios"},
    {R"({"bluetooth_radios": {}})", "bluetooth_radios: expected a list"},
    {R"({"bluetooth_radios": [5]})", "bluetooth_radios[0]: expected an object"},
    {R"({"bluetooth_radios": [{}]})", "bluetooth_radios[0].address: missing"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44"}]})",
     "bluetooth_radios[0].address: expected six hexadecimal pairs"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "powered": "yes"}]})",
     "bluetooth_radios[0].powered: expected true or false"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "power": true}]})",
     "bluetooth_radios[0].power: unknown field"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "name": 7}]})",
     "bluetooth_radios[0].name: expected a text"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "name": ")" + std::string(249, 'n') +
         R"("}]})",
     "bluetooth_radios[0].name: longer than 248 bytes"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "path": "sim hci"}]})",
     "bluetooth_radios[0].path: a path is non-empty and holds no white space"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55"}, {"address": "00:11:22:33:44:55"}]})",
     "bluetooth_radios[1].address: address 00:11:22:33:44:55 used twice"},
    {R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "path": "a"}, {"address": "00:11:22:33:44:56", "path": "a"}]})",
     "bluetooth_radios[1].path: path \"a\" used twice"},
    {R"({"bluetooth_radios": [{"address": "00:00:00:00:00:01"}, {"address": "00:00:00:00:00:02"},
         {"address": "00:00:00:00:00:03"}, {"address": "00:00:00:00:00:04"}, {"address": "00:00:00:00:00:05"}]})",
     "bluetooth_radios: 5 radios, at most 4"},
    {R"({"recievers": []})", "recievers: unknown field"},
    {R"({"receivers": {}})", "receivers: expected a list"},
    {R"({"receivers": [{"product_id": 1}]})", "receivers[0].kind: expected \"halcyn\""},
    {R"({"receivers": [{"kind": "bluetooth", "product_id": 1}]})", "receivers[0].kind"},
    {R"({"receivers": [{"kind": "halcyn"}]})", "receivers[0].product_id: missing"},
    {R"({"receivers": [{"kind": "halcyn", "product_id": 65536}]})",
     "receivers[0].product_id: out of range 0..65535: 65536"},
    {one_receiver(R"(, "slot_count": 8)"), "receivers[0].slot_count: out of range 1..7: 8"},
    {one_receiver(R"(, "colour": "red")"), "receivers[0].colour: unknown field"},
    {one_receiver(R"(, "path": "sim: spaced")"), "receivers[0].path: a path is non-empty"},
    {one_receiver(R"(, "unique_id": "0g")"), "receivers[0].unique_id: expected pairs"},
    {one_receiver(R"(, "unique_id": "0100")"), "receivers[0].unique_id: a zero byte"},
    {one_receiver(R"(, "paired": [{"slot": 6, "device": )" + k_minimal_device + "}]"),
     "receivers[0].paired[0].slot: out of range 0..5: 6"},
    {one_receiver(R"(, "paired": [{"device": )" + k_minimal_device + "}]"),
     "receivers[0].paired[0].slot: missing"},
    {one_receiver(R"(, "paired": [{"slot": 0}])"), "receivers[0].paired[0].device: missing"},
    {one_receiver(R"(, "paired": [{"slot": 0, "device": 5}])"),
     "receivers[0].paired[0].device: expected a description or the name of its file"},
    {one_receiver(R"(, "paired": [{"slot": 0, "device": {"product_id": 1}}])"),
     "receivers[0].paired[0].device: device description: name: expected a text"},
    {one_receiver(R"(, "paired": [{"slot": 0, "device": "mouse.json"}])"),
     "receivers[0].paired[0].device: a file name needs a scenario file"},
    {one_receiver(R"(, "paired": [{"slot": 0, "device": )" + k_minimal_device +
                  R"(}, {"slot": 0, "device": )" + k_minimal_device + "}]"),
     "receivers[0].paired[1].slot: slot 0 paired twice"},
    {one_paired(R"(, "protocol_type": 2)"), "receivers[0].paired[0].protocol_type: 2 is not"},
    {one_paired(R"(, "device_type": 16)"), "receivers[0].paired[0].device_type: out of range"},
    {one_paired(R"(, "link": "yes")"), "receivers[0].paired[0].link: expected true or false"},
    {one_receiver(R"(, "nearby": [{"device": )" + k_minimal_device + "}]"),
     "receivers[0].nearby[0].address: missing"},
    {one_receiver(R"(, "nearby": [{"address": "01:02:03:04:05", "device": )" + k_minimal_device +
                  "}]"),
     "receivers[0].nearby[0].address: expected six hexadecimal pairs"},
    {one_receiver(R"(, "nearby": [{"address": "01:02:03:04:05:0g", "device": )" + k_minimal_device +
                  "}]"),
     "receivers[0].nearby[0].address: expected six hexadecimal pairs"},
    {one_receiver(R"(, "nearby": [{"address": "k2:4e:11:80:3a:01", "device": )" + k_minimal_device +
                  "}]"),
     "receivers[0].nearby[0].address: expected six hexadecimal pairs"},
    {one_receiver(R"(, "nearby": [{"address": "01-02-03-04-05-06", "device": )" + k_minimal_device +
                  "}]"),
     "receivers[0].nearby[0].address: expected six hexadecimal pairs"},
    {one_receiver(R"(, "nearby": [{"address": "01:02:03:04:05:06", "device": )" + k_minimal_device +
                  R"(}, {"address": "01:02:03:04:05:06", "device": )" + k_minimal_device + "}]"),
     "receivers[0].nearby[1].address: address 01:02:03:04:05:06 used twice"},
    {one_nearby(R"(, "passkey": "12345a")"), "receivers[0].nearby[0].passkey: expected six"},
    {one_nearby(R"(, "passkey": "12345")"), "receivers[0].nearby[0].passkey: expected six"},
    {one_nearby(R"(, "entry": "maybe")"), "receivers[0].nearby[0].entry: expected \"correct\""},
    {one_nearby(R"(, "name": ")" + std::string(42, 'n') + "\""),
     "receivers[0].nearby[0].name: longer than 41 bytes"},
    {one_receiver(R"(, "timings": {"lock_timeout_ms": -1})"),
     "receivers[0].timings.lock_timeout_ms: out of range 0..3600000: -1"},
    {one_receiver(R"(, "timings": {"lock_timeout": 5})"),
     "receivers[0].timings.lock_timeout: unknown field"},
    {one_receiver(R"(, "faults": {"registers": [{"sub_id": "0x40", "register": 2, "error": 9}]})"),
     "receivers[0].faults.registers[0].sub_id: out of range 128..131: 64"},
    {one_receiver(R"(, "faults": {"registers": [{"sub_id": "0x81", "error": 9}]})"),
     "receivers[0].faults.registers[0].register: missing"},
    {one_receiver(
         R"(, "faults": {"registers": [{"sub_id": "0x81", "register": 2, "error": 9, "count": 0}]})"),
     "receivers[0].faults.registers[0].count: 0 would fail nothing"},
    {one_receiver(R"(, "faults": {"skip_repeat_slots": [6]})"),
     "receivers[0].faults.skip_repeat_slots[0]: out of range 0..5: 6"},
    {one_receiver(R"(, "faults": {"silent": 1})"), "receivers[0].faults.silent: expected true"},
    {one_receiver(R"(, "firmware": [{"entity": 1, "extra": [1, 2]}])"),
     "receivers[0].firmware[0].extra: expected a list of 5 bytes"},
    {R"({"devices": [{"path": "sim:x"}]})", "devices[0].device: missing"},
    {R"({"receivers": [{"kind": "halcyn", "product_id": 1, "path": "sim:a"}], "devices": [{"path": "sim:a", "device": )" +
         k_minimal_device + "}]}",
     "devices[0].path: path \"sim:a\" used twice"},
    {std::string(40, '[') + std::string(40, ']'), "nested deeper than 32 levels"},
    // Unsigned numbers beyond every range, which a signed reading would wrap to -1.
    {one_receiver(
         R"(, "faults": {"registers": [{"sub_id": "0x81", "register": 2, "error": 9, "count": 18446744073709551615}]})"),
     "receivers[0].faults.registers[0].count: out of range -1..1000000: 18446744073709551615"},
    {one_receiver(
         R"(, "faults": {"registers": [{"sub_id": "0x81", "register": 2, "error": 9, "count": "0xFFFFFFFFFFFFFFFF"}]})"),
     "receivers[0].faults.registers[0].count: out of range -1..1000000: 0xFFFFFFFFFFFFFFFF"},
    {one_receiver(
         R"(, "faults": {"registers": [{"sub_id": "0x81", "register": 2, "error": 9, "count": 1000001}]})"),
     "receivers[0].faults.registers[0].count: out of range -1..1000000: 1000001"},
    {R"({"receivers": [{"kind": "halcyn", "product_id": 18446744073709551615}]})",
     "receivers[0].product_id: out of range 0..65535: 18446744073709551615"},
    {one_receiver(R"(, "seed": 18446744073709551615)"),
     "receivers[0].seed: out of range 0..4294967295: 18446744073709551615"},
    {one_paired(R"(, "unit_id": 4294967296)"),
     "receivers[0].paired[0].unit_id: out of range 0..4294967295: 4294967296"},
    {one_receiver(R"(, "notification_index": 256)"),
     "receivers[0].notification_index: out of range 0..255: 256"},
    {one_receiver(R"(, "notification_index": -1)"),
     "receivers[0].notification_index: out of range 0..255: -1"},
    // Battery steps: each names its wait and at least one field of a feature the device has.
    {paired_steps("[]"), "receivers[0].paired[0].battery_steps: expected an object"},
    {paired_steps(R"({"repeat": true})"), "receivers[0].paired[0].battery_steps.steps: no steps"},
    {paired_steps(R"({"steps": {}})"),
     "receivers[0].paired[0].battery_steps.steps: expected a list"},
    {paired_steps(R"({"steps": [], "every": 5})"),
     "receivers[0].paired[0].battery_steps.every: unknown field"},
    {paired_steps(R"({"repeat": 1, "steps": [{"after_ms": 1, "level": 5}]})"),
     "receivers[0].paired[0].battery_steps.repeat: expected true or false"},
    {paired_steps(R"({"steps": [7]})"),
     "receivers[0].paired[0].battery_steps.steps[0]: expected an object"},
    {paired_steps(R"({"steps": [{"level": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].after_ms: missing"},
    {paired_steps(R"({"steps": [{"after_ms": 0, "level": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].after_ms: out of range 1..3600000: 0"},
    {paired_steps(R"({"steps": [{"after_ms": 3600001, "level": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].after_ms: out of range 1..3600000: 3600001"},
    {paired_steps(R"({"steps": [{"after_ms": "soon", "level": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].after_ms: not a number: \"soon\""},
    {paired_steps(R"({"steps": [{"after_ms": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0]: a step changes nothing"},
    {paired_steps(R"({"steps": [{"after_ms": 5, "level": 256}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].level: out of range 0..255: 256"},
    {paired_steps(R"({"steps": [{"after_ms": 5, "charging": -1}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].charging: out of range 0..255: -1"},
    {paired_steps(R"({"steps": [{"after_ms": 5, "level": 5}, {"after_ms": 5, "charge": 1}]})"),
     "receivers[0].paired[0].battery_steps.steps[1].charge: unknown field"},
    {paired_steps(step_list(257)),
     "receivers[0].paired[0].battery_steps.steps: 257 steps, at most 256"},
    {one_paired(R"(, "battery_steps": {"steps": [{"after_ms": 5, "level": 5}]})"),
     "receivers[0].paired[0].battery_steps.steps[0].level: the device's table has no feature "
     "0x1000"},
    {one_nearby(R"(, "battery_steps": {"steps": [{"after_ms": 5, "state_of_charge": 5}]})"),
     "receivers[0].nearby[0].battery_steps.steps[0].state_of_charge: the device's table has no "
     "feature 0x1004"},
    {R"({"devices": [{"device": )" + k_minimal_device +
         R"(, "battery_steps": {"steps": [{"after_ms": 5, "external_power": 1}]}}]})",
     "devices[0].battery_steps.steps[0].external_power: the device's table has no feature 0x1004"},
    // Each receiver and device runs threads of its own.
    {many("receivers", 17), "scenario (text): receivers: 17 receivers, at most 16"},
    {many("devices", 33), "scenario (text): devices: 33 devices, at most 32"},
};

// One test walks the whole table. Failures inside the loop are not fatal, so one run reports every
// row that is accepted or refused with the wrong words.
TEST(ScenarioFile, MalformedFilesAreRefusedNamingTheField) {
    for (const malformed_case& c : k_malformed) {
        // Adds the row's text to any failure reported in this round; without it the output would
        // not tell which of the rows failed.
        SCOPED_TRACE(c.text);
        try {
            (void)parse_scenario(c.text);
            // Reached only if parse_scenario returned. Just scenario_error is caught below, so an
            // exception of another type leaves the loop and the remaining rows go unchecked.
            ADD_FAILURE() << "accepted";
        } catch (const scenario_error& e) {
            // The words may stand anywhere in the message. A row can therefore give the field's
            // path without the leading "scenario (text): ", or cut the reason short.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The accepting side of the range rows in k_malformed: there a count of 1000001 is refused and
// here 1000000 is taken, and a seed of 4294967295, the largest 32-bit value, must survive without
// turning negative or being cut.
TEST(ScenarioFile, NumbersAtTheEndsOfTheirRangesAreTaken) {
    const scenario s = parse_scenario(
        one_receiver(R"(, "seed": 4294967295, "faults": {"registers": [)"
                     R"({"sub_id": "0x81", "register": 2, "error": 9, "count": -1},)"
                     R"({"sub_id": "0x81", "register": 3, "error": 9, "count": 1000000}]})"));
    const receiver_description& d = s.receivers.at(0).description;
    EXPECT_EQ(d.seed, 4294967295u);
    // Fatal on purpose: the next two lines index the list and would read past its end if an entry
    // were missing.
    ASSERT_EQ(d.faults.registers.size(), 2u);
    EXPECT_EQ(d.faults.registers[0].count, -1);
    EXPECT_EQ(d.faults.registers[1].count, 1000000);
}

// The fields a step names, and only those, are taken; the limits of a step's wait and of the
// list are taken as written; the same field holds on a paired, a nearby and a cabled device.
TEST(ScenarioFile, BatteryStepsAreReadForEveryKindOfDevice) {
    // The two steps split the fields between them: the first names level and status, the second
    // the other five. A reader that filled in unnamed fields, or carried them over from the step
    // before, would be caught by the checks on absence below.
    const std::string steps =
        R"({"repeat": true, "steps": [{"after_ms": 1, "level": 40, "status": 1},)"
        R"( {"after_ms": 3600000, "state_of_charge": "0x19", "level_bits": 2, "charging": 1,)"
        R"( "external_power": 1, "next_level": 0}]})";
    // The same step text is pasted into three places, each time beside the device rather than
    // inside it.
    const scenario s = parse_scenario(
        R"({"receivers": [{"kind": "halcyn", "product_id": 1, "paired": [{"slot": 0, "device": )" +
        k_battery_device + R"(, "battery_steps": )" + steps +
        R"(}], "nearby": [{"address": "01:02:03:04:05:06", "device": )" + k_battery_device +
        R"(, "battery_steps": )" + steps + R"(}]}], "devices": [{"device": )" + k_battery_device +
        R"(, "battery_steps": )" + steps + "}]}");
    // The pointers lead into `s`, which outlives the loop. Steps written beside a paired or nearby
    // device are looked up in that device's description, the same place where a cabled device
    // holds them. Using at() turns a missing entry into an exception instead of a read past the
    // end.
    for (const battery_timeline* t :
         {&s.receivers.at(0).description.paired.at(0).device.battery_steps,
          &s.receivers.at(0).description.nearby.at(0).device.battery_steps,
          &s.devices.at(0).description.battery_steps}) {
        EXPECT_TRUE(t->repeat);
        ASSERT_EQ(t->steps.size(), 2u);
        const battery_step& a = t->steps[0];
        EXPECT_EQ(a.after, std::chrono::milliseconds(1));
        EXPECT_EQ(a.level, std::optional<std::uint8_t>(40));
        EXPECT_EQ(a.status, std::optional<std::uint8_t>(1));
        // The fields are optionals, so this asks whether they were set, not whether they are zero.
        EXPECT_FALSE(a.next_level || a.state_of_charge || a.level_bits || a.charging ||
                     a.external_power);
        const battery_step& b = t->steps[1];
        // 3600000 ms is exactly one hour, the longest wait allowed; chrono compares the two units
        // without rounding.
        EXPECT_EQ(b.after, std::chrono::hours(1));
        // Given as the text "0x19", which is 1 * 16 + 9 = 25, so hexadecimal text works for step
        // fields as plain numbers do.
        EXPECT_EQ(b.state_of_charge, std::optional<std::uint8_t>(25));
        EXPECT_EQ(b.level_bits, std::optional<std::uint8_t>(2));
        EXPECT_EQ(b.charging, std::optional<std::uint8_t>(1));
        EXPECT_EQ(b.external_power, std::optional<std::uint8_t>(1));
        // A named zero has to arrive as a set value. Comparing with an optional holding 0 fails
        // for an empty one, so a reader that takes zero for "not given" is caught.
        EXPECT_EQ(b.next_level, std::optional<std::uint8_t>(0));
        EXPECT_FALSE(b.level || b.status);
    }
    // 256 steps is the most a list may hold; the table refuses 257.
    EXPECT_EQ(parse_scenario(paired_steps(step_list(256)))
                  .receivers.at(0)
                  .description.paired.at(0)
                  .device.battery_steps.steps.size(),
              256u);
    // step_list writes no "repeat", so this pins the value without it: a timeline runs once unless
    // the scenario asks for more.
    EXPECT_FALSE(parse_scenario(paired_steps(step_list(1)))
                     .receivers.at(0)
                     .description.paired.at(0)
                     .device.battery_steps.repeat);
}

// The accepting side of the last two rows of k_malformed, which refuse 17 receivers and 33
// devices.
TEST(ScenarioFile, TheMostReceiversAndDevicesAreTaken) {
    EXPECT_EQ(parse_scenario(many("receivers", 16)).receivers.size(), 16u);
    EXPECT_EQ(parse_scenario(many("devices", 32)).devices.size(), 32u);
}

// The second check uses an explicit zero, so that a given 0x00 is kept and not mistaken for a
// missing field and replaced by 0xFF.
TEST(ScenarioFile, TheNotificationIndexIsTheReceiversOwnUnlessGiven) {
    EXPECT_EQ(parse_scenario(one_receiver("")).receivers.at(0).description.notification_index,
              0xFF);
    EXPECT_EQ(parse_scenario(one_receiver(R"(, "notification_index": "0x00")"))
                  .receivers.at(0)
                  .description.notification_index,
              0x00);
}

// Pins the contents of the default scenario by position, so reordering its receivers or nearby
// devices breaks this test even if nothing else changes. The size checks are fatal because the
// lines after them index the lists.
TEST(ScenarioFile, TheDefaultHasAHalcynAndAVarrowReceiver) {
    const scenario s = default_scenario();
    ASSERT_EQ(s.receivers.size(), 2u);
    EXPECT_TRUE(s.devices.empty());
    const auto& halcyn = s.receivers[0];
    EXPECT_EQ(halcyn.path, "sim:halcyn0");
    EXPECT_EQ(halcyn.description.kind, receiver_kind::halcyn);
    ASSERT_EQ(halcyn.description.paired.size(), 1u);
    EXPECT_EQ(halcyn.description.paired[0].device.name, "Ombrisk Glide Mouse M7");
    ASSERT_EQ(halcyn.description.nearby.size(), 2u);
    EXPECT_EQ(address_text(halcyn.description.nearby[0].address), "c2:4e:11:80:3a:01");
    EXPECT_EQ(halcyn.description.nearby[0].device.name, "Ombrisk Wave Keys K5");
    EXPECT_EQ(halcyn.description.nearby[0].pairing.entropy_length, 20) << "passkey default";
    // A mouse that pairs with two buttons.
    const auto& pebble = halcyn.description.nearby[1];
    EXPECT_EQ(pebble.device.name, "Ombrisk Pebble Mouse M3");
    EXPECT_EQ(pebble.pairing.auth_flags, 0x02);
    EXPECT_EQ(pebble.pairing.entropy_length, 10) << "two-button default";
    EXPECT_EQ(pebble.device.friendly_name.name, "Pebble");
    // The unique identifier is hexadecimal text, as the host reads a real one.
    const std::string unique_id(halcyn.description.unique_id.begin(),
                                halcyn.description.unique_id.end());
    // The identifier is held as characters, not as the bytes they spell: "5A" takes two bytes,
    // 0x35 and 0x41, instead of the single byte 0x5A. The whole text therefore takes 16 bytes.
    EXPECT_EQ(unique_id, "5A17C0DE1A2B3C4D");
    const auto& varrow = s.receivers[1];
    EXPECT_EQ(varrow.description.kind, receiver_kind::varrow);
    ASSERT_EQ(varrow.description.paired.size(), 1u);
    EXPECT_EQ(varrow.description.paired[0].device.name, "Ombrisk Desk Keys K2");
    ASSERT_EQ(varrow.description.nearby.size(), 1u);
    EXPECT_EQ(varrow.description.nearby[0].device.name, "Ombrisk Trail Mouse M5");
    EXPECT_EQ(varrow.description.nearby[0].pairing.device_type, 2);
    // The mouse's battery drains and charges, round after round, a step at least once a
    // minute, down to an empty battery and up to a complete charge.
    const battery_timeline& battery = halcyn.description.paired[0].device.battery_steps;
    EXPECT_TRUE(battery.repeat);
    ASSERT_FALSE(battery.steps.empty());
    // Each flag records that some step reached the state; the three are normally met by different
    // steps, so they are gathered over the whole timeline and checked after the loop.
    bool empty = false, charging = false, complete = false;
    for (const battery_step& step : battery.steps) {
        EXPECT_LE(step.after, std::chrono::minutes(1));
        // Must come before the lines below, which dereference these four optionals; reading an
        // empty one is undefined behaviour. It also requires each default step to name all four
        // fields, though a scenario file may name fewer.
        ASSERT_TRUE(step.state_of_charge && step.charging && step.level && step.status);
        EXPECT_EQ(*step.state_of_charge, *step.level) << "both features tell the same level";
        // A level of 10 or less is enough to count as empty. For the other two flags both features
        // have to agree within one step: charging and status both 1, or both 3.
        empty |= *step.state_of_charge <= 10;
        charging |= *step.charging == 1 && *step.status == 1;
        complete |= *step.charging == 3 && *step.status == 3;
    }
    EXPECT_TRUE(empty && charging && complete);
    // The right side is the level the device starts with, before any step is applied. It is
    // wrapped in an optional to match the step's own type.
    EXPECT_NE(
        battery.steps.front().state_of_charge,
        std::optional<std::uint8_t>(halcyn.description.paired[0].device.battery.state_of_charge))
        << "the first step changes the level";
    // The computer's own Bluetooth, on.
    ASSERT_EQ(s.bluetooth_radios.size(), 1u);
    EXPECT_EQ(s.bluetooth_radios[0].path, "sim/hci0");
    EXPECT_EQ(s.bluetooth_radios[0].address, 0x5CF3700A1B2Cu);
    EXPECT_TRUE(s.bluetooth_radios[0].powered);
}

// The HID layer only takes receivers the deployment names; a default receiver it does not know
// would leave the program with nothing to show.
TEST(ScenarioFile, TheDefaultReceiversAreOnesTheDeploymentNames) {
    using deployment = ombi::platform::deployment_config;
    // Translates the simulator's receiver kind into the deployment's separate enumeration. The
    // switch has no default, so compilers that check enumerations can warn when a new kind is
    // added without a mapping.
    const auto kind_of = [](receiver_kind k) {
        switch (k) {
        case receiver_kind::halcyn: return deployment::receiver_kind::halcyn;
        case receiver_kind::varrow: return deployment::receiver_kind::varrow;
        case receiver_kind::varrow_ready: return deployment::receiver_kind::varrow_ready;
        }
        // Reached only by a value outside the enumerators; it gives the lambda a result on every
        // path.
        return deployment::receiver_kind::varrow;
    };
    const deployment::hardware_ids ids = deployment::simulated_hardware();
    // The loop binds directly to a member of the returned scenario, which keeps a temporary alive
    // until the loop ends. Going through a further function call on it would not do so before
    // C++23.
    for (const auto& r : default_scenario().receivers) {
        SCOPED_TRACE(r.path);
        const deployment::receiver_model model{static_cast<std::uint16_t>(r.description.product_id),
                                               kind_of(r.description.kind),
                                               r.description.slot_count};
        // The model is looked up as a whole, made of product id, kind and slot count, so changing
        // one of these in the default scenario may call for the same change in the deployment's
        // list.
        EXPECT_NE(std::find(ids.receivers.begin(), ids.receivers.end(), model), ids.receivers.end())
            << "product id " << r.description.product_id;
    }
}

// Goes one step beyond parsing: the scenario is handed to a simulation, its endpoints are found by
// path, and one request is sent through to show that a receiver really answers.
TEST(ScenarioFile, ASimulationOfTheDefaultAnswersOnItsEndpoints) {
    simulation sim(default_scenario());
    ASSERT_EQ(sim.endpoints().size(), 2u);
    EXPECT_EQ(sim.find("sim:varrow0")->collections(), vexil_collections());
    auto halcyn = sim.receiver("sim:halcyn0");
    ASSERT_NE(halcyn, nullptr);
    ombi::sim::testing::collector host;
    // The collector has to be attached before the write, or the answer could arrive with nobody
    // there to take it.
    host.attach(*halcyn);
    halcyn->write(ombi::sim::testing::bytes("10 ff 81 02 00 00 00"));
    // The answer repeats the first five bytes of the request and fills in the last two, here 01
    // 05.
    EXPECT_EQ(host.take_one(), ombi::sim::testing::bytes("10 ff 81 02 00 01 05"));
    // `host` is declared after `sim` and `halcyn` and so is destroyed before them. Detaching it
    // first keeps the receiver from delivering to a collector that no longer exists.
    halcyn->set_input_sink(nullptr);
    EXPECT_EQ(sim.device("sim:halcyn0"), nullptr) << "a receiver is not a plain device";
}

// Gives each test that needs real files a folder to write them in. GoogleTest builds a new fixture
// for every test, so each one writes all the files it reads.
class scenario_files : public ::testing::Test {
protected:
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a test loads it. An existing file is replaced. The folder must
    // already exist: a stream that cannot open reports nothing here, and the file is simply
    // absent.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(root.temp() / name) << text;
    }
    ombi::testing::test_root root;
};

// One device file is used by a cabled and by a nearby device. Its bare name is found beside
// setup.json, whereas the same kind of name in plain text is refused in k_malformed, as text has
// no folder.
TEST_F(scenario_files, DeviceFilesAreReadBesideTheScenario) {
    write("pad.json", k_minimal_device);
    write("setup.json",
          R"({"devices": [{"path": "sim:pad", "device": "pad.json"}],
              "receivers": [{"kind": "halcyn", "product_id": 1,
                             "nearby": [{"address": "aa:bb:cc:dd:ee:ff", "device": "pad.json"}]}]})");
    const scenario s = load_scenario(root.temp() / "setup.json");
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.devices[0].description.name, "D");
    // The file gives this receiver no path, so the expected one is filled in while loading.
    EXPECT_EQ(s.receivers[0].path, "sim:halcyn0");
    EXPECT_EQ(s.receivers[0].description.nearby[0].device.product_id, 1);
}

// pad.json really exists one folder up, so the first three names are refused for where they lead
// and not because nothing is there. They try a plain step up, a step up hidden behind a subfolder,
// where a/../../pad.json from inner comes out at the same file, and an absolute path. The last
// name stays inside the folder but has no file.
TEST_F(scenario_files, DeviceFilesOutsideTheScenariosFolderAreRefused) {
    std::filesystem::create_directories(root.temp() / "inner");
    write("pad.json", k_minimal_device);
    for (const std::string& name :
         {std::string("../pad.json"), std::string("a/../../pad.json"),
          (root.temp() / "pad.json").string(), std::string("missing.json")}) {
        SCOPED_TRACE(name);
        // Overwritten in each round, so a single setup.json carries one name at a time.
        write("inner/setup.json", R"({"devices": [{"device": ")" + name + R"("}]})");
        try {
            (void)load_scenario(root.temp() / "inner" / "setup.json");
            ADD_FAILURE() << "accepted";
        } catch (const scenario_error& e) {
            // Only the field's path is compared, because the reasons differ between a name that
            // leads outside and a file that is absent.
            EXPECT_NE(std::string(e.what()).find("devices[0].device: "), std::string::npos)
                << e.what();
        }
    }
}

TEST_F(scenario_files, TheEnvironmentNamesTheFileOrLeavesTheDefault) {
    write("one.json", R"({"devices": [{"path": "sim:only", "device": )" + k_minimal_device + "}]}");
    root.set_env("OMBI_SIM_SCENARIO", (root.temp() / "one.json").string());
    EXPECT_EQ(scenario_from_environment().devices.at(0).path, "sim:only");
    root.set_env("OMBI_SIM_SCENARIO", "");
    // Two receivers mark the default scenario; one.json lists none, so the file read before cannot
    // pass for it.
    EXPECT_EQ(scenario_from_environment().receivers.size(), 2u);
}

// The refusal has to show twice: as an exception to the caller, and as a log line on the "sim"
// channel naming the file.
TEST_F(scenario_files, AnUnreadableFileNamedByTheEnvironmentIsRefusedAndLogged) {
    // Set up before the call, so that the line written during the failed load is captured.
    ombi::testing::log_capture log;
    root.set_env("OMBI_SIM_SCENARIO", (root.temp() / "absent.json").string());
    EXPECT_THROW(scenario_from_environment(), scenario_error);
    bool logged = false;
    for (const auto& l : log.lines())
        logged |= l.channel == "sim" && l.message.find("absent.json") != std::string::npos;
    // One matching line is enough; other lines in the log, before or after it, do not matter.
    EXPECT_TRUE(logged);
}

} // namespace
