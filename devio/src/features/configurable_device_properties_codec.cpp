#include "devio/features/configurable_device_properties_codec.h"

#include <algorithm>

namespace devio::configurable_device_properties {

std::optional<std::int32_t> decodeCapacity(const Bytes& payload) {
    if (payload.size() < capacityLength)
        return std::nullopt;
    return payload[0];
}

std::optional<std::vector<Bytes>> planWrite(std::int64_t offset, const Bytes& data) {
    if (offset < 0 || offset > lastPosition)
        return std::nullopt;
    if (!data.empty() && offset + static_cast<std::int64_t>(data.size()) - 1 > lastPosition)
        return std::nullopt;
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(chunkData, data.size() - at);
        Bytes chunk;
        chunk.reserve(1 + n);
        chunk.push_back(static_cast<Byte>(offset + static_cast<std::int64_t>(at)));
        chunk.insert(chunk.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        chunks.push_back(std::move(chunk));
        at += n;
    } while (at < data.size());
    return chunks;
}

Bytes encodeDataLength(std::uint32_t length, std::uint32_t capacity) {
    return {static_cast<Byte>(std::min(length, capacity) & 0xFF)};
}

Bytes encodeFunction3(std::int32_t value) {
    return {static_cast<Byte>(value & 0xFF)};
}

Bytes encodePropertyHead(std::int32_t propertyId, bool flag, std::int32_t value) {
    return {static_cast<Byte>(propertyId & 0xFF),
            static_cast<Byte>((flag ? 0x80 : 0x00) | (value & 0x7F))};
}

std::optional<Bytes> encodeSetProperty(std::int32_t propertyId, bool flag, std::int32_t value,
                                       const Bytes& data) {
    if (data.size() < propertyData)
        return std::nullopt;
    Bytes out = encodePropertyHead(propertyId, flag, value);
    out.insert(out.end(), data.begin(), data.begin() + propertyData);
    return out;
}

Property decodeProperty(const Bytes& payload) {
    auto at = [&payload](std::size_t i) -> Byte { return i < payload.size() ? payload[i] : 0; };
    Property p{at(0), (at(1) & 0x80) != 0, static_cast<Byte>(at(1) & 0x7F), {}};
    for (std::size_t i = 0; i < propertyData; ++i)
        p.data[i] = at(2 + i);
    return p;
}

} // namespace devio::configurable_device_properties
