// The firmware update driver against the simulated update feature 0x00D0: whole updates of
// two images, the device's failures and waits, and the driver's own retry rules.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QReadWriteLock>
#include <gtest/gtest.h>

#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0003_firmware_info.h"
#include "devio/facade/cdevio.h"
#include "devio/features/ifeature_00d0_dfu.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "feature_00d0_dfu.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/test_root.h"
#include "support/qt_loop.h"

namespace ombi::devices {
namespace {

using testing::pump;
using testing::pump_until;
using dfu_bytes = std::vector<std::uint8_t>;

constexpr int k_dfu_pid = 0x6D01;
constexpr int k_dfu_packet = 16;

// Images whose sizes are no multiple of the packet size: the last packet of each is short.
dfu_bytes dfu_image(std::size_t size, std::uint8_t seed) {
    dfu_bytes out;
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(seed + i * 7));
    return out;
}
const dfu_bytes k_dfu_first = dfu_image(87, 0x11);
const dfu_bytes k_dfu_second = dfu_image(40, 0x80);

std::string dfu_hex(const dfu_bytes& b) {
    std::string out;
    char two[4];
    for (std::uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        out += two;
    }
    return out;
}

// A bootloader entity first, then the main firmware (type 0): the restart must name index 1.
ombi::sim::device_description dfu_description() {
    const std::string json = R"({
      "product_id": "0x6D01", "name": "Ombrisk Update Mouse", "device_type": 3,
      "features": [{"id": "0x0000"}, {"id": "0x0001"}, {"id": "0x0003", "version": 3},
                   {"id": "0x00D0"}],
      "firmware": {"entities": [
        {"type": 1, "prefix": "BOT", "version": "0x0102", "build": "0x0001", "active": false},
        {"type": 0, "prefix": "MPM", "version": "0x0100", "build": "0x0002", "active": true}]},
      "dfu": {"images": [")" +
                             dfu_hex(k_dfu_first) + R"(", ")" + dfu_hex(k_dfu_second) + R"("],
              "version_after_restart": "0x0200"}})";
    return ombi::sim::parse_description(json);
}

// What a subscriber of the feature hears, number and status.
struct dfu_heard : devio::Subscriber<devio::IIFeature00d0DFU::Report> {
    std::mutex mutex;
    std::vector<std::string> events;
    void onDfuStatus(std::uint32_t packet, std::vector<devio::Byte> payload) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::to_string(packet) + ":" +
                         std::to_string(payload.size() > 4 ? payload[4] : -1));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class DfuDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<ombi::platform::hid::sim_backend>();
        model = std::make_shared<ombi::sim::simulated_device>(dfu_description(), "sim:dfu");
        plug = ombi::sim::hid_plug::attach(*backend, model, 0x7A50);
        ASSERT_TRUE(plug);
        facade = std::make_shared<devio::CDevio>([this] {
            devio::DeviceManager::Options o;
            o.seed = 1;
            o.hid_backend = backend;
            return std::shared_ptr<devio::IDeviceManager>(devio::DeviceManager::create(o));
        });
        (void)facade->config_set(devio::Usb, true);
        device = wait_for_device();
        ASSERT_TRUE(device);
        dfu = devio::get_feature<devio::IFeature00d0DFU>(*device);
        ASSERT_TRUE(dfu);
    }
    void TearDown() override {
        driver.reset();
        dfu.reset();
        device.reset();
        if (facade)
            facade->shutdown();
        plug.reset();
        facade.reset();
    }

    // The simulated device once its library device is connected and its features are known.
    std::shared_ptr<devio::IDevice> wait_for_device() {
        std::shared_ptr<devio::IDevice> found;
        pump_until([&] {
            for (const auto& d : facade->devices())
                if (d->pid() == static_cast<unsigned>(k_dfu_pid) && d->connected() &&
                    d->feature_count() > 0) {
                    found = d;
                    return true;
                }
            return false;
        });
        return found;
    }

    // A driver whose timers never fire by themselves: the tests play them.
    void make_driver(std::vector<dfu_bytes> images, int retry_limit = 3) {
        feature_00d0_dfu::setup s;
        s.device = device;
        s.feature = dfu;
        s.images = std::move(images);
        s.packet_size = k_dfu_packet;
        s.retry_limit = retry_limit;
        s.resend_interval = std::chrono::hours(1);
        s.restart_interval = std::chrono::hours(1);
        driver = std::make_unique<feature_00d0_dfu>(lock, std::move(s));
        QObject::connect(driver.get(), &feature_00d0_dfu::dfu_done, [this] { ++done; });
        QObject::connect(driver.get(), &feature_00d0_dfu::dfu_bytes_sent,
                         [this](int num) { sent.push_back(num); });
    }

    bool error_logged(const std::string& text) const {
        return log.has("provider_devices", ombi::platform::kit::LOG_LEVEL_ERROR, text + "\n");
    }

    ombi::testing::test_root root;
    ombi::testing::log_capture log;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::unique_ptr<ombi::sim::hid_plug> plug;
    std::shared_ptr<devio::CDevio> facade;
    std::shared_ptr<devio::IDevice> device;
    std::shared_ptr<devio::IFeature00d0DFU> dfu;
    QReadWriteLock lock;
    std::unique_ptr<feature_00d0_dfu> driver;
    int done = 0;
    std::vector<int> sent;
};

