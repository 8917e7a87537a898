/*
 * Reads touch pad info and the raw report state, sets that state, and handles reports and
 * unexpected responses.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_6100_touch_pad_raw_xy.h"

namespace devio {

class Feature6100TouchPadRawXY : public Feature,
                                 public FeatureCreator<Feature6100TouchPadRawXY>,
                                 public IFeature6100TouchPadRawXY {
public:
    Feature6100TouchPadRawXY(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature6100TouchPadRawXY() override;

    bool GetTouchPadInfo(TouchPadInfo* info) override;
    bool GetRawReportState(std::uint8_t* state) override;
    // The int here is wider than the 8-bit state the getter fills in. A value such as 256 can be
    // passed, but could not be read back through the getter, whose range ends at 255.
    bool SetRawReportStateNow(int state) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
