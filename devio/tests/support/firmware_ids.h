#pragma once

#include <cstdint>
#include <string>

namespace devio::testing {

// The mouse of the cache and firmware tests: its product id, the unit id its firmware reports and
// the firmware text its cache entries are keyed by.
inline constexpr unsigned k_pid = 0x6A82;
inline constexpr std::uint32_t k_unit = 0x1A2B3C4D;
inline const std::string k_fw = "0MPM120500491A2B3C4D";

} // namespace devio::testing