TEST_F(DfuDriverTest, TwoImagesGoInTheSecondFromItsFirstByteAndTheDeviceComesBackUpdated) {
    make_driver({k_dfu_first, k_dfu_second});
    driver->on_start_dfu();
    ASSERT_TRUE(driver->in_progress());
    // The first packet's answer is still on its way to the driver's thread when the resend
    // timer runs out: the packet goes again, and the device takes it as a resend.
    ASSERT_TRUE(driver->resend_timer_active());
    driver->on_resend_packet();
    ASSERT_TRUE(pump_until([&] { return done == 1; })) << "bytes sent " << sent.size();
    pump();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(driver->in_progress());
    // Image one: the start and numbers 1-5 (functions 1, 2, 3, 0, 1), the last with 7 bytes;
    // image two from its byte 0 again: numbers 1-3, the last with 8 bytes.
    EXPECT_EQ(sent, (std::vector<int>{16, 32, 48, 64, 80, 16, 32}));
    EXPECT_TRUE(log.has("provider_devices", ombi::platform::kit::LOG_LEVEL_WARNING,
                        "DFU Status: Attempting to resend packet 0\n"));
    EXPECT_TRUE(log.has("provider_devices", ombi::platform::kit::LOG_LEVEL_INFO,
                        "DFU Status: DFU success, restarting the device\n"));

    // The restart named the main firmware entity (index 1), which now has the new version;
    // the device restarts: its link goes, and it comes back with that version.
    EXPECT_EQ(model->firmware_version(1), 0x0200);
    EXPECT_EQ(model->firmware_version(0), 0x0102);
    ASSERT_TRUE(pump_until([&] { return !model->connected(); }));
    dfu.reset();
    device.reset();
    driver.reset();
    ASSERT_TRUE(pump_until([&] {
        for (const auto& d : facade->devices())
            if (d->pid() == static_cast<unsigned>(k_dfu_pid) && d->connected())
                return false;
        return true;
    }));
    model->reconnect();
    ASSERT_TRUE(plug->plug());
    device = wait_for_device();
    ASSERT_TRUE(device);
    auto info = devio::get_feature<devio::IFeature0003FirmwareInfo>(*device);
    ASSERT_TRUE(info);
    std::uint16_t version = 0;
    ASSERT_TRUE(info->GetFwInfo(1, nullptr, nullptr, &version, nullptr, nullptr, nullptr,
                                devio::Cached::No));
    EXPECT_EQ(version, 0x0200);
}

