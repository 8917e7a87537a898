/*
 * Reads and writes patterns by index, each made of an attribute byte and a list of values, along
 * with a name for each index. The private acceptedIndex obtains the information record and checks
 * an index against it, so that a refused index leads to no request. It hands the record back too,
 * which spares its caller a second GetInfo.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_807b_rpm_led_pattern.h"

namespace devio {

class Feature807BRpmLedPattern : public Feature,
                                 public FeatureCreator<Feature807BRpmLedPattern>,
                                 public IFeature807BRpmLedPattern {
public:
    Feature807BRpmLedPattern(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature807BRpmLedPattern() override;

    bool GetInfo(Info* info) override;
    bool GetPattern(int index, std::uint8_t* attribute, std::vector<unsigned>* values) override;
    bool SetPattern(unsigned index, std::uint8_t attribute,
                    const std::vector<unsigned>& values) override;
    bool GetPatternName(int index, std::string* name) override;
    bool SetPatternName(unsigned index, const std::string& name) override;

private:
    // The information record and whether `index` is one it accepts; false (nothing to send)
    // otherwise.
    bool acceptedIndex(unsigned index, Info& info);
};

} // namespace devio
