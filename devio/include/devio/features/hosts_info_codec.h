#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1815 (hosts information): the feature's mask and host count, each
// host's six information bytes, its name in chunks and its operating system. Decoders are
// empty when the payload is shorter than their layout; bytes beyond it are ignored.

namespace devio::hosts_info {

constexpr std::uint16_t featureId = 0x1815;
constexpr Byte functionGetFeatureInfos = 0;
constexpr Byte functionGetHostInfos = 1;
constexpr Byte functionGetHostBlock = 2;
constexpr Byte functionGetHostFriendlyNameChunk = 3;
constexpr Byte functionSetHostFriendlyNameChunk = 4;
constexpr Byte functionSendFunction5 = 5;
constexpr Byte functionSendFunction6 = 6;
constexpr Byte functionGetHostOSVersion = 7;
constexpr Byte functionSetHostOSVersion = 8;

// The names the object keeps: hosts 0 to 19.
constexpr int cachedNames = 20;
// The name bytes one write carries.
constexpr std::size_t chunkBytes = 14;
// A host block is a whole long payload.
constexpr std::size_t blockBytes = 16;

// A host index travels in one byte: one outside 0 to 255 has no byte.
std::optional<Byte> hostByte(std::int32_t host);

// Function 0: the mask (bytes 0-1, its bit 15 as the sign), the host count and current host.
struct FeatureInfos {
    std::int32_t capabilityMask;
    std::uint16_t rawMask;
    std::uint8_t nbHost;
    std::uint8_t currHost;
};
std::optional<FeatureInfos> decodeFeatureInfos(const Bytes& payload);

// Function 1: six bytes; byte 0 names the host the answer describes, byte 4 its name's length.
struct HostInfos {
    std::uint8_t currHost;
    std::uint8_t status;
    std::uint8_t infoByte2;
    std::uint8_t infoByte3;
    std::uint8_t nameLength;
    std::uint8_t infoByte5;
};
std::optional<HostInfos> decodeHostInfos(const Bytes& payload);

// Function 2: the whole payload, at least a long payload's 16 bytes.
std::optional<Bytes> decodeBlock(const Bytes& payload);

// Function 3: the name bytes after the two head bytes (possibly none); empty without the head.
std::optional<Bytes> decodeNameChunk(const Bytes& payload);

// Function 4: host, offset, then at most 14 name bytes, zero-filled to 16.
Bytes setNameChunkParams(Byte host, std::int32_t offset, const Bytes& chunk);

// Functions 7 and 8: host, type, major (one byte), minor and patch (two bytes each).
struct OSVersion {
    std::uint8_t hostIndex;
    std::uint8_t type;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
};
std::optional<OSVersion> decodeOSVersion(const Bytes& payload);
Bytes setOSVersionParams(Byte host, std::int32_t type, std::uint32_t major, std::uint32_t minor,
                         std::uint32_t patch);

} // namespace devio::hosts_info
