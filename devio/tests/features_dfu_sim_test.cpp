// The DFU-control features and the firmware update feature against the simulator's models:
// what a write leaves for the next read, the time-out notification and the update's answers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/get_feature.h"
#include "devio/features/ifeature_00c0_dfu_control.h"
#include "devio/features/ifeature_00d0_dfu.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/testing/eventually.h"
#include "support/sim_device.h"

namespace {

using devio::Byte;

// The state example of 0x00C3 as the device holds it before any write.
ombi::sim::device_description dfu_sim_description() {
    return ombi::sim::parse_description(R"({
      "product_id": "0x6D02", "name": "Ombrisk Update Keys",
      "features": [{"id": "0x0000"}, {"id": "0x0001"}, {"id": "0x00C0"}, {"id": "0x00C1"},
                   {"id": "0x00C2"}, {"id": "0x00C3"}, {"id": "0x00D0"}],
      "dfu_control": {"c2": "0000fe00", "c3": "030a0b0c112233"},
      "dfu": {"images": ["000102030405060708090a0b0c0d0e0f1011"]}})");
}

// A clock that lives to the end of the program. After a restart, a timer of the device or of
// its manager can still be waiting on the clock when the fixture goes (seen once under
// AddressSanitizer, on a loaded machine).
ombi::platform::manual_clock& dfu_sim_lasting_clock() {
    static auto* kept = new std::vector<std::unique_ptr<ombi::platform::manual_clock>>;
    kept->push_back(std::make_unique<ombi::platform::manual_clock>());
    return *kept->back();
}

struct DfuOnSimulator : ::testing::Test {
    ombi::platform::manual_clock& clock = dfu_sim_lasting_clock();
    devio::testing::sim_device_rig rig{clock, dfu_sim_description(), "sim:dfu-keys"};

    template <class T>
    std::shared_ptr<T> feature() {
        auto f = devio::get_feature<T>(*rig.device);
        EXPECT_TRUE(f) << devio::get_last_error().to_string();
        return f;
    }
};

TEST_F(DfuOnSimulator, WritesAreReadBack) {
    auto c1 = feature<devio::IFeature00c1DFUControl>();
    auto c2 = feature<devio::IFeature00c2DFUControl>();
    auto c3 = feature<devio::IFeature00c3DFUControl>();
    auto c0 = feature<devio::IFeature00c0DFUControl>();
    ASSERT_TRUE(c1 && c2 && c3 && c0);

    bool flag = false;
    Byte first = 0, second = 0, third = 0;
    std::vector<Byte> further;
    ASSERT_TRUE(c3->GetDfuControl(&flag, &first, &second, &third, &further));
    EXPECT_TRUE(flag);
    EXPECT_EQ(std::vector<Byte>({first, second, third}), (std::vector<Byte>{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(further, (std::vector<Byte>{0x11, 0x22, 0x33}));
    flag = true;
    ASSERT_TRUE(c2->GetDfuControl(&flag));
    EXPECT_FALSE(flag) << "byte 2 is 0xFE";

    ASSERT_TRUE(c2->SetDfuControl(0xFF, 7));
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.model->dfu_control().c2[2] == 0xFF; }));
    ASSERT_TRUE(c2->GetDfuControl(&flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(c3->SetDfuControl(0x02, 0x44));
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.model->dfu_control().c3[0] == 0x02; }));
    ASSERT_TRUE(c3->GetDfuControl(&flag, &first, nullptr, nullptr, nullptr));
    EXPECT_FALSE(flag);
    EXPECT_EQ(first, 0x44);

    std::int32_t value = 0;
    ASSERT_TRUE(c1->SetDfuControl(1, 2, 3, 4));
    ASSERT_TRUE(c1->GetDfuControl(&value));
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(c0->EnterDfu());
    EXPECT_TRUE(rig.model->dfu_control().in_dfu);
    EXPECT_EQ(rig.model->dfu_control().ignored_writes, 0) << "the program's guard is the device's";
}

struct dfu_sim_timeouts : devio::Subscriber<devio::IIFeature00c3DFUControl::Events> {
    std::atomic<int> heard{0};
    void onDfuTimeoutEvent() override { ++heard; }
};

TEST_F(DfuOnSimulator, TheTimeOutReachesSubscribers) {
    auto c3 = feature<devio::IFeature00c3DFUControl>();
    ASSERT_TRUE(c3);
    dfu_sim_timeouts timeouts;
    timeouts.subscribe(c3, devio::immediate_executor());
    rig.model->send_dfu_timeout();
    EXPECT_TRUE(ombi::testing::eventually([&] { return timeouts.heard == 1; }));
}

TEST_F(DfuOnSimulator, AnUpdateOfOneImageAndItsRestart) {
    auto dfu = feature<devio::IFeature00d0DFU>();
    ASSERT_TRUE(dfu);
    const std::vector<Byte> image = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    rig.model->set_dfu_start_status(17);
    std::int32_t status = 0;
    ASSERT_TRUE(
        dfu->DfuStart(std::vector<Byte>(image.begin(), image.begin() + 16), &status, nullptr));
    EXPECT_EQ(status, 17);
    rig.model->set_dfu_start_status(0);
    std::vector<Byte> answer;
    ASSERT_TRUE(
        dfu->DfuStart(std::vector<Byte>(image.begin(), image.begin() + 16), &status, &answer));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::vector<Byte>(answer.begin(), answer.begin() + 5),
              (std::vector<Byte>{0, 0, 0, 1, 1}));
    // Two bytes remain: a short report carries them (and one byte of padding).
    const auto last = dfu->DFUSendPacketAsync_WithResult(0, {16, 17}).get();
    EXPECT_EQ(last.status, 2);
    EXPECT_TRUE(rig.model->dfu().verified);
    EXPECT_TRUE(dfu->Restart(0));
    EXPECT_TRUE(ombi::testing::eventually([&] { return !rig.model->connected(); }));
}

} // namespace
