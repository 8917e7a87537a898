/*
 * Decodes battery capabilities, the status reply and the status event. Both status forms turn a
 * bit mask into a level number by taking its lowest set bit, but they differ when no bit is found.
 */
#include "devio/features/unified_battery_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::unified_battery {

std::optional<Capabilities> decodeCapabilities(const Bytes& payload) {
    ByteReader in(payload);
    const Capabilities v{in.u8(0), in.u8(1)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader in(payload);
    Status s{in.u8(0), std::nullopt, in.u8(2), std::nullopt};
    if (!in.ok())
        return std::nullopt;
    // Byte 1 is known to exist after the ok() check above. A mask of 0x06 gives level 1; with bits
    // 0 to 3 clear, level stays empty.
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (in.bit(1, bit)) {
            s.level = bit;
            break;
        }
    }
    // Byte 3 is optional, so a three-byte reply is still valid.
    if (in.has(3, 1))
        s.externalPowerStatus = in.u8(3);
    return s;
}

std::optional<StatusEvent> decodeStatusEvent(int event, const Bytes& payload) {
    if (event != eventBatteryStatus)
        return std::nullopt;
    ByteReader in(payload);
    // Level 3 is the fallback, so bit 3 need not be tested. Unlike in decodeStatus, an empty mask
    // also gives 3.
    std::uint32_t level = 3;
    for (unsigned bit = 0; bit < 3; ++bit) {
        if (in.bit(1, bit)) {
            level = bit;
            break;
        }
    }
    const StatusEvent v{in.u8(0), level, in.u8(2) & 0x07u, in.u8(3) & 0x07u};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::unified_battery
