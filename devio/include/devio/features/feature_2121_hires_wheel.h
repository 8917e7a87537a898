/*
 * Reads a wheel's capabilities, mode, ratchet switch state and analytics data, and sets its mode.
 * The mode calls come in a short and a long form, told apart by the number of arguments. Reports
 * and unexpected responses enter through the two handlers.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2121_hires_wheel.h"

namespace devio {

class Feature2121HiResWheel : public Feature,
                              public FeatureCreator<Feature2121HiResWheel>,
                              public IFeature2121HiResWheel {
public:
    Feature2121HiResWheel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature2121HiResWheel() override;

    bool GetWheelCapability(std::int32_t* C0, bool* K0, bool* K1, bool* K2, bool* K3, bool* K4,
                            std::int32_t* C2, std::int32_t* C3) override;
    bool GetWheelMode(bool* F0, bool* F1, std::int32_t* V1, std::int32_t* V2) override;
    // The long form is not the short one with extras at the end: F2 sits between F1 and V1, and F3
    // follows V2.
    bool GetWheelMode(bool* F0, bool* F1, bool* F2, std::int32_t* V1, std::int32_t* V2,
                      bool* F3) override;
    bool SetWheelMode(bool F0, bool F1, std::int32_t V1, std::int32_t V2, bool* F0Out, bool* F1Out,
                      std::int32_t* V1Out, std::int32_t* V2Out) override;
    // The outputs repeat the order of the inputs. A bool converts silently to an integer and back,
    // so a misplaced input still compiles.
    bool SetWheelMode(bool F0, bool F1, bool F2, std::int32_t V1, std::int32_t V2, bool F3,
                      bool* F0Out, bool* F1Out, bool* F2Out, std::int32_t* V1Out,
                      std::int32_t* V2Out, bool* F3Out) override;
    bool GetRatchetSwitchState(bool* state) override;
    bool GetAnalyticsData(std::vector<Byte>* data) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
