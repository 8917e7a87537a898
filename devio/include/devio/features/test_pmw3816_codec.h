#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x9001, the PMW3816 sensor test: its selector reads and writes, its
// commands, and its tracking and frame-capture notifications.

namespace devio::test_pmw3816 {

constexpr std::uint16_t featureId = 0x9001;
constexpr Byte functionGetValue = 0;
constexpr Byte functionSetValue = 1;
constexpr Byte functionCommand2 = 2;
constexpr Byte functionCommand3 = 3;
constexpr Byte functionSetWord = 4;
constexpr Byte functionCommand5 = 5;
constexpr Byte functionCommand6 = 6;
constexpr int eventTracking = 0;
constexpr int eventFrameCapture = 1;
constexpr std::size_t eventLength = 16;
// The byte of a tracking report that must be 0.
constexpr std::size_t trackingMarkerOffset = 12;

// Byte 0 of the answer to function 0; empty for an empty answer.
std::optional<std::uint8_t> decodeValue(const Bytes& payload);
// Function 4 sends the value high byte first.
Bytes setWordParams(std::uint16_t value);

struct TrackingReport {
    std::uint16_t word0 = 0; // bytes 0-1, low byte first
    std::uint16_t word2 = 0; // bytes 2-3, low byte first
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
    std::uint8_t byte6 = 0;
    std::uint8_t byte7 = 0;
    std::uint16_t word8 = 0; // high byte first, as the rest
    std::uint16_t word10 = 0;
    std::uint8_t byte13 = 0;
    std::uint16_t word14 = 0;
};

// Why a tracking report is refused, if it is.
enum class TrackingFault { none, tooShort, markerSet };
TrackingFault trackingFault(const Bytes& payload);
// Notification 0; empty where trackingFault finds one.
std::optional<TrackingReport> decodeTracking(const Bytes& payload);
// Notification 1: the whole report, when it holds at least 16 bytes.
std::optional<Bytes> decodeFrameCapture(const Bytes& payload);

} // namespace devio::test_pmw3816
