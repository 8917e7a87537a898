#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Our reading of a HID report descriptor: the top-level collections it declares and, for each,
// what the device library needs (usage page and usage, report ids and lengths per direction,
// capability counts). The descriptor comes from the device, so every item's length is checked
// before it is read and anything out of shape refuses the whole descriptor with a reason.

namespace ombi::platform::hid {

struct collection_layout {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    // Longest report of each kind in bytes, report id byte included (1 + data, also when the
    // descriptor uses no report ids); 0 when the collection has no report of that kind.
    std::uint16_t input_report_length = 0;
    std::uint16_t output_report_length = 0;
    std::uint16_t feature_report_length = 0;
    // Report ids of each kind, ascending; {0} for a kind the collection has when the
    // descriptor uses no report ids.
    std::vector<std::uint8_t> input_report_ids;
    std::vector<std::uint8_t> output_report_ids;
    std::vector<std::uint8_t> feature_report_ids;
    // One per data main item, or per usage of a main item that lists several usages one by
    // one; constant (padding) items count none.
    std::uint16_t input_capabilities = 0;
    std::uint16_t output_capabilities = 0;
    // Input report id -> its length in bytes, report id byte included.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> input_lengths;
};

struct descriptor_layout {
    bool uses_report_ids = false;
    std::vector<collection_layout> collections; // top-level ones, in descriptor order
};

struct descriptor_parse {
    bool ok = false;
    std::string error; // why it was refused
    descriptor_layout layout;
};

// The kernel's limit for a report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t max_descriptor_size = 4096;
// Longest report we accept, in bytes (report id byte included).
constexpr std::size_t max_report_length = 4096;

descriptor_parse parse_report_descriptor(const std::uint8_t* data, std::size_t size);
inline descriptor_parse parse_report_descriptor(const std::vector<std::uint8_t>& data) {
    return parse_report_descriptor(data.data(), data.size());
}

} // namespace ombi::platform::hid
