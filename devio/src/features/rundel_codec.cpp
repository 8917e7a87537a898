/*
 * Maps rundel payloads to structures and a mode back to request bytes. The info and mode replies
 * go through payload_of_length before they are read and always produce a structure, whereas an
 * event can be refused with an empty optional.
 */
#include "devio/features/rundel_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/core/feature.h"

namespace devio::rundel {

RundelInfo decodeInfo(const Bytes& payload) {
    const Bytes bytes = payload_of_length(payload, infoLength);
    ByteReader in(bytes);
    RundelInfo v;
    v.byte0Bit0 = in.bit(0, 0);
    v.byte0Bit1 = in.bit(0, 1);
    v.byte0Bit2 = in.bit(0, 2);
    v.byte0Bit3 = in.bit(0, 3);
    v.byte0Bit4 = in.bit(0, 4);
    v.byte0Bit5 = in.bit(0, 5);
    v.byte1Bit0 = in.bit(1, 0);
    v.byte1Bit1 = in.bit(1, 1);
    v.byte1Bit2 = in.bit(1, 2);
    v.byte1Bit3 = in.bit(1, 3);
    v.word2 = in.u16(2);
    v.word4 = in.u16(4);
    return v;
}

RundelMode decodeMode(const Bytes& payload) {
    const Bytes bytes = payload_of_length(payload, modeLength);
    ByteReader in(bytes);
    RundelMode v;
    v.byte0 = in.u8(0);
    v.byte1 = in.u8(1);
    v.value2 = in.u8(2);
    v.value3 = in.u8(3);
    v.value4 = in.u8(4);
    return v;
}

// Writes the fields in the order decodeMode reads them, at offsets 0 to 4; value2 to value4 keep
// only their low 8 bits.
Bytes modeParams(const RundelMode& mode) {
    return {mode.byte0, mode.byte1, static_cast<Byte>(mode.value2 & 0xFF),
            static_cast<Byte>(mode.value3 & 0xFF), static_cast<Byte>(mode.value4 & 0xFF)};
}

std::optional<RundelEventData> decodeEvent(int function, const Bytes& payload) {
    // Other event numbers are refused before the payload is touched.
    if (function != eventRundel)
        return std::nullopt;
    ByteReader in(payload);
    RundelEventData v;
    v.byte0 = in.u8(0);
    v.signed1 = in.s8(1);
    v.signed2 = in.s8(2);
    v.byte3 = in.u8(3);
    v.byte4 = in.u8(4);
    v.byte5 = in.u8(5);
    v.byte6 = in.u8(6);
    // Bytes 7 to 13 are skipped, and this read means an event needs at least 16 bytes to pass the
    // ok() check.
    v.word14 = in.u16(14);
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::rundel
