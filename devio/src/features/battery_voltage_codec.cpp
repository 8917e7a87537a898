#include "devio/features/battery_voltage_codec.h"

namespace devio::battery_voltage {

std::optional<Info> decodeInfo(const Bytes& payload) {
    if (payload.size() < infoLength)
        return std::nullopt;
    const Byte status = payload[2];
    return Info{
        static_cast<std::uint16_t>((payload[0] << 8) | payload[1]),
        static_cast<std::uint8_t>((status >> 7) & 1), static_cast<std::uint8_t>((status >> 4) & 1),
        static_cast<std::uint8_t>((status >> 3) & 1), static_cast<std::uint32_t>(status & 0x07)};
}

std::optional<Info> decodeInfoEvent(int event, const Bytes& payload) {
    if (event != eventBatteryInfo || payload.size() < eventLength)
        return std::nullopt;
    return decodeInfo(payload);
}

} // namespace devio::battery_voltage
