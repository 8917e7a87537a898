/*
 * Declares a feature that sends usage packages to a device, next to two requests without
 * arguments. Reports come in through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1bc0_report_hid_usages.h"

namespace devio {

class Feature1BC0ReportHIDUsages : public Feature,
                                   public FeatureCreator<Feature1BC0ReportHIDUsages>,
                                   public IFeature1BC0ReportHIDUsages {
public:
    Feature1BC0ReportHIDUsages(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol);
    ~Feature1BC0ReportHIDUsages() override;

    bool NoOp() override;
    // The package is passed by value, so the call works on its own UsagePackage object.
    bool SendUsagePackage(Byte byte0, UsagePackage package) override;
    bool SendFunction2() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
