#include "devio/features/firmware_properties_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::firmware_properties {

std::uint32_t valueAt(const Bytes& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (offset + k < bytes.size())
            v |= static_cast<std::uint32_t>(bytes[offset + k]) << (8 * k);
    }
    return v;
}

void putValue(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t k = 0; k < 4 && offset + k < bytes.size(); ++k)
        bytes[offset + k] = static_cast<Byte>(value >> (8 * k) & 0xFF);
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    Info v{r.bit(2, 1), r.bit(1, 7), r.bit(2, 0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::string> decodeName(const Bytes& payload) {
    ByteReader r(payload);
    const Bytes name = r.rest(1);
    if (!r.ok())
        return std::nullopt;
    return std::string(name.begin(), name.end());
}

Bytes idParams(std::int32_t id, Byte function) {
    const Byte low = static_cast<Byte>(id & 0xFF);
    if (function == functionGetValue || function == functionSend5 || function == functionSend6)
        return {low, 0xFF};
    return {low};
}

Bytes setValueParams(std::int32_t id, std::uint32_t valueBits) {
    Bytes params(answerLength, 0);
    params[0] = static_cast<Byte>(id & 0xFF);
    params[1] = 0x04;
    putValue(params, 2, valueBits);
    params[6] = 0xFF;
    return params;
}

} // namespace devio::firmware_properties
