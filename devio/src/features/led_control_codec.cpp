/*
 * Builds the parameter bytes for LED commands, decodes the answers and turns numeric codes into
 * text. The decoders return nullopt when a byte they need is missing, except that
 * decodeStateAdditional accepts an answer without its last bytes. The text functions have no
 * failure result: unknown codes get a fallback word.
 */
#include "devio/features/led_control_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::led_control {

namespace {

// The low 16 bits go out high byte first; anything above them is lost, and -2 becomes 0xFF 0xFE.
void led_control_append16(Bytes& out, std::int32_t value) {
    out.push_back(static_cast<Byte>((value >> 8) & 0xFF));
    out.push_back(static_cast<Byte>(value & 0xFF));
}

} // namespace

// The range is checked before narrowing; otherwise 256 would turn into index 0.
std::optional<Byte> indexByte(std::int32_t index) {
    if (index < 0 || index > 0xFF)
        return std::nullopt;
    return static_cast<Byte>(index);
}

Bytes setStateParams(Byte index, std::int32_t value1, std::int32_t value2, std::int32_t value3,
                     std::int32_t value4) {
    // The braces make a list holding the one byte index; parentheses would ask for that many zero
    // bytes.
    Bytes out{index};
    out.reserve(setStateLength);
    for (std::int32_t v : {value1, value2, value3, value4})
        led_control_append16(out, v);
    return out;
}

Bytes setNvConfigParams(Byte index, std::int32_t configuration) {
    return {index, static_cast<Byte>(configuration & 0xFF)};
}

std::optional<std::int32_t> decodeCount(const Bytes& payload) {
    ByteReader in(payload);
    const std::int32_t count = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return count;
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader in(payload);
    const Info v{in.u8(0), in.u8(1), in.u8(2), in.u16(3), in.u8(5)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<std::uint8_t> decodeSWControl(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint8_t flag = in.u8(0) != 0 ? 1 : 0;
    if (!in.ok())
        return std::nullopt;
    return flag;
}

// The state is in byte 1, so a payload of one byte fails too.
std::optional<std::int32_t> decodeState(const Bytes& payload) {
    ByteReader in(payload);
    const std::int32_t state = in.u8(1);
    if (!in.ok())
        return std::nullopt;
    return state;
}

std::optional<StateAdditional> decodeStateAdditional(const Bytes& payload) {
    // The length is tested on the payload as received, because the padding below would hide an
    // answer that is too short.
    if (!ByteReader(payload).has(0, stateLength))
        return std::nullopt;
    // A short answer counts as zeros where it ends.
    Bytes whole = payload;
    // Taking the larger size keeps resize from cutting a longer answer.
    whole.resize(std::max(whole.size(), stateAdditionalLength), 0);
    ByteReader in(whole);
    // Byte 5 counts when byte 4 is exactly 1; with 2 there, both the flag and the value come out
    // as 0.
    const bool hasValue = in.u8(4) == 1;
    return StateAdditional{in.u8(1), in.u8(3), static_cast<std::uint8_t>(hasValue ? 1 : 0),
                           hasValue ? in.u8(5) : 0};
}

std::optional<std::int32_t> decodeNvConfig(const Bytes& payload) {
    ByteReader in(payload);
    const std::int32_t configuration = in.u8(1);
    if (!in.ok())
        return std::nullopt;
    return configuration;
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

// The codes are compared whole, not bit by bit, so 3 gives "None".
const char* nvCapabilitiesText(std::int32_t nvCapabilities) {
    switch (nvCapabilities) {
    case 1: return "AlwaysOff";
    case 2: return "AlwaysOn";
    case 4: return "OnThenOff";
    default: return "None";
    }
}

// Joins the names of the set bits, lowest first, and ignores bits above 7. Each name brings its
// own trailing space: 0x05 gives "Off Blink ", and 0 gives an empty string.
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
