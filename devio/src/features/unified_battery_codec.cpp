#include "devio/features/unified_battery_codec.h"

namespace devio::unified_battery {

std::optional<Capabilities> decodeCapabilities(const Bytes& payload) {
    if (payload.size() < capabilitiesLength)
        return std::nullopt;
    return Capabilities{payload[0], payload[1]};
}

std::optional<Status> decodeStatus(const Bytes& payload) {
    if (payload.size() < statusLength)
        return std::nullopt;
    Status s{payload[0], std::nullopt, payload[2], std::nullopt};
    for (std::uint32_t bit = 0; bit < 4; ++bit) {
        if (payload[1] & (1u << bit)) {
            s.level = bit;
            break;
        }
    }
    if (payload.size() > 3)
        s.externalPowerStatus = payload[3];
    return s;
}

std::optional<StatusEvent> decodeStatusEvent(int event, const Bytes& payload) {
    if (event != eventBatteryStatus || payload.size() < statusEventLength)
        return std::nullopt;
    std::uint32_t level = 3;
    for (std::uint32_t bit = 0; bit < 3; ++bit) {
        if (payload[1] & (1u << bit)) {
            level = bit;
            break;
        }
    }
    return StatusEvent{payload[0], level, payload[2] & 0x07u, payload[3] & 0x07u};
}

} // namespace devio::unified_battery
