// A scenario file the simulator did not write. It is read or refused with scenario_error,
// nothing else; and what it accepts, the receiver model takes as it is (the model trusts the
// parser's checks and refuses a description that does not fit with an exception).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/sim/scenario.h>
#include <ombi/sim/simulated_receiver.h>

namespace {

// What a device's accepted battery steps must be: at most 256, each waiting a millisecond to
// an hour and naming at least one field, of a feature the device's table holds.
void check_battery_steps(const ombi::sim::device_description& d) {
    const auto& steps = d.battery_steps.steps;
    OMBI_FUZZ_CHECK(steps.size() <= 256, "more battery steps than allowed");
    for (const auto& s : steps) {
        OMBI_FUZZ_CHECK(s.after >= std::chrono::milliseconds(1) && s.after <= std::chrono::hours(1),
                        "a battery step's wait out of range");
        const bool level_status = s.level || s.next_level || s.status;
        const bool unified = s.state_of_charge || s.level_bits || s.charging || s.external_power;
        OMBI_FUZZ_CHECK(level_status || unified, "a battery step that changes nothing");
        OMBI_FUZZ_CHECK(!level_status || d.feature_with_id(0x1000),
                        "a battery step for a missing feature 0x1000");
        OMBI_FUZZ_CHECK(!unified || d.feature_with_id(0x1004),
                        "a battery step for a missing feature 0x1004");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ombi::sim::scenario s;
    try {
        s = ombi::sim::parse_scenario(text);
    } catch (const ombi::sim::scenario_error&) {
        return 0;
    }
    std::set<std::string> paths;
    for (const auto& r : s.receivers) {
        OMBI_FUZZ_CHECK(paths.insert(r.path).second, "a path accepted twice: " + r.path);
        const auto& d = r.description;
        OMBI_FUZZ_CHECK(d.slot_count >= 1 && d.slot_count <= 7, "slot count out of range");
        for (const auto& n : d.nearby) {
            OMBI_FUZZ_CHECK(n.name.size() <= 41, "an advertised name too long");
            check_battery_steps(n.device);
        }
        for (const auto& p : d.paired)
            check_battery_steps(p.device);
        try {
            ombi::sim::simulated_receiver receiver(d, r.path);
        } catch (const std::invalid_argument& e) {
            OMBI_FUZZ_CHECK(false,
                            std::string("the model refused what the parser took: ") + e.what());
        }
    }
    for (const auto& d : s.devices) {
        OMBI_FUZZ_CHECK(paths.insert(d.path).second, "a path accepted twice: " + d.path);
        check_battery_steps(d.description);
    }
    OMBI_FUZZ_CHECK(s.bluetooth_radios.size() <= 4, "more radios than allowed");
    std::set<std::uint64_t> addresses;
    for (const auto& r : s.bluetooth_radios) {
        OMBI_FUZZ_CHECK(paths.insert(r.path).second, "a path accepted twice: " + r.path);
        OMBI_FUZZ_CHECK(addresses.insert(r.address).second, "a radio address accepted twice");
        OMBI_FUZZ_CHECK(r.address <= 0xFFFFFFFFFFFFull, "a radio address beyond 48 bits");
        OMBI_FUZZ_CHECK(r.name.size() <= 248, "a radio name too long");
    }
    return 0;
}
