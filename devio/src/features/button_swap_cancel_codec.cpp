/*
 * Converts a state flag to and from one byte: any non-zero byte reads as true, while encoding
 * writes 0 or 1. An empty payload gives nullopt.
 */
#include "devio/features/button_swap_cancel_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::button_swap_cancel {

std::optional<bool> decodeState(const Bytes& payload) {
    ByteReader r(payload);
    const bool state = r.u8(0) != 0;
    if (!r.ok())
        return std::nullopt;
    return state;
}

Bytes encodeState(bool state) {
    return {static_cast<Byte>(state ? 1 : 0)};
}

} // namespace devio::button_swap_cancel
