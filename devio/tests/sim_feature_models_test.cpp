#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "ombi/sim/simulated_device.h"

namespace {

// A model answers for a feature class of the library: a model of an id that is no row of the
// feature list is a typo or a class that was never listed.
TEST(SimulatorFeatureModels, EveryModelledIdIsARowOfTheFeatureList) {
    const std::set<int> listed = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class) id,
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)
#include "devio/features/startup_feature_list.h"
    };
    const auto modelled = ombi::sim::simulated_device::modelled_feature_ids();
    EXPECT_FALSE(modelled.empty());
    for (std::uint16_t id : modelled)
        EXPECT_EQ(listed.count(id), 1u) << "model of 0x" << std::hex << id;
    EXPECT_EQ(std::set<int>(modelled.begin(), modelled.end()).size(), modelled.size());
}

} // namespace
