/*
 * Maps the enabled state to and from a single byte; reading accepts only 1 as enabled, and writing
 * produces 1 or 0.
 */
#include "devio/features/hidden_features_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::hidden_features {

std::optional<bool> decodeEnabled(const Bytes& payload) {
    ByteReader in(payload);
    const bool enabled = in.u8(0) == 1;
    if (!in.ok())
        return std::nullopt;
    return enabled;
}

Bytes encodeEnabled(bool enabled) {
    return {static_cast<Byte>(enabled ? 1 : 0)};
}

} // namespace devio::hidden_features
