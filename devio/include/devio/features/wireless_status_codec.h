#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The notification of feature 0x1D4B: a wireless link came back, and whether the host must
// configure the device again. Every event number carries the same three flag bytes.

namespace devio::wireless_status {

constexpr std::uint16_t featureId = 0x1D4B;

struct WirelessStatus {
    bool reconnect;
    bool configNeeded;
    bool powerswitch;
};
constexpr std::size_t wirelessStatusLength = 3;

// A flag is set only by the byte value 1; 2 or 0xFF read as false. Empty when the payload is
// shorter than three bytes; bytes after the third are ignored.
std::optional<WirelessStatus> decodeWirelessStatus(const Bytes& payload);

} // namespace devio::wireless_status
