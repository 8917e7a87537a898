#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1500: two capability bytes, a force-pairing command whose bytes the
// caller composes, and a time-out notification that carries nothing we read.

namespace devio::force_pairing {

constexpr std::uint16_t featureId = 0x1500;
constexpr Byte functionGetCapabilities = 0;
constexpr Byte functionSetForcePairing = 1;
constexpr int eventForcePairingTimeout = 0;

struct Capabilities {
    std::int32_t capabilityByte0;
    std::int32_t capabilityByte1;
};
constexpr std::size_t capabilitiesLength = 2;

// Empty when the payload is shorter than capabilitiesLength.
std::optional<Capabilities> decodeCapabilities(const Bytes& payload);
bool isTimeoutEvent(int event);

} // namespace devio::force_pairing
