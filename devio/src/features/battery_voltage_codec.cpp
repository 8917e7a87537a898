/*
 * Decodes a battery reading from a word and a byte of flags; decodeInfoEvent checks the event
 * number and length, then hands over to decodeInfo.
 */
#include "devio/features/battery_voltage_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::battery_voltage {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader in(payload);
    // Byte 2 holds three flags and a number in its low three bits: 0x95 gives true, true, false
    // and 5.
    const Info v{in.u16(0), in.bit(2, 7), in.bit(2, 4), in.bit(2, 3),
                 static_cast<std::uint32_t>(in.u8(2) & 0x07)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<Info> decodeInfoEvent(int event, const Bytes& payload) {
    if (event != eventBatteryInfo || !ByteReader(payload).has(0, eventLength))
        return std::nullopt;
    return decodeInfo(payload);
}

} // namespace devio::battery_voltage