TEST_F(DfuDriverTest, TheDevicesFailuresAreLoggedAndStartARestart) {
    dfu_bytes corrupt = k_dfu_first;
    corrupt[50] ^= 0xFF;
    const struct {
        const char* what;
        std::vector<dfu_bytes> images;
        std::uint8_t start_status;
        bool restart_the_device_mid_way;
        const char* line;
    } rows[] = {
        {"low voltage at the start",
         {k_dfu_first, k_dfu_second},
         17,
         false,
         "DFU Status: The device's voltage is too low at packet: 0 with code: 0x11"},
        {"an image that does not check",
         {corrupt, k_dfu_second},
         0,
         false,
         "DFU Status: Firmware check failure at packet: 5 with code: 0x22"},
        // Another party starts the update again under the driver: its next packet is out of
        // the device's order.
        {"a packet out of order",
         {k_dfu_first, k_dfu_second},
         0,
         true,
         "DFU Status: The device returned an unknown or data packet error at packet: 2 with "
         "code: 0x10"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        model->set_dfu_start_status(row.start_status);
        make_driver(row.images);
        driver->on_start_dfu();
        if (row.restart_the_device_mid_way) {
            std::int32_t status = 0;
            ASSERT_TRUE(dfu->DfuStart(dfu_bytes(k_dfu_first.begin(), k_dfu_first.begin() + 16),
                                      &status, nullptr));
            ASSERT_EQ(status, 1);
        }
        EXPECT_TRUE(pump_until([&] { return error_logged(row.line); }));
        EXPECT_FALSE(driver->in_progress());
        EXPECT_TRUE(driver->restart_timer_active());
        EXPECT_EQ(driver->retry_count(), 1);
        EXPECT_EQ(done, 0);
        model->set_dfu_start_status(0);
        driver.reset();
        pump();
    }
}

TEST_F(DfuDriverTest, AWaitingDeviceTellsItsStatusLaterAndTheTransferGoesOn) {
    dfu_heard heard;
    heard.subscribe(dfu, devio::immediate_executor());
    model->set_dfu_wait(3, std::chrono::milliseconds(20));
    make_driver({k_dfu_first, k_dfu_second});
    driver->on_start_dfu();
    const bool finished = pump_until([&] { return done == 1; });
    const std::vector<std::string> events = heard.snapshot();
    std::string seen;
    for (const auto& e : events)
        seen += e + " ";
    ASSERT_TRUE(finished) << seen;
    // Packet 3's answer says wait (3); the notification that follows carries the number the
    // device expects next and the real status; packet 4's own answer follows it.
    // The second image's packet 3 is its last: the status that follows ends the image and
    // names packet 1 again.
    EXPECT_EQ(seen, "1:1 2:1 3:3 4:1 4:1 5:2 1:1 2:1 3:3 1:2 ");
    EXPECT_EQ(sent, (std::vector<int>{16, 32, 48, 64, 80, 16, 32}));
}

// A device that says "wait" and never tells the real status: the wait runs out as a missing
// status does, and the packet goes again. Each image's packets have their own resend, although
// their numbers start again.
TEST_F(DfuDriverTest, AWaitThatNoStatusEndsRunsOutAsAMissingStatusInEveryImage) {
    model->set_dfu_wait(2, std::chrono::hours(1));
    make_driver({k_dfu_first, k_dfu_second});
    driver->on_start_dfu();
    const std::string wait = "DFU Status: The device asks to wait at packet 1\n";
    for (int image = 1; image <= 2; ++image) {
        SCOPED_TRACE(image);
        ASSERT_TRUE(pump_until([&] { return log.count(wait) == image; }));
        EXPECT_TRUE(driver->in_progress());
        ASSERT_TRUE(driver->resend_timer_active()) << "nothing would end the wait";
        driver->on_resend_packet();
        ASSERT_TRUE(driver->in_progress()) << "the first time-out was taken for a second one";
    }
    ASSERT_TRUE(pump_until([&] { return done == 1; })) << "bytes sent " << sent.size();
    EXPECT_EQ(sent, (std::vector<int>{16, 32, 48, 64, 80, 16, 32}));
    EXPECT_EQ(log.count("DFU Status: Attempting to resend packet 1\n"), 2);
    EXPECT_FALSE(driver->restart_timer_active());
    EXPECT_EQ(driver->retry_count(), 0);
}

// Nor does a wait hold the transfer when the resent packet goes unanswered too.
TEST_F(DfuDriverTest, AWaitThatRunsOutTwiceStartsTheTransferAgain) {
    model->set_dfu_wait(2, std::chrono::hours(1));
    make_driver({k_dfu_first});
    driver->on_start_dfu();
    ASSERT_TRUE(pump_until(
        [&] { return log.count("DFU Status: The device asks to wait at packet 1\n") == 1; }));
    ASSERT_TRUE(driver->resend_timer_active());
    driver->on_resend_packet();
    // The resent packet's answer has not reached the driver's thread yet.
    driver->on_resend_packet();
    EXPECT_TRUE(log.has("provider_devices", ombi::platform::kit::LOG_LEVEL_WARNING,
                        "DFU Status: Packet 1 was not received by the device\n"));
    EXPECT_FALSE(driver->in_progress());
    EXPECT_TRUE(driver->restart_timer_active());
    EXPECT_EQ(driver->retry_count(), 1);
}

TEST_F(DfuDriverTest, ARetryLimitOfThreeAbandonsOnTheThirdFailure) {
    model->set_dfu_start_status(17);
    make_driver({k_dfu_first}, 3);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        driver->on_start_dfu();
        EXPECT_EQ(driver->restart_timer_active(), attempt < 3);
    }
    EXPECT_EQ(driver->retry_count(), 0);
    EXPECT_EQ(log.count("DFU Status: Exceeded maximum amount of retries, aborting\n"), 1);
    EXPECT_EQ(log.count("DFU Status: Attempting a new DFU\n"), 2);
}

