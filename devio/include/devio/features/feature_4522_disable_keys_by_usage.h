/*
 * Reads a maximum usage count, sends lists of 32-bit usages in two ways and runs one command
 * without arguments.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4522_dku.h"

namespace devio {

class Feature4522DisableKeysByUsage : public Feature,
                                      public FeatureCreator<Feature4522DisableKeysByUsage>,
                                      public IFeature4522DKU {
public:
    Feature4522DisableKeysByUsage(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                  ProtocolType protocol);
    ~Feature4522DisableKeysByUsage() override;

    // The count is signed while a vector's size is unsigned. Compared directly, a count of -1
    // would turn into a huge number, so check its sign first.
    bool GetMaxUsageCount(std::int32_t* maxCount) override;
    bool SendUsagesInChunks(const std::vector<std::uint32_t>& usages) override;
    bool SendUsagesUpToMax(const std::vector<std::uint32_t>& usages) override;
    bool RunCommand3() override;
};

} // namespace devio
