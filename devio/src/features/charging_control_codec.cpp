#include "devio/features/charging_control_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::charging_control {

std::optional<std::uint8_t> decodeGet(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint8_t control = in.u8(0);
    in.u8(1); // must be there; means nothing to us
    if (!in.ok())
        return std::nullopt;
    return control;
}

Bytes setParams(std::int32_t control) {
    return {static_cast<Byte>(control & 0xFF)};
}

} // namespace devio::charging_control
