#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1004: a battery as state of charge, a coarse level, a charging status
// and an external power status.
//
// The status answer and the status event carry the same bytes but are read differently, and
// both readings are what callers rely on: the answer passes the charging and power bytes whole
// and knows no level when none of bits 0-3 of the level byte is set; the event keeps the low
// three bits of those bytes and takes a level byte without bits 0-2 as level 3.

namespace devio::unified_battery {

constexpr std::uint16_t featureId = 0x1004;
constexpr Byte functionGetCapabilities = 0;
constexpr Byte functionGetStatus = 1;
constexpr Byte functionShowBatteryStatus = 2;
constexpr int eventBatteryStatus = 0;

struct Capabilities {
    Byte capabilityByte0;
    Byte capabilityByte1;
};
constexpr std::size_t capabilitiesLength = 2;

struct Status {
    std::uint32_t stateOfCharge;
    std::optional<std::uint32_t> level; // empty: none of bits 0-3 set
    std::uint32_t chargingStatus;
    std::optional<std::uint32_t> externalPowerStatus; // empty: the answer ends before it
};
constexpr std::size_t statusLength = 3;

struct StatusEvent {
    std::uint32_t stateOfCharge;
    std::uint32_t level;
    std::uint32_t chargingStatus;
    std::uint32_t externalPowerStatus;
};
constexpr std::size_t statusEventLength = 4;

// Empty when the payload is shorter than its layout.
std::optional<Capabilities> decodeCapabilities(const Bytes& payload);
std::optional<Status> decodeStatus(const Bytes& payload);
// Empty as well for an event number other than 0.
std::optional<StatusEvent> decodeStatusEvent(int event, const Bytes& payload);

} // namespace devio::unified_battery
