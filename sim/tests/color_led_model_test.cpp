// Feature 0x8070's model: the zones and effects of the description as functions 0 to 2 report
// them, the effect sets recorded, and the indexes it does not hold refused.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

namespace {

using ombi::sim::report;
using ombi::sim::testing::long_answer;

// Sends six requests and compares the six answers by position, so a request added in between
// shifts the indexes below. The feature is second in the list, hence index 01 in the third byte of
// each request. Zones and effects are addressed by position from 0, not by the id in the
// description.
TEST(ColorLedModel, ZonesEffectsAndRecordedSets) {
    const auto d = ombi::sim::parse_description(R"({
        "product_id": "0x6a01", "name": "lit",
        "features": [{"id": 0}, {"id": "0x8070"}],
        "color_led": {"info1": "0x0102", "info2": 3, "zones": [
            {"id": 1, "info": 17, "effects": [{"id": "0x10", "info1": 5, "info2": 6}]},
            {"id": 2, "effects": []}]}})");
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(d, "sim:lit");
    host.attach(device);
    device.write({0x10, 0xFF, 0x01, 0x0A, 0x00, 0x00, 0x00});
    device.write({0x10, 0xFF, 0x01, 0x1A, 0x00, 0x00, 0x00});
    device.write(
        {0x11, 0xFF, 0x01, 0x2A, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    device.write(
        {0x11, 0xFF, 0x01, 0x3A, 0x00, 0x00, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    device.write({0x10, 0xFF, 0x01, 0x3A, 0x01, 0x00, 0x00}); // zone 1 has no effect 0
    device.write({0x10, 0xFF, 0x01, 0x1A, 0x02, 0x00, 0x00}); // no zone 2
    ASSERT_TRUE(host.wait_for(6));
    const auto r = host.reports();
    EXPECT_EQ(r[0], long_answer({0x11, 0xFF, 0x01, 0x0A}, {2, 0x01, 0x02, 0x00, 0x03}));
    // Zone 0, its id 1 in two bytes, its one effect, then the info value 17.
    EXPECT_EQ(r[1], long_answer({0x11, 0xFF, 0x01, 0x1A}, {0, 0x00, 0x01, 1, 17}));
    EXPECT_EQ(r[2], long_answer({0x11, 0xFF, 0x01, 0x2A}, {0, 0, 0x00, 0x10, 0, 5, 0, 6}));
    // Only zone and effect are echoed; the AA BB parameters are not.
    EXPECT_EQ(r[3], long_answer({0x11, 0xFF, 0x01, 0x3A}, {0, 0}));
    // A refusal comes as a short report with FF in the feature index's place, then the index and
    // function of the request, then 02.
    EXPECT_EQ(r[4], (report{0x10, 0xFF, 0xFF, 0x01, 0x3A, 0x02, 0x00}));
    EXPECT_EQ(r[5], (report{0x10, 0xFF, 0xFF, 0x01, 0x1A, 0x02, 0x00}));
    const auto state = device.color_led();
    // Two sets were sent, but the refused one leaves no record.
    ASSERT_EQ(state.sets.size(), 1u);
    EXPECT_EQ(state.sets[0].zone, 0);
    EXPECT_EQ(state.sets[0].effect, 0);
    ASSERT_GE(state.sets[0].params.size(), 2u);
    // Parameters start after the zone and effect bytes, so the first is the request's seventh
    // byte.
    EXPECT_EQ(state.sets[0].params[0], 0xAA);
    EXPECT_EQ(state.sets[0].params[1], 0xBB);
}

} // namespace
