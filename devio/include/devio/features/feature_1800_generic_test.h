/*
 * Declares a feature that passes test commands through as raw bytes: a test id and data go out,
 * and the answer comes back in the caller's vector. Reports take a separate path, through
 * onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1800_generic_test.h"

namespace devio {

class Feature1800GenericTest : public Feature,
                               public FeatureCreator<Feature1800GenericTest>,
                               public IFeature1800GenericTest {
public:
    Feature1800GenericTest(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature1800GenericTest() override;

    bool SendTestCommand(std::uint8_t testId, std::vector<Byte> data,
                         std::vector<Byte>* response) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
