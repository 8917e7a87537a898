/*
 * Decodes and encodes the status of two related features, each in its own namespace. The second
 * has one more setting byte and also a capabilities reply, so the functions of the two namespaces
 * are not interchangeable.
 */
#include "devio/features/wendrel_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::wendrel_2110 {

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const Status s{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

// Only the low 8 bits of status are sent: 0x102 goes out as 0x02.
Bytes encodeStatus(std::int32_t status, std::uint8_t setting) {
    return {static_cast<Byte>(static_cast<std::uint32_t>(status) & 0xFF), setting};
}

} // namespace devio::wendrel_2110

namespace devio::wendrel_2111 {

std::optional<Capabilities> decodeCapabilities(const Bytes& payload) {
    ByteReader r(payload);
    // Byte 0 contributes only its lowest bit; the other three bytes are kept whole.
    const Capabilities c{r.bit(0, 0), r.u8(1), r.u8(2), r.u8(3)};
    if (!r.ok())
        return std::nullopt;
    return c;
}

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const Status s{r.u8(0), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

// Produces three bytes in the order decodeStatus of this namespace reads them.
Bytes encodeStatus(std::int32_t status, std::uint8_t setting1, std::uint8_t setting2) {
    return {static_cast<Byte>(static_cast<std::uint32_t>(status) & 0xFF), setting1, setting2};
}

} // namespace devio::wendrel_2111
