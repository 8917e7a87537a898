/*
 * Decodes surface tuning info and calibration replies and builds the tuning request, which is the
 * three tuning bytes followed by a fixed 0x01.
 */
#include "devio/features/surface_tuning_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::surface_tuning {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    Info info{};
    for (std::size_t i = 0; i < info.size(); ++i)
        info[i] = r.u8(i);
    if (!r.ok())
        return std::nullopt;
    return info;
}

Bytes encodeTuning(const std::array<Byte, 3>& tuning) {
    return {tuning[0], tuning[1], tuning[2], 0x01};
}

std::optional<Calibration> decodeCalibration(const Bytes& payload) {
    ByteReader r(payload);
    // The first flag is inverted: a zero byte gives true, any other value false.
    const Calibration c{r.u8(0) == 0, r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return c;
}

} // namespace devio::surface_tuning
