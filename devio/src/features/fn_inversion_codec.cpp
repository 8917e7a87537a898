#include "devio/features/fn_inversion_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::fn_inversion_40a0 {

std::optional<bool> decodeEnabled(const Bytes& payload) {
    ByteReader in(payload);
    const bool enabled = (in.u8(0) & 0x0F) == 1;
    if (!in.ok())
        return std::nullopt;
    return enabled;
}

} // namespace devio::fn_inversion_40a0

namespace devio::fn_inversion_40a2 {

std::optional<State> decodeState(const Bytes& payload) {
    ByteReader in(payload);
    const State s{in.u8(0) != 0, in.u8(1) != 0};
    if (!in.ok())
        return std::nullopt;
    return s;
}

Bytes getParams() {
    return {0x00};
}

std::optional<bool> decodeSettingChange(unsigned function, const Bytes& payload) {
    if (function != functionSetGlobalFnInversion)
        return std::nullopt;
    ByteReader in(payload);
    const bool enabled = in.u8(0) != 0;
    if (!in.ok())
        return std::nullopt;
    return enabled;
}

} // namespace devio::fn_inversion_40a2

namespace devio::fn_inversion_40a3 {

std::optional<State> decodeState(const Bytes& payload) {
    ByteReader in(payload);
    const State s{in.u8(0), in.u8(1) != 0, in.u8(2) != 0, in.u8(3)};
    if (!in.ok())
        return std::nullopt;
    return s;
}

Bytes setParams(std::uint8_t a, std::uint8_t b) {
    return {a, b};
}

} // namespace devio::fn_inversion_40a3
