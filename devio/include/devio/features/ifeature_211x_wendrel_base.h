#pragma once

#include <cstdint>

namespace devio {

// What the two wheel mode features, 0x2110 and 0x2111, share: a caller can drive either
// through it. Every output may be null; a null output is skipped, the others are written only
// when the operation returns true. Synchronous only.
class IFeature211XWendrelBase {
public:
    virtual ~IFeature211XWendrelBase() = default;
    // A flag and three byte values (0x2111 only: 0x2110 returns false and sends nothing).
    [[nodiscard]] virtual bool GetCapabilities(bool* flag, std::uint8_t* value1,
                                               std::uint8_t* value2, std::uint8_t* value3) = 0;
    // The status value (0-255) and the setting bytes; 0x2110 knows only the first one and
    // never writes the second.
    [[nodiscard]] virtual bool GetStatus(std::int32_t* status, std::uint8_t* setting1,
                                         std::uint8_t* setting2) = 0;
    // Only the low 8 bits of `status` reach the device (0x2110 ignores `setting2`); the
    // outputs receive the status as the device reports it after the change.
    [[nodiscard]] virtual bool SetStatus(std::int32_t status, std::uint8_t setting1,
                                         std::uint8_t setting2, std::int32_t* statusOut,
                                         std::uint8_t* setting1Out, std::uint8_t* setting2Out) = 0;
};

} // namespace devio