TEST_F(DfuDriverTest, ASecondTimeOutOfTheSamePacketIsAFailure) {
    make_driver({k_dfu_first});
    driver->on_start_dfu();
    driver->on_resend_packet();
    EXPECT_FALSE(driver->restart_timer_active());
    driver->on_resend_packet();
    EXPECT_TRUE(log.has("provider_devices", ombi::platform::kit::LOG_LEVEL_WARNING,
                        "DFU Status: Packet 0 was not received by the device\n"));
    EXPECT_TRUE(driver->restart_timer_active());
    EXPECT_FALSE(driver->in_progress());
    pump();
    EXPECT_TRUE(sent.size() <= 1u) << "a late answer moves an abandoned transfer no further";
}

TEST(DfuDriverText, ErrorLinesNameTheStatusPacketAndCode) {
    const struct {
        int status;
        int packet;
        const char* line;
    } rows[] = {
        {4, 7, "DFU Status: The device returned a generic error at packet: 7 with code: 0x 4"},
        {33, 2, "DFU Status: Bad firmware detected at packet: 2 with code: 0x21"},
        {16, 0,
         "DFU Status: The device returned an unknown or data packet error at packet: 0 "
         "with code: 0x10"},
        {27, 1,
         "DFU Status: The device returned an unknown or data packet error at packet: 1 "
         "with code: 0x1b"},
        {17, 0, "DFU Status: The device's voltage is too low at packet: 0 with code: 0x11"},
        {18, 0, "DFU Status: Unsupported firmware entity detected at packet: 0 with code: 0x12"},
        {19, 0, "DFU Status: Unsupported encryption mode detected at packet: 0 with code: 0x13"},
        {21, 3, "DFU Status: The device returned an erase failure at packet: 3 with code: 0x15"},
        {34, 9, "DFU Status: Firmware check failure at packet: 9 with code: 0x22"},
        {99, 1, "DFU Status: An uncaught type of error happened at packet: 1 with code: 0x63"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(feature_00d0_dfu::error_line(row.status, row.packet), row.line);
    }
}

TEST(DfuDriverText, WithoutAFeatureNothingHappens) {
    QReadWriteLock lock;
    feature_00d0_dfu::setup s;
    s.images = {k_dfu_first};
    feature_00d0_dfu driver(lock, s);
    driver.on_start_dfu();
    driver.on_resend_packet();
    EXPECT_FALSE(driver.in_progress());
    EXPECT_FALSE(driver.restart_timer_active());
    EXPECT_FALSE(driver.resend_timer_active());
}

} // namespace
} // namespace ombi::devices
