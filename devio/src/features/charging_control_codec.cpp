#include "devio/features/charging_control_codec.h"

namespace devio::charging_control {

std::optional<std::uint8_t> decodeGet(const Bytes& payload) {
    if (payload.size() < getLength)
        return std::nullopt;
    return payload[0];
}

Bytes encodeSet(std::int32_t control) {
    return {static_cast<Byte>(control & 0xFF)};
}

} // namespace devio::charging_control
