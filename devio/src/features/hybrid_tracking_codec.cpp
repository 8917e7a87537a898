/*
 * Decodes the tracking state, the reporting mode and two kinds of event. The event decoders
 * require eventLength bytes before looking at the content; one splits it into fields and the other
 * returns it whole.
 */
#include "devio/features/hybrid_tracking_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::hybrid_tracking {

std::optional<bool> decodeEnabled(const Bytes& payload) {
    ByteReader r(payload);
    // Any value other than 1 counts as off.
    const bool on = r.u8(0) == 1;
    if (!r.ok())
        return std::nullopt;
    return on;
}

std::optional<Byte> decodeReportingMode(const Bytes& payload) {
    ByteReader r(payload);
    const Byte mode = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return mode;
}

std::optional<HybridReporting::SpeedInfo> decodeSpeedInfo(const Bytes& payload) {
    if (payload.size() < eventLength)
        return std::nullopt;
    ByteReader r(payload);
    HybridReporting::SpeedInfo s;
    s.byte0 = r.u8(0);
    s.signed1 = r.s16(1);
    s.signed3 = r.s16(3);
    s.signed5 = r.s16(5);
    s.signed7 = r.s16(7);
    s.word9 = r.u16(9);
    s.word11 = r.u16(11);
    // Byte 13 is not read: word11 covers bytes 11 and 12, and this word starts at 14.
    s.word14 = r.u16(14);
    if (!r.ok())
        return std::nullopt;
    return s;
}

std::optional<Bytes> decodeRawData(const Bytes& payload) {
    if (payload.size() < eventLength)
        return std::nullopt;
    return payload;
}

} // namespace devio::hybrid_tracking
