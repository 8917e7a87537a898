#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x8080: per-key lighting by key type. Colours are written in requests of at most 14
// keys (60 parameter bytes: a device whose reports hold 64 bytes), painted over a whole key type
// at once, and committed with Flush.
class IFeature8080PerKeyLighting {
public:
    struct PerKeyLightingInfo {
        std::uint16_t flags = 0;
        std::uint16_t infoWordA = 0;
        std::uint16_t infoWordB = 0;
    };
    struct KeyTypeInfo {
        std::int32_t keyCount = 0;
        std::uint8_t infoByte2 = 0;
        std::uint8_t infoByte3 = 0;
        std::uint8_t infoByte4 = 0;
    };
    struct KeyEntry {
        std::uint8_t keyId = 0;
        std::uint8_t data[3] = {};
    };
    struct KeyColor {
        std::uint8_t keyId = 0;
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
    };

    virtual ~IFeature8080PerKeyLighting() = default;
    [[nodiscard]] virtual bool GetInfo(PerKeyLightingInfo* info) = 0;
    [[nodiscard]] virtual bool GetKeyTypeInfo(std::uint16_t keyType, KeyTypeInfo* info) = 0;
    // The keys of a type, 14 a page; entries already read stay in `keys` when a page fails.
    [[nodiscard]] virtual bool GetKeys(std::uint16_t keyType, std::uint8_t selector,
                                       std::vector<KeyEntry>* keys) = 0;
    [[nodiscard]] virtual bool GetKeys(std::uint16_t keyType, std::vector<KeyEntry>* keys) = 0;
    // Stops at the first failed request; the requests before it stay applied on the device.
    [[nodiscard]] virtual bool SetKeyColors(std::uint16_t keyType,
                                            const std::vector<KeyColor>& colors) = 0;
    [[nodiscard]] virtual bool SetAllKeysToColor(std::uint16_t keyType, std::uint8_t red,
                                                 std::uint8_t green, std::uint8_t blue) = 0;
    [[nodiscard]] virtual bool Flush(std::uint8_t persistence) = 0;
    [[nodiscard]] virtual bool Flush() = 0;
    // The requests are queued last chunk first; the future completes once every one of them is
    // done, with the first failure among them.
    virtual future<void> SetKeyColorsAsync(std::uint16_t keyType,
                                           const std::vector<KeyColor>& colors) = 0;
    // A queued, unsent request whose key type has the same high byte takes this one's colour.
    virtual future<void> SetAllKeysToColorAsync(std::uint16_t keyType, std::uint8_t red,
                                                std::uint8_t green, std::uint8_t blue) = 0;
    virtual future<void> FlushAsync(std::uint8_t persistence) = 0;
    virtual future<void> FlushAsync() = 0;
};

} // namespace devio
