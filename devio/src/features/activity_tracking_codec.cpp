/*
 * Decodes activity tracking payloads: a mode with an optional second byte, a flag taken straight
 * from the first byte, and a record of four 32-bit values.
 */
#include "devio/features/activity_tracking_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::activity_tracking {

std::optional<Mode> decodeMode(const Bytes& payload) {
    ByteReader r(payload);
    const bool enabled = r.u8(0) != 0;
    if (!r.ok())
        return std::nullopt;
    // A one-byte payload still decodes, with bit false; has() keeps the missing byte from failing
    // the decode.
    const bool bit = r.has(1, 1) && r.bit(1, 0);
    return Mode{enabled, bit};
}

bool decodeForeignMode(const Bytes& payload) {
    return !payload.empty() && payload[0] != 0;
}

std::optional<Data> decodeData(const Bytes& payload) {
    ByteReader r(payload);
    const Data d{r.u32(0), r.u32(4), r.u32(8), r.u32(12)};
    if (!r.ok())
        return std::nullopt;
    return d;
}

} // namespace devio::activity_tracking
