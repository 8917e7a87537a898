// A simulated device reached through the platform's sim HID backend, as the HID layer above
// reaches it: enumerated, opened per collection, written and read as bytes, and unplugged.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

namespace {

namespace hid = ombi::platform::hid;
using ombi::sim::hid_plug;
using ombi::sim::simulated_device;

// The simulated device supplies its own product id and name, but the vendor id is handed to
// attach(); the enumeration test expects it back.
constexpr std::uint16_t vendor = 0x7A50;

// Each test gets its own backend with one mouse plugged into it, so no interface or open handle
// carries over between tests.
class SimHidPlug : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:mouse/1");
        plug_ = hid_plug::attach(backend_, device_, vendor);
        ASSERT_TRUE(plug_);
    }
    // The plug is dropped while the device and the backend it joins both still exist.
    void TearDown() override {
        plug_.reset();
        device_.reset();
    }

    // A failed open is only recorded, not fatal, and the result may then be null, so callers
    // assert the pointer before they use it.
    std::unique_ptr<hid::device> open(const std::string& path) {
        hid::open_result opened = backend_.open(path);
        EXPECT_TRUE(opened.outcome.ok()) << opened.outcome.text;
        return std::move(opened.opened);
    }

    hid::sim_backend backend_;
    std::shared_ptr<simulated_device> device_;
    std::unique_ptr<hid_plug> plug_;
};

TEST_F(SimHidPlug, TheDevicesCollectionsAreItsHidInterfaces) {
    const hid::enumeration list = backend_.enumerate();
    ASSERT_EQ(list.interfaces.size(), 2u);
    const struct {
        std::uint16_t usage;
        std::uint16_t length;
        std::uint8_t id;
    } want[] = {{1, 7, 0x10}, {2, 20, 0x11}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const hid::interface_info& c = list.interfaces[i];
        // Collections are numbered from 1 while the list starts at 0: i = 0 gives
        // "sim:mouse/1#col01".
        EXPECT_EQ(c.path, "sim:mouse/1#col0" + std::to_string(i + 1));
        EXPECT_EQ(c.parent_id, "sim:mouse/1");
        EXPECT_EQ(c.vendor_id, vendor);
        EXPECT_EQ(c.product_id, device_->product_id());
        EXPECT_EQ(c.product, device_->product_name());
        EXPECT_EQ(c.usage_page, 0xFF00);
        EXPECT_EQ(c.usage, want[i].usage);
        // The lengths count the report id: the short request written in the next test is 7 bytes
        // with its leading 0x10.
        EXPECT_EQ(c.input_report_length, want[i].length);
        EXPECT_EQ(c.output_report_length, want[i].length);
        EXPECT_EQ(c.output_report_ids, std::vector<std::uint8_t>{want[i].id});
    }
    EXPECT_EQ(plug_->interfaces(), list.interfaces);
}

TEST_F(SimHidPlug, ARequestOnTheShortCollectionIsAnsweredOnTheLongOne) {
    auto short_dev = open("sim:mouse/1#col01");
    auto long_dev = open("sim:mouse/1#col02");
    ASSERT_TRUE(short_dev && long_dev);
    // The request carries id 0x10 and its answer id 0x11, so the answer is read from the other
    // handle. The last byte, 0x77, comes back in it and ties the two together.
    ASSERT_TRUE(
        short_dev->write({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x77}, std::chrono::seconds(1)).ok());
    hid::stop_event stop;
    hid::bytes got;
    ASSERT_TRUE(long_dev->read(got, stop).ok());
    EXPECT_EQ(got, ombi::sim::testing::long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x77}));
}

TEST_F(SimHidPlug, AFastDisconnectUnplugsAndAReplugBringsTheSamePathsBack) {
    auto long_dev = open("sim:mouse/1#col02");
    ASSERT_TRUE(long_dev);
    device_->disconnect_fast();
    hid::stop_event stop;
    hid::bytes got;
    // This handle was opened before the disconnect, so the read ends with an error instead of
    // waiting for a report.
    const hid::result r = long_dev->read(got, stop);
    EXPECT_EQ(r.code, hid::status::not_connected);
    EXPECT_EQ(r.system_error, hid::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(plug_->plugged());
    EXPECT_TRUE(backend_.enumerate().interfaces.empty());

    device_->reconnect();
    // Reconnecting the device does not plug it in again. plug() does, and its result tells whether
    // it changed anything: true here, false on the second call.
    ASSERT_TRUE(plug_->plug());
    EXPECT_FALSE(plug_->plug()) << "already plugged";
    auto again = open("sim:mouse/1#col02");
    ASSERT_TRUE(again);
}

TEST_F(SimHidPlug, DroppingThePlugUnplugs) {
    // The fixture still holds the device, so it is the end of the plug alone that removes the
    // paths.
    plug_.reset();
    EXPECT_TRUE(backend_.enumerate().interfaces.empty());
    EXPECT_EQ(backend_.open("sim:mouse/1#col01").outcome.code, hid::status::not_found);
}

} // namespace
