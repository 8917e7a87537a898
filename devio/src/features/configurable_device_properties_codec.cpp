/*
 * Builds the parameters for writing data and properties to a device and decodes its capacity and
 * property answers. Writers mask their values to one byte, while readers give nothing when the
 * payload is short.
 */
#include "devio/features/configurable_device_properties_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::configurable_device_properties {

std::optional<std::int32_t> decodeCapacity(const Bytes& payload) {
    ByteReader in(payload);
    const std::int32_t capacity = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return capacity;
}

std::optional<std::vector<Bytes>> writeDataChunks(std::int64_t offset, const Bytes& data) {
    if (offset < 0 || offset > lastPosition)
        return std::nullopt;
    // The last byte written lands on offset + size - 1, so three bytes from lastPosition - 2 still
    // fit and four do not.
    if (!data.empty() && offset + static_cast<std::int64_t>(data.size()) - 1 > lastPosition)
        return std::nullopt;
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    // The body runs once even for empty data, which gives one chunk holding just the position
    // byte.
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

Bytes dataLengthParams(std::uint32_t length, std::uint32_t capacity) {
    // Clamping comes before masking: length 300 with capacity 200 gives 200, where masking first
    // would give 44.
    return {static_cast<Byte>(std::min(length, capacity) & 0xFF)};
}

Bytes function3Params(std::int32_t value) {
    return {static_cast<Byte>(value & 0xFF)};
}

Bytes propertyHeadParams(std::int32_t propertyId, bool flag, std::int32_t value) {
    // The flag takes bit 7 and the value the low seven bits, so true with 5 gives 0x85 and a
    // larger value cannot disturb the flag.
    return {static_cast<Byte>(propertyId & 0xFF),
            static_cast<Byte>((flag ? 0x80 : 0x00) | (value & 0x7F))};
}

std::optional<Bytes> setPropertyParams(std::int32_t propertyId, bool flag, std::int32_t value,
                                       const Bytes& data) {
    // Shorter data is refused because the insert below reads propertyData bytes; longer data is
    // cut to that length.
    if (data.size() < propertyData)
        return std::nullopt;
    Bytes out = propertyHeadParams(propertyId, flag, value);
    out.insert(out.end(), data.begin(), data.begin() + propertyData);
    return out;
}

std::optional<Property> decodeProperty(const Bytes& payload) {
    ByteReader in(payload);
    Property p{in.u8(0), in.bit(1, 7), static_cast<Byte>(in.u8(1) & 0x7F), {}};
    const Bytes data = in.bytes(2, propertyData);
    if (!in.ok())
        return std::nullopt;
    std::copy(data.begin(), data.end(), p.data.begin());
    return p;
}

} // namespace devio::configurable_device_properties
