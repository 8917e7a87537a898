/*
 * Declares a backlight feature whose configuration is one 16-bit value and four flags, with
 * separate reads for a set of flags and for status bytes. Reports come in through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1983_keyboard_backlight.h"

namespace devio {

class Feature1983KeyboardBacklight : public Feature,
                                     public FeatureCreator<Feature1983KeyboardBacklight>,
                                     public IFeature1983KeyboardBacklight {
public:
    Feature1983KeyboardBacklight(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature1983KeyboardBacklight() override;

    bool GetBacklightFlags(bool* flag0, bool* flag1, bool* flag2, bool* flag3) override;
    bool GetBacklightConfig(std::uint16_t* value, bool* flag0, bool* flag1, bool* flag2,
                            bool* flag3) override;
    // Value and flags go together, so to change one flag a caller first reads the rest with
    // GetBacklightConfig and passes them back unchanged.
    bool SetBacklightConfig(std::uint16_t value, bool flag0, bool flag1, bool flag2,
                            bool flag3) override;
    bool GetBacklightInfo(Byte* value0, Byte* value1, Byte* status) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
