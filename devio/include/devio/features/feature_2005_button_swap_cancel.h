/*
 * Reads and sets a device's button swap mode, held as one bool, and overrides the handler for
 * unexpected responses.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2005_button_swap_cancel.h"

namespace devio {

class Feature2005ButtonSwapCancel : public Feature,
                                    public FeatureCreator<Feature2005ButtonSwapCancel>,
                                    public IFeature2005ButtonSwapCancel {
public:
    Feature2005ButtonSwapCancel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                ProtocolType protocol);
    ~Feature2005ButtonSwapCancel() override;

    // The mode comes back through state. The returned bool is separate from it, so a caller must
    // not take the result for the mode.
    bool GetSwapMode(bool* state) override;
    bool SetSwapMode(bool state) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
