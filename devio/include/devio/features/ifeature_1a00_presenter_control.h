#pragma once

#include <cstdint>

namespace devio {

// Feature 0x1A00 of a presentation remote: one 16-bit value (with a companion byte when
// written) and one block of presenter parameters, whose meaning is the device's. Synchronous
// only, no events. Every output may be null and is then skipped.
class IFeature1A00PresenterControl {
public:
    virtual ~IFeature1A00PresenterControl() = default;

    [[nodiscard]] virtual bool GetValue(std::uint16_t* value) = 0;
    [[nodiscard]] virtual bool SetValue(std::uint16_t value, std::uint8_t extra) = 0;
    [[nodiscard]] virtual bool SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c,
                                             std::uint8_t d, std::uint16_t e, std::uint8_t f,
                                             std::uint8_t g, std::uint8_t h, std::uint8_t i) = 0;
    // Reads b to i back (a is not read); `i` is written only when the answer holds it.
    [[nodiscard]] virtual bool GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d,
                                             std::uint16_t* e, std::uint8_t* f, std::uint8_t* g,
                                             std::uint8_t* h, std::uint8_t* i) = 0;
};

} // namespace devio
