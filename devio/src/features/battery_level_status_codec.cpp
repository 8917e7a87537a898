#include "devio/features/battery_level_status_codec.h"

namespace devio::battery_level_status {

std::optional<LevelStatus> decodeLevelStatus(const Bytes& payload) {
    if (payload.size() < levelStatusLength)
        return std::nullopt;
    return LevelStatus{payload[0], payload[1], payload[2]};
}

std::optional<Capability> decodeCapability(const Bytes& payload) {
    if (payload.size() < capabilityLength)
        return std::nullopt;
    return Capability{payload[0], payload[1], (payload[2] << 8) | payload[3], payload[4]};
}

} // namespace devio::battery_level_status
