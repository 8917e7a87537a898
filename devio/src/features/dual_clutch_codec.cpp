/*
 * Decodes clutch settings and their change event, and builds the parameters that set them. Answers
 * are first brought to four bytes, while a short event is dropped.
 */
#include "devio/features/dual_clutch_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/core/feature.h"

namespace devio::dual_clutch {

Settings decodeSettings(const Bytes& payload) {
    // The fixed length is what makes indexes 0 to 3 valid below.
    const Bytes p = payload_of_length(payload, 4);
    return Settings{p[0] != 0, p[1], p[2], p[3] != 0};
}

Bytes settingsParams(int flag, int first, int second, int secondFlag) {
    return {static_cast<Byte>(flag & 0xFF), static_cast<Byte>(first & 0xFF),
            static_cast<Byte>(second & 0xFF), static_cast<Byte>(secondFlag & 0xFF)};
}

std::int32_t decodeParameter(const Bytes& payload) {
    const Bytes p = payload_of_length(payload, 4);
    ByteReader r(p);
    return r.s32(0);
}

std::optional<SettingsEvent> decodeEvent(int function, const Bytes& payload) {
    if (function != eventSettings)
        return std::nullopt;
    ByteReader r(payload);
    // The first four bytes have the layout of decodeSettings; two more follow, so six are needed.
    SettingsEvent e{{r.u8(0) != 0, r.u8(1), r.u8(2), r.u8(3) != 0}, r.u8(4), r.u8(5) != 0};
    if (!r.ok())
        return std::nullopt;
    return e;
}

} // namespace devio::dual_clutch
