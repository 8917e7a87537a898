/*
 * Decodes fixed-layout platform answers and events, and builds the parameters for requests by
 * index and for setting a host's platform. Short payloads give nullopt.
 */
#include "devio/features/multi_platform_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::multi_platform {

std::optional<FeatureInfos> decodeFeatureInfos(const Bytes& payload) {
    ByteReader in(payload);
    const FeatureInfos v{in.u16(0), in.u8(2), in.u8(3), in.u8(4), in.u8(5), in.u8(6)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

// Checks the minimum length and then returns the whole payload, including bytes past
// descriptorLength.
std::optional<Bytes> decodeDescriptor(const Bytes& payload) {
    if (!ByteReader(payload).has(0, descriptorLength))
        return std::nullopt;
    return payload;
}

std::optional<HostPlatform> decodeHostPlatform(const Bytes& payload) {
    ByteReader in(payload);
    const HostPlatform v{in.u8(0), in.u8(1), in.u8(2), in.u8(3), in.u8(4), in.u8(5)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<PlatformChange> decodePlatformChange(const Bytes& payload) {
    ByteReader in(payload);
    const PlatformChange v{in.u8(0), in.u8(1), in.u8(2)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

// The high byte is dropped without an error: 0x0102 is sent as 0x02.
Bytes indexParams(std::uint16_t index) {
    return {static_cast<Byte>(index & 0xFF)};
}

// A host index above 255 is refused rather than wrapped onto another host, while the platform is
// cut to its low byte.
std::optional<Bytes> setHostPlatformParams(std::uint16_t hostIndex, std::uint16_t platform) {
    if (hostIndex > 0xFF)
        return std::nullopt;
    return Bytes{static_cast<Byte>(hostIndex), static_cast<Byte>(platform & 0xFF)};
}

} // namespace devio::multi_platform
