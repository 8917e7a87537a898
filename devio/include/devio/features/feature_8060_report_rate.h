/*
 * Reads the report rate information and the current rate, and sets a new rate. GetReportRate
 * yields one byte while SetReportRate takes an unsigned, so a value above 255 could never be read
 * back.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8060_report_rate.h"

namespace devio {

class Feature8060ReportRate : public Feature,
                              public FeatureCreator<Feature8060ReportRate>,
                              public IFeature8060ReportRate {
public:
    Feature8060ReportRate(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature8060ReportRate() override;

    bool GetReportRateInfo(std::uint8_t* info) override;
    bool GetReportRate(std::uint8_t* rate) override;
    bool SetReportRate(unsigned rate) override;
};

} // namespace devio
