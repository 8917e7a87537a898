#include "devio/features/backlight_codec.h"

#include <initializer_list>

namespace {

bool backlight_bit(devio::Byte b, unsigned bit) {
    return ((b >> bit) & 1u) != 0;
}

devio::Byte backlight_bits(std::initializer_list<bool> flags) {
    unsigned out = 0;
    unsigned bit = 0;
    for (bool f : flags) {
        if (f)
            out |= 1u << bit;
        ++bit;
    }
    return static_cast<devio::Byte>(out);
}

} // namespace

namespace devio::backlight_1981 {

std::optional<std::uint16_t> decodeDuration(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}

Bytes encodeDuration(std::uint16_t duration) {
    return {static_cast<Byte>(duration & 0xFF)};
}

std::optional<Change> decodeChange(const Bytes& payload) {
    if (payload.size() < 3)
        return std::nullopt;
    return Change{payload[0], payload[1], payload[2]};
}

} // namespace devio::backlight_1981

namespace devio::backlight_1982 {

std::optional<Config> decodeConfig(const Bytes& payload) {
    if (payload.size() < 5)
        return std::nullopt;
    Config c{};
    c.four[0] = backlight_bit(payload[0], 0);
    for (unsigned i = 0; i < 3; ++i) {
        c.four[i + 1] = backlight_bit(payload[1], i);
        c.three[i] = backlight_bit(payload[2], i);
    }
    for (unsigned i = 0; i < 7; ++i)
        c.seven[i] = backlight_bit(payload[3], i);
    return c;
}

Bytes encodeConfig(const std::array<bool, 4>& four, Byte value) {
    return {static_cast<Byte>(four[0] ? 1 : 0), backlight_bits({four[1], four[2], four[3]}), value};
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    if (payload.size() < 4)
        return std::nullopt;
    return Info{payload[0], payload[1], payload[2], payload[3]};
}

} // namespace devio::backlight_1982

namespace devio::backlight_1983 {

namespace {

std::array<bool, 4> backlight_four(Byte b) {
    return {backlight_bit(b, 0), backlight_bit(b, 1), backlight_bit(b, 2), backlight_bit(b, 3)};
}

} // namespace

std::optional<std::array<bool, 4>> decodeFlags(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    return backlight_four(payload[0]);
}

std::optional<Config> decodeConfig(const Bytes& payload) {
    if (payload.size() < 3)
        return std::nullopt;
    return Config{static_cast<std::uint16_t>((payload[0] << 8) | payload[1]),
                  backlight_four(payload[2])};
}

Bytes encodeConfig(const Config& config) {
    const auto& f = config.flags;
    return {static_cast<Byte>(config.value >> 8), static_cast<Byte>(config.value),
            backlight_bits({f[0], f[1], f[2], f[3]})};
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    if (payload.size() < 3)
        return std::nullopt;
    return Info{payload[0], payload[1], payload[2]};
}

} // namespace devio::backlight_1983
