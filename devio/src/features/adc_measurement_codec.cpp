#include "devio/features/adc_measurement_codec.h"

namespace devio::adc_measurement {

std::optional<State> decodeState(const Bytes& payload) {
    if (payload.size() < stateLength)
        return std::nullopt;
    const Byte flags = payload[2];
    return State{static_cast<std::uint16_t>((payload[0] << 8) | payload[1]), (flags & 0x02) != 0,
                 (flags & 0x01) != 0, (flags & 0x04) != 0, (flags & 0x08) != 0};
}

std::optional<Function3> decodeFunction3(const Bytes& payload) {
    if (payload.size() < 2)
        return std::nullopt;
    Function3 out{payload[0], std::nullopt};
    if ((payload[0] & 0x01) != 0)
        out.flag = (payload[1] & 0x01) != 0;
    return out;
}

} // namespace devio::adc_measurement
