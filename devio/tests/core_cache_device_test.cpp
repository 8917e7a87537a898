// The cache file across a device object's life on a simulated mouse: read when the device is
// given its folder, answering cached requests without the device, and written back when the
// table changed (by the cache timer, and when the device goes).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device.h"
#include "devio/core/feature_cache_file.h"
#include "devio/core/vexil_report.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/test_root.h"
#include "support/firmware_ids.h"
#include "support/sim_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::testing::k_fw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devio::Byte;
using devio::Cached;
using Bytes = std::vector<Byte>;

// Root GetFeature for a feature id, as a request of software id `swid`.
Bytes get_feature(Byte swid, std::uint16_t id) {
    return {0x10, 0xFF, 0x00, devio::vexil::function_and_swid(0, swid), Byte(id >> 8), Byte(id), 0};
}

Bytes with_cache_swid(Bytes report) {
    report[3] = static_cast<Byte>((report[3] & 0xF0) | devio::cache_swid);
    return report;
}

class DeviceCache : public ::testing::Test {
protected:
    void SetUp() override {
        folder = devio::defaultCacheFolder();
        ASSERT_FALSE(folder.empty());
        rig = std::make_unique<devio::testing::sim_device_rig>(clock);
        rig->device->set_feature_protocol(devio::ProtocolVexil20);
        swid = static_cast<Byte>(rig->device->swid());
        file = devio::cacheFileName(folder, rig->device->pid(), rig->device->path());
    }
    void TearDown() override { rig.reset(); }
    // The device goes, and writes its file as it goes: the request that completed last may
    // hold it a moment longer on another thread, so the test waits for the destructor's end.
    void let_go() {
        const std::size_t before = log.lines_containing("Device::~Device() exit").size();
        rig->device.reset();
        EXPECT_TRUE(ombi::testing::eventually(
            [&] { return log.lines_containing("Device::~Device() exit").size() > before; }));
        rig.reset();
    }

    // A file of an earlier run: the root once said 0x0005 sits at index 7 (the simulated
    // mouse has it at 3, so an answer of 7 can only have come from the file).
    void seed_file() {
        const Bytes cmd = with_cache_swid(get_feature(swid, 0x0005));
        Bytes rsp = devio::vexil::pad_input_report({0x11, 0xFF, 0x00, cmd[3], 0x07, 0x00, 0x00});
        ASSERT_TRUE(ombi::testing::write_file(
            file, devio::printFeatureCacheFile(k_fw, "sim:mouse", {{cmd, rsp}})));
    }
    Bytes ask(std::uint16_t id) {
        Bytes answer;
        EXPECT_TRUE(rig->device->send_sync(get_feature(swid, id), answer, Cached::Yes, {}));
        return answer;
    }

    // First, so that it is there before any thread of a device and outlives them all.
    devio::testing::xlog_line_capture log;
    ombi::testing::test_root root;
    ombi::platform::manual_clock clock;
    std::unique_ptr<devio::testing::sim_device_rig> rig;
    std::string folder;
    std::string file;
    Byte swid = 0;
};

TEST_F(DeviceCache, TheFileOfAnEarlierRunAnswersWithoutTheDevice) {
    seed_file();
    rig->device->persistent_data_directory(folder);
    const Bytes answer = ask(0x0005);
    ASSERT_GE(answer.size(), 5u);
    EXPECT_EQ(answer[4], 0x07);
    EXPECT_EQ(answer[3], devio::vexil::function_and_swid(0, swid)) << "our software id put back";
    EXPECT_EQ(rig->model->reports_received(), 0u);
}

TEST_F(DeviceCache, TheTableGoesBackToTheFileWhenTheDeviceGoes) {
    seed_file();
    rig->device->persistent_data_directory(folder);
    EXPECT_EQ(ask(0x0001).at(4), 0x01) << "the simulated mouse's own answer";
    let_go();
    ombi::testing::expect_matches_golden("cache/device_life.xml", ombi::testing::read_file(file));
}

// The cache timer's write fails (the file's place is taken by a folder); the table must stay
// dirty, so that the device's end writes it once the place is free again.
TEST_F(DeviceCache, AWriteThatFailedIsMadeAgainWhenTheDeviceGoes) {
    seed_file();
    rig->device->persistent_data_directory(folder);
    fs::remove(file);
    fs::create_directories(fs::path(file) / "in_the_way");
    ask(0x0001);
    // The cache timer waits its 10 seconds on the clock.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(10s);
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return !log.lines_containing("failed to write cache to file").empty(); }));
    EXPECT_TRUE(fs::is_directory(file));
    fs::remove_all(file);
    let_go();
    ombi::testing::expect_matches_golden("cache/device_life.xml", ombi::testing::read_file(file));
}

} // namespace
