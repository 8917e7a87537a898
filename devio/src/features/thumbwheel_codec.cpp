/*
 * Decodes thumbwheel info, status and movement events, and builds the two-byte reporting request.
 * Flags are single bits picked out of shared bytes.
 */
#include "devio/features/thumbwheel_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::thumbwheel {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    // Initialiser order must match the fields of Info. The last word ends at byte 7, so 8 bytes
    // are needed.
    const Info i{r.u16(0),    r.u16(2),    r.bit(4, 0), r.bit(5, 0),
                 r.bit(5, 1), r.bit(5, 2), r.bit(5, 3), r.u16(6)};
    if (!r.ok())
        return std::nullopt;
    return i;
}

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const Status s{r.u8(0), r.bit(1, 0), r.bit(1, 1), r.bit(1, 2)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

Bytes encodeReporting(Byte mode, Byte flag) {
    return {mode, flag};
}

std::optional<Event> decodeEvent(const Bytes& payload) {
    ByteReader r(payload);
    // The flags begin at bit 1 of byte 5; bit 0 is not read.
    const Event e{r.u16(0), r.u16(2), r.u8(4), r.bit(5, 1), r.bit(5, 2), r.bit(5, 3)};
    if (!r.ok())
        return std::nullopt;
    return e;
}

} // namespace devio::thumbwheel
