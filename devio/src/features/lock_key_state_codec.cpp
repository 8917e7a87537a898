/*
 * Reads the lock states from the first payload byte, widened to 16 bits; an empty payload gives
 * nullopt.
 */
#include "devio/features/lock_key_state_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::lock_key_state {

std::optional<std::uint16_t> decodeLockStates(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t states = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return states;
}

} // namespace devio::lock_key_state
