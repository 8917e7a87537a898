// A scenario file the simulator did not write. It is read or refused with scenario_error,
// nothing else; and what it accepts, the receiver model takes as it is (the model trusts the
// parser's checks and refuses a description that does not fit with an exception).
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/sim/scenario.h>
#include <ombi/sim/simulated_receiver.h>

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
        for (const auto& n : d.nearby)
            OMBI_FUZZ_CHECK(n.name.size() <= 41, "an advertised name too long");
        try {
            ombi::sim::simulated_receiver receiver(d, r.path);
        } catch (const std::invalid_argument& e) {
            OMBI_FUZZ_CHECK(false,
                            std::string("the model refused what the parser took: ") + e.what());
        }
    }
    for (const auto& d : s.devices)
        OMBI_FUZZ_CHECK(paths.insert(d.path).second, "a path accepted twice: " + d.path);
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
