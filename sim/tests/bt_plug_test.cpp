// A simulated device reached as a Bluetooth LE device of the platform's sim backend: its Vexil
// GATT service, a request written to the characteristic and the answer notified back.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "ombi/platform/bluetooth_sim.h"
#include "ombi/sim/bt_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/eventually.h"
#include "sim_test_support.h"

namespace {

namespace bt = ombi::platform::bt;
using ombi::sim::bt_plug;
using ombi::sim::simulated_device;
using ombi::testing::eventually;

// Ends up as the last twelve hex digits of the service and characteristic UUIDs expected below.
constexpr const char* node = "0a1b2c3d7a50";

// Turns a callback-style call into a blocking one. The callback shares ownership of the promise,
// so an answer arriving after the 20 seconds still finds it alive. The callback may run only once,
// since a second set_value throws.
bt::result wait(const std::function<void(bt::done_callback)>& call) {
    auto p = std::make_shared<std::promise<bt::result>>();
    auto f = p->get_future();
    call([p](const bt::result& r) { p->set_value(r); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return bt::result::failure(bt::status::failed, "no answer within the limit");
    return f.get();
}

// A GATT value is the report without its first two bytes. Going to the device, 05 1A 01 becomes 11
// FF 05 1A 01 and 15 zeros. At most 18 bytes fit a 20-byte report, so a value of 19 yields an
// empty report instead of a truncated one.
TEST(SimBtPlugFraming, ValuesAndReportsAsTheDeviceEndFramesThem) {
    struct row {
        const char* what;
        bt::bytes value;
        ombi::sim::report report;
    };
    ombi::sim::report long_request{0x11, 0xFF, 0x05, 0x1A, 0x01};
    long_request.resize(20, 0);
    ombi::sim::report empty_request{0x11, 0xFF};
    empty_request.resize(20, 0);
    ombi::sim::report full{0x11, 0xFF};
    for (int i = 0; i < 18; ++i)
        full.push_back(static_cast<std::uint8_t>(i));
    const row rows[] = {
        {"trailing zeros dropped by the host", {0x05, 0x1A, 0x01}, long_request},
        {"an empty value", {}, empty_request},
        {"a full long report", bt::bytes(full.begin() + 2, full.end()), full},
        {"longer than a report", bt::bytes(19, 0xAA), {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(bt_plug::report_of_value(r.value), r.report);
    }
    // The way back drops two bytes whatever the report id, so a short report gives five bytes. A
    // report of one byte gives an empty value.
    EXPECT_EQ(bt_plug::value_of_report({0x10, 0xFF, 1, 2, 3, 4, 5}), (bt::bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(bt_plug::value_of_report(full), bt::bytes(full.begin() + 2, full.end()));
    EXPECT_TRUE(bt_plug::value_of_report({0x11}).empty());
}

// Builds a radio, a simulated mouse and the plug that joins them, in that order, since attach
// needs the radio's path and the device. The plug is then the only Bluetooth device on the
// backend, which the tests rely on when they look at the device list.
class SimBtPlug : public ::testing::Test {
protected:
    void SetUp() override {
        bt::radio_info r;
        r.powered = true;
        r.name = "sim radio";
        radio_ = backend_.add_radio(r)->path;
        device_ = std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:mouse/1");
        plug_ = bt_plug::attach(backend_, device_,
                                {radio_, 0x7A5000010203ULL, bt::transport::le, node, 0x03C2, true});
        // A fatal failure here keeps the test body from running, so the tests use plug_ without
        // checking it.
        ASSERT_TRUE(plug_);
    }
    void TearDown() override {
        // The plug refers to the backend and the device, so it is dropped before them. Declaring
        // it last gives the same order on plain destruction.
        plug_.reset();
        device_.reset();
    }

    bt::sim_backend backend_;
    std::string radio_;
    std::shared_ptr<simulated_device> device_;
    std::unique_ptr<bt_plug> plug_;
};

TEST_F(SimBtPlug, TheDeviceCarriesTheVexilServiceWithTheDeploymentsNode) {
    const auto devices = backend_.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, device_->product_name());
    EXPECT_EQ(devices[0].link, bt::transport::le);
    EXPECT_TRUE(devices[0].paired);
    EXPECT_EQ(devices[0].service_uuids,
              std::vector<std::string>{"00010000-0000-1000-8000-0a1b2c3d7a50"});
    const auto db = backend_.database(devices[0].path);
    // One service only, as the fixture does not ask for a PnP id.
    ASSERT_EQ(db.size(), 1u);
    ASSERT_EQ(db[0].characteristics.size(), 1u);
    const auto& io = db[0].characteristics[0];
    EXPECT_EQ(io.uuid, "00010001-0000-1000-8000-0a1b2c3d7a50");
    EXPECT_TRUE(io.cccd());
    EXPECT_EQ(io.path, plug_->characteristic_path());
}

TEST_F(SimBtPlug, ARequestWrittenIsAnsweredAsANotification) {
    std::mutex m;
    std::vector<bt::bytes> got;
    const std::string ch = plug_->characteristic_path();
    // Subscribing has to finish before the request is written, or the answer could be notified
    // with nobody listening.
    ASSERT_TRUE(wait([&](bt::done_callback d) {
                    backend_.start_notify(
                        ch,
                        [&](const bt::bytes& v) {
                            std::lock_guard<std::mutex> lock(m);
                            got.push_back(v);
                        },
                        d);
                }).ok());
    // The root feature's GetFeature of feature 0x0003, as the host frames it for GATT.
    ASSERT_TRUE(wait([&](bt::done_callback d) {
                    backend_.write_value(ch, {0x00, 0x1A, 0x00, 0x03}, bt::write_type::command, d);
                }).ok());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !got.empty();
    }));
    std::lock_guard<std::mutex> lock(m);
    // Fatal, because the two lines below index into the value.
    ASSERT_GE(got[0].size(), 2u);
    EXPECT_EQ(got[0][0], 0x00) << "the root answers on feature index 0";
    EXPECT_EQ(got[0][1], 0x1A) << "function and software id echoed";
}

TEST_F(SimBtPlug, WithAPnpIdTheDeviceInformationServiceNamesTheProduct) {
    auto other = std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:mouse/2");
    // A second device on the same radio needs its own address, here one above the fixture's. The
    // last flag asks for the PnP id.
    bt_plug::options how{radio_, 0x7A5000010204ULL, bt::transport::le, node, 0x03C2, true, true};
    auto plug = bt_plug::attach(backend_, other, how);
    ASSERT_TRUE(plug);
    const auto db = backend_.database(plug->device().path);
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(db[0].uuid, "00010000-0000-1000-8000-0a1b2c3d7a50") << "the Vexil service first";
    EXPECT_EQ(db[1].uuid, "0000180a-0000-1000-8000-00805f9b34fb");
    ASSERT_EQ(plug->pnp_id_path(), db[1].characteristics.at(0).path);
    auto p = std::make_shared<std::promise<bt::bytes>>();
    // This callback takes a value besides the result, so the wait helper does not fit and the
    // promise is set up by hand.
    backend_.read_value(plug->pnp_id_path(),
                        [p](const bt::result& r, const bt::bytes& v) { p->set_value(v); });
    auto f = p->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto pid = static_cast<std::uint16_t>(other->product_id());
    // Numbers of two bytes go low byte first: a product id of 0x6A82 would appear as 82 6A.
    EXPECT_EQ(f.get(), (bt::bytes{0x02, 0x50, 0x7A, static_cast<std::uint8_t>(pid & 0xFF),
                                  static_cast<std::uint8_t>(pid >> 8), 0x01, 0x00}));
    EXPECT_TRUE(plug_->pnp_id_path().empty()) << "left out unless asked for";
}

TEST_F(SimBtPlug, DestroyingThePlugDropsTheDevice) {
    plug_.reset();
    // The test still holds device_ here, so it is the plug's lifetime, not the model's, that keeps
    // the device on the backend.
    EXPECT_TRUE(backend_.devices().empty());
}

} // namespace
