#pragma once

namespace devio {

// Feature 0x1E00: reads and switches the device's hidden features on or off. Synchronous
// only, no events.
class IFeature1E00EnableHiddenFeatures {
public:
    virtual ~IFeature1E00EnableHiddenFeatures() = default;

    // A null `enabled` is skipped; a failure leaves it as it was.
    [[nodiscard]] virtual bool GetEnableHiddenFeatures(bool* enabled) = 0;
    // Does not put the device into the configured state.
    [[nodiscard]] virtual bool SetEnableHiddenFeatures(bool enabled) = 0;
};

} // namespace devio
