// A device description the simulator did not write. It is read or refused with
// description_error, nothing else; and what it accepts holds what the device model relies on:
// a feature table that runs from the root at index 0 without gaps, and names, serials and
// firmware entities within what their answers can carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/sim/device_description.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ombi::sim::device_description d;
    try {
        d = ombi::sim::parse_description(text);
    } catch (const ombi::sim::description_error&) {
        return 0;
    }
    OMBI_FUZZ_CHECK(!d.features.empty() && d.features.front().id == 0x0000,
                    "a table without the root first");
    for (std::size_t i = 0; i < d.features.size(); ++i) {
        OMBI_FUZZ_CHECK(d.features[i].index == i, "a gap in the feature indexes");
        OMBI_FUZZ_CHECK(d.feature_at(static_cast<std::uint8_t>(i)) == &d.features[i],
                        "feature_at misses an index");
    }
    OMBI_FUZZ_CHECK(d.name.size() <= 0xFF, "a name longer than its length byte");
    OMBI_FUZZ_CHECK(!d.firmware.serial || d.firmware.serial->size() == 12,
                    "a serial of the wrong size");
    OMBI_FUZZ_CHECK(d.firmware.entities.size() <= 0xFF, "more entities than a count byte holds");
    for (const auto& e : d.firmware.entities)
        OMBI_FUZZ_CHECK(e.prefix.size() == 3 && e.extra.size() == 7, "an entity of the wrong size");
    OMBI_FUZZ_CHECK(d.product_id >= 0 && d.product_id <= 0xFFFF, "a product id out of range");
    // The friendly name's lengths go out as bytes, and its reset copies the default in.
    const auto& f = d.friendly_name;
    OMBI_FUZZ_CHECK(f.name.size() <= f.max_length && f.default_name.size() <= f.max_length,
                    "a friendly name longer than its room");
    OMBI_FUZZ_CHECK(f.name.find('\0') == std::string::npos &&
                        f.default_name.find('\0') == std::string::npos,
                    "a friendly name with a zero byte inside");
    return 0;
}
