#include "devio/features/led_control_codec.h"

namespace devio::led_control {

namespace {

void led_control_append16(Bytes& out, std::int32_t value) {
    out.push_back(static_cast<Byte>((value >> 8) & 0xFF));
    out.push_back(static_cast<Byte>(value & 0xFF));
}

} // namespace

std::optional<Byte> indexByte(std::int32_t index) {
    if (index < 0 || index > 0xFF)
        return std::nullopt;
    return static_cast<Byte>(index);
}

Bytes encodeSetState(Byte index, std::int32_t value1, std::int32_t value2, std::int32_t value3,
                     std::int32_t value4) {
    Bytes out{index};
    out.reserve(setStateLength);
    for (std::int32_t v : {value1, value2, value3, value4})
        led_control_append16(out, v);
    return out;
}

Bytes encodeSetNvConfig(Byte index, std::int32_t configuration) {
    return {index, static_cast<Byte>(configuration & 0xFF)};
}

std::optional<std::int32_t> decodeCount(const Bytes& payload) {
    if (payload.size() < countLength)
        return std::nullopt;
    return payload[0];
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    if (payload.size() < infoLength)
        return std::nullopt;
    return Info{payload[0], payload[1], payload[2], (payload[3] << 8) | payload[4], payload[5]};
}

std::optional<std::uint8_t> decodeSWControl(const Bytes& payload) {
    if (payload.size() < swControlLength)
        return std::nullopt;
    return static_cast<std::uint8_t>(payload[0] != 0 ? 1 : 0);
}

std::optional<std::int32_t> decodeState(const Bytes& payload) {
    if (payload.size() < stateLength)
        return std::nullopt;
    return payload[1];
}

std::optional<StateAdditional> decodeStateAdditional(const Bytes& payload) {
    if (payload.size() < stateLength)
        return std::nullopt;
    // A short answer counts as zeros where it ends.
    auto at = [&payload](std::size_t i) -> std::int32_t {
        return i < payload.size() ? payload[i] : 0;
    };
    const bool hasValue = at(4) == 1;
    return StateAdditional{at(1), at(3), static_cast<std::uint8_t>(hasValue ? 1 : 0),
                           hasValue ? at(5) : 0};
}

std::optional<std::int32_t> decodeNvConfig(const Bytes& payload) {
    if (payload.size() < nvConfigLength)
        return std::nullopt;
    return payload[1];
}

const char* typeText(std::int32_t type) {
    switch (type) {
    case 1: return "Battery";
    case 2: return "DPI";
    case 3: return "Profile";
    case 4: return "Logo";
    case 5: return "Cosmetic";
    default: return "Unknown";
    }
}

const char* nvCapabilitiesText(std::int32_t nvCapabilities) {
    switch (nvCapabilities) {
    case 1: return "AlwaysOff";
    case 2: return "AlwaysOn";
    case 4: return "OnThenOff";
    default: return "None";
    }
}

std::string capabilitiesText(std::int32_t capabilities) {
    static const char* const names[] = {"Off ",    "On ",       "Blink ",     "Traveling ",
                                        "RampUp ", "RampDown ", "HeartBeat ", "Breathing "};
    std::string out;
    for (int bit = 0; bit < 8; ++bit) {
        if (capabilities & (1 << bit))
            out += names[bit];
    }
    return out;
}

} // namespace devio::led_control
