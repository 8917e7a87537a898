#pragma once

#include <cstdint>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x1C00: the device's persistent remapping of actions, its bytes passed through.
// Synchronous only; outputs must not be null. Every failed exchange reports Failure; a short
// answer CommandResponseTooShort. After a failure a getter's outputs hold their preset values.
class IFeature1C00PersistentRemappableAction {
public:
    struct Function3Record {
        std::uint32_t word0 = 0xFFFFFFFFu;
        Byte byte2 = 0xFF;
        Byte byte3 = 0xFF;
        std::uint32_t word4 = 0xFFFFFFFFu;
        Byte byte6 = 0xFF;
        Byte byte7 = 0xFF;
    };

    virtual ~IFeature1C00PersistentRemappableAction() = default;
    // Preset 0.
    [[nodiscard]] virtual bool GetFunction0(std::int32_t* value) = 0;
    // Preset -1 and -1.
    [[nodiscard]] virtual bool GetFunction1(std::int32_t* first, std::int32_t* second) = 0;
    // Preset -1.
    [[nodiscard]] virtual bool GetFunction2(std::int32_t a, std::int32_t b,
                                            std::int32_t* value) = 0;
    // Preset all ones.
    [[nodiscard]] virtual bool GetFunction3(std::int32_t v, std::int32_t a,
                                            Function3Record* record) = 0;
    [[nodiscard]] virtual bool SetFunction4(std::int32_t v, std::int32_t a, std::int32_t b,
                                            std::int32_t w, std::int32_t c) = 0;
    [[nodiscard]] virtual bool SetFunction5(std::int32_t v, std::int32_t a) = 0;
    [[nodiscard]] virtual bool SetFunction6(std::int32_t a) = 0;
};

} // namespace devio
