#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devio/core/byte.h"

// The head that every Vexil report carries, in both directions:
//   0 report id, 1 device index, 2 feature index (or Vexil 1.0 sub-id, or an error marker),
//   3 function number (high nibble) and software id (low nibble), 4.. parameters.

namespace devio::vexil {

constexpr Byte short_report_id = 0x10;
constexpr Byte long_report_id = 0x11;
// Reassembled messages of the Brennic packet layer.
constexpr Byte brennic_report_id = 0x12;

constexpr std::size_t short_report_length = 7;
constexpr std::size_t long_report_length = 20;
constexpr std::size_t head_length = 4;

// The device the channel leads to (not one behind a receiver).
constexpr Byte device_index_self = 0xFF;

// Input reports are padded to this length before they are classified or matched.
constexpr std::size_t padded_input_length = 20;

constexpr Byte function_of(Byte functionAndSwid) {
    return static_cast<Byte>(functionAndSwid >> 4);
}
constexpr Byte swid_of(Byte functionAndSwid) {
    return static_cast<Byte>(functionAndSwid & 0x0F);
}
constexpr Byte function_and_swid(Byte function, Byte swid) {
    return static_cast<Byte>(((function & 0x0F) << 4) | (swid & 0x0F));
}

// A command with only the bytes it carries: short report id while the whole report fits in
// 7 bytes, long report id when it is longer.
std::vector<Byte> build_command(Byte deviceIndex, Byte featureIndex, Byte function, Byte swid,
                                const std::vector<Byte>& params = {});

// The report id that a command of `length` bytes carries.
constexpr Byte report_id_for_length(std::size_t length) {
    return length <= short_report_length ? short_report_id : long_report_id;
}

// An input report grown with zero bytes to at least 20 bytes; longer ones are kept whole.
std::vector<Byte> pad_input_report(std::vector<Byte> report);

// Byte i of a report, or 0 past its end: the way answers are compared.
inline Byte byte_or_zero(const std::vector<Byte>& report, std::size_t i) {
    return i < report.size() ? report[i] : 0;
}

} // namespace devio::vexil
