#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x0007: a friendly name that can be read, written and reset, beside the default
// one the device holds. Synchronous only, no events; each call blocks until the device has
// answered, and a false return leaves the reason in the thread's last error.
class IFeature0007DeviceFriendlyName {
public:
    virtual ~IFeature0007DeviceFriendlyName() = default;

    // The lengths in bytes of the friendly name, of the room for one, and of the default
    // name; each pointer may be null.
    [[nodiscard]] virtual bool GetFriendlyNameLen(std::uint16_t* nameLen, std::uint16_t* nameMaxLen,
                                                  std::uint16_t* defaultNameLen) = 0;
    // The whole friendly name; false without a target.
    [[nodiscard]] virtual bool GetFriendlyName(std::string* name) = 0;
    // The friendly name's bytes from `charIndex` on (15 of them in a long report).
    [[nodiscard]] virtual bool GetFriendlyName(std::uint16_t charIndex,
                                               std::vector<Byte>* chunk) = 0;
    // The whole default name; false without a target.
    [[nodiscard]] virtual bool GetDefaultFriendlyName(std::string* name) = 0;
    // The default name's bytes from `charIndex` on.
    [[nodiscard]] virtual bool GetDefaultFriendlyName(std::uint16_t charIndex,
                                                      std::vector<Byte>* chunk) = 0;
    // Writes `name` (UTF-8), cut to the device's room without splitting a character.
    [[nodiscard]] virtual bool SetFriendlyName(const std::string& name) = 0;
    // Writes `chunk` as it stands at `charIndex`.
    [[nodiscard]] virtual bool SetFriendlyName(std::uint16_t charIndex,
                                               const std::vector<Byte>& chunk) = 0;
    // The friendly name becomes the default one again.
    [[nodiscard]] virtual bool ResetFriendlyName() = 0;
};

} // namespace devio
