#pragma once

#include <cstdint>

namespace devio {

// Feature 0x4540: the layout (national variant of the key legends) a keyboard was built
// with, as the device's code. Synchronous only, no events.
class IFeature4540KBLayout {
public:
    virtual ~IFeature4540KBLayout() = default;

    // The layout code, 0 to 255; `layout` is written only on success, and is required.
    [[nodiscard]] virtual bool GetKeyboardLayout(std::int32_t* layout) = 0;
};

} // namespace devio
