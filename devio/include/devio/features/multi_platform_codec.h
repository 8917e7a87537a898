#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x4531: the feature's counts, raw platform descriptors, a host's
// platform record, and the platform change notification. Each decoder is empty when the
// payload is shorter than its layout; bytes beyond it are ignored.

namespace devio::multi_platform {

constexpr std::uint16_t featureId = 0x4531;
constexpr Byte functionGetFeatureInfos = 0;
constexpr Byte functionGetPlatformDescriptor = 1;
constexpr Byte functionGetHostPlatform = 2;
constexpr Byte functionSetHostPlatform = 3;
// The shortest descriptor answer taken; all its bytes are the descriptor.
constexpr std::size_t descriptorLength = 16;

struct FeatureInfos {
    std::uint16_t capabilityMask; // as the device sent it; the interface reads it signed
    std::uint8_t numPlatforms;
    std::uint8_t numPlatformDescr;
    std::uint8_t numHosts;
    std::uint8_t currentHost;
    std::uint8_t currentHostPlatform;
};
std::optional<FeatureInfos> decodeFeatureInfos(const Bytes& payload);

// The whole payload, when it holds at least descriptorLength bytes.
std::optional<Bytes> decodeDescriptor(const Bytes& payload);

struct HostPlatform {
    std::uint8_t hostIndex;
    std::uint8_t status;
    std::uint8_t platform;
    std::uint8_t platformSource;
    std::uint8_t autoplatform;
    std::uint8_t autoDescr;
};
std::optional<HostPlatform> decodeHostPlatform(const Bytes& payload);

// The notification's three bytes.
struct PlatformChange {
    std::uint8_t value0;
    std::uint8_t value1;
    std::uint8_t value2;
};
std::optional<PlatformChange> decodePlatformChange(const Bytes& payload);

// The readers send the low byte of their index, as the device has always been asked.
Bytes indexParams(std::uint16_t index);
// Empty when the host index does not fit the request's byte; the platform goes out as its
// low byte.
std::optional<Bytes> setHostPlatformParams(std::uint16_t hostIndex, std::uint16_t platform);

} // namespace devio::multi_platform
