#pragma once

#include <cstdint>

namespace devio {

// What a receiver knows of the device paired in one of its slots.
struct PairingInfo {
    std::int32_t device_type = 0;
    std::int32_t info_byte = 0;
    std::int32_t pid = 0;
};

namespace HalcynPairing {

// What a Halcyn receiver knows of the device paired in one of its slots.
struct Info {
    std::uint8_t auth_flags = 0; // bit 0 passkey, bit 1 two buttons, bit 7 preparing
    std::int32_t device_type = 0;
    std::int32_t pid = 0;
    std::int32_t entropy_length = 0;
    bool in_recovery = false;
    std::uint32_t unit_id = 0; // the device's unit id, bytes as the receiver sent them
    std::int32_t extra1 = 0;
    std::int32_t extra2 = 0;
};

} // namespace HalcynPairing

} // namespace devio
