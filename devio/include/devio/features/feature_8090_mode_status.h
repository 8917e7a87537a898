/*
 * Reads two pairs of bytes, the information and the mode status, and writes the status.
 * SetModeStatus takes four bytes but GetModeStatus returns two, so a read does not supply
 * everything a write needs.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8090_mode_status.h"

namespace devio {

class Feature8090ModeStatus : public Feature,
                              public FeatureCreator<Feature8090ModeStatus>,
                              public IFeature8090ModeStatus {
public:
    Feature8090ModeStatus(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature8090ModeStatus() override;

    bool GetInfo(Byte* first, Byte* second) override;
    bool SetModeStatus(Byte first, Byte second, Byte third, Byte fourth) override;
    bool GetModeStatus(Byte* first, Byte* second) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Has the shape shared by GetInfo and GetModeStatus, with the function number selecting the
    // pair.
    bool readPair(Byte function, Byte* first, Byte* second);
};

} // namespace devio
