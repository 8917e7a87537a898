#include "devio/features/hidden_features_codec.h"

namespace devio::hidden_features {

std::optional<bool> decodeEnabled(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    return payload[0] == 1;
}

Bytes encodeEnabled(bool enabled) {
    return {static_cast<Byte>(enabled ? 1 : 0)};
}

} // namespace devio::hidden_features
