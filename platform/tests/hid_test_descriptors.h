#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Report descriptors of the shapes the maker's hardware shows, written item by item, for the
// HID tests.

namespace ombi::platform::hid::test {

using bytes = std::vector<std::uint8_t>;

inline bytes join(std::initializer_list<bytes> parts) {
    bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One vendor collection with one input and one output report of `data_bytes` bytes after the
// report id (or no id when `report_id` is 0).
inline bytes vendor_collection(std::uint16_t page, std::uint16_t usage, std::uint8_t report_id,
                               std::uint8_t data_bytes) {
    bytes d = {0x06, static_cast<std::uint8_t>(page & 0xFF), static_cast<std::uint8_t>(page >> 8)};
    if (usage > 0xFF)
        d.insert(d.end(), {0x0A, static_cast<std::uint8_t>(usage & 0xFF),
                           static_cast<std::uint8_t>(usage >> 8)});
    else
        d.insert(d.end(), {0x09, static_cast<std::uint8_t>(usage)});
    d.insert(d.end(), {0xA1, 0x01}); // Collection (Application)
    if (report_id != 0)
        d.insert(d.end(), {0x85, report_id});
    d.insert(d.end(), {0x75, 0x08, 0x95, data_bytes, 0x15, 0x00, 0x26, 0xFF, 0x00});
    d.insert(d.end(), {0x09, static_cast<std::uint8_t>(usage & 0xFF), 0x81, 0x00}); // Input
    d.insert(d.end(), {0x09, static_cast<std::uint8_t>(usage & 0xFF), 0x91, 0x00}); // Output
    d.push_back(0xC0);
    return d;
}

// A receiver: short reports (id 0x10, 7 bytes) in usage 1, long ones (0x11, 20 bytes) in
// usage 2, both on page 0xFF00, on one node.
inline bytes receiver_descriptor() {
    return join(
        {vendor_collection(0xFF00, 0x0001, 0x10, 6), vendor_collection(0xFF00, 0x0002, 0x11, 19)});
}

// A keyboard-like collection on a standard page, without report ids.
inline bytes keyboard_descriptor() {
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
            0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
            0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0xC0};
}

} // namespace ombi::platform::hid::test
