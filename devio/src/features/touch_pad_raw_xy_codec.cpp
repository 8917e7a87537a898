/*
 * Decodes touchpad information, the reporting state and dual-touch events, which pack two points
 * into one payload. Coordinates pass through signed14, while the bytes at offsets 8 and 15 are
 * split into smaller fields.
 */
#include "devio/features/touch_pad_raw_xy_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::touch_pad_raw_xy {

std::optional<IIFeature6100TouchPadRawXY::TouchPadInfo> decodeInfo(const Bytes& payload) {
    if (payload.size() < infoLength)
        return std::nullopt;
    ByteReader r(payload);
    IIFeature6100TouchPadRawXY::TouchPadInfo info;
    info.word0 = r.u16(0);
    info.word2 = r.u16(2);
    info.byte4 = r.u8(4);
    info.byte5 = r.u8(5);
    info.byte6 = r.u8(6);
    info.byte7 = r.u8(7);
    info.byte8 = r.u8(8);
    // Only bit 0 of byte 9 is used, and bytes 10 and 11 are skipped.
    info.byte9Bit0 = r.bit(9, 0);
    info.byte12 = r.u8(12);
    info.word13 = r.u16(13);
    info.byte15 = r.u8(15);
    if (!r.ok())
        return std::nullopt;
    return info;
}

std::optional<std::uint8_t> decodeState(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint8_t state = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return state;
}

Bytes stateParams(int state) {
    return {static_cast<Byte>(static_cast<unsigned>(state) & 0xFFu)};
}

// Sign-extends a 14-bit two's complement number and drops the top two bits of the word. 0x1FFF
// stays 8191, 0x2000 becomes -8192 and 0x3FFF becomes -1.
std::int32_t signed14(std::uint16_t word) {
    const std::int32_t low = word & 0x3FFF;
    return (low & 0x2000) != 0 ? low - 0x4000 : low;
}

std::optional<IIFeature6100TouchPadRawXY::DualXYData> decodeDualXY(const Bytes& payload) {
    if (payload.size() < eventLength)
        return std::nullopt;
    ByteReader r(payload);
    IIFeature6100TouchPadRawXY::DualXYData d;
    d.word0 = r.u16(0);
    d.x1 = signed14(r.u16(2));
    d.y1 = signed14(r.u16(4));
    d.byte6 = r.u8(6);
    d.byte7 = r.u8(7);
    // Upper half is one number, lower half four flags: 0xA5 gives byte8High 10 with bits 0 and 2
    // set.
    const std::uint8_t byte8 = r.u8(8);
    d.byte8High = byte8 >> 4;
    d.byte8Bit0 = (byte8 & 0x01) != 0;
    d.byte8Bit1 = (byte8 & 0x02) != 0;
    d.byte8Bit2 = (byte8 & 0x04) != 0;
    d.byte8Bit3 = (byte8 & 0x08) != 0;
    // The second point starts at the odd offset 9, right after the shared flag byte.
    d.x2 = signed14(r.u16(9));
    d.y2 = signed14(r.u16(11));
    d.byte13 = r.u8(13);
    d.byte14 = r.u8(14);
    const std::uint8_t byte15 = r.u8(15);
    d.byte15High = byte15 >> 4;
    d.byte15Low = byte15 & 0x0F;
    if (!r.ok())
        return std::nullopt;
    return d;
}

} // namespace devio::touch_pad_raw_xy
