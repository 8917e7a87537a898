/*
 * Decodes two measurement payloads, giving nullopt when one is too short.
 */
#include "devio/features/adc_measurement_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::adc_measurement {

std::optional<State> decodeState(const Bytes& payload) {
    ByteReader in(payload);
    const State s{in.u16(0), in.bit(2, 1), in.bit(2, 0), in.bit(2, 2), in.bit(2, 3)};
    // The whole stateLength must be present, whatever the reads above touched.
    if (!in.has(0, stateLength))
        return std::nullopt;
    return s;
}

std::optional<Function3> decodeFunction3(const Bytes& payload) {
    ByteReader in(payload);
    Function3 out{in.u8(0), std::nullopt};
    const bool flag = in.bit(1, 0);
    if (!in.ok())
        return std::nullopt;
    // Byte 1 must be present either way, but its flag is passed on only for odd numbers: 3 fills
    // it, 2 leaves it empty.
    if ((out.number & 0x01) != 0)
        out.flag = flag;
    return out;
}

} // namespace devio::adc_measurement
