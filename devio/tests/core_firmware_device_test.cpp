// The firmware information of a device object on a simulated mouse: the text read through
// feature discovery and 0x0003, kept in the cache file, and the firmware check that finds a
// device running other firmware than its cache file was written for.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device.h"
#include "devio/core/feature_cache_file.h"
#include "devio/features/feature_0003_firmware_info.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/sim_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::testing::k_ping;
using Bytes = std::vector<Byte>;

// entity 0 of mouse.json (MPM 12.05 build 0049, active) and its unit identifier.
const std::string k_mouse_fw = "0MPM120500491A2B3C4D";
// Drops the test's reference and waits until the device's destructor has finished: the
// request that completed last may hold the device a moment longer on another thread, whose
// destructor then writes the cache file there.
void let_go(std::shared_ptr<devio::Device>& device, const devio::testing::xlog_line_capture& log) {
    const std::size_t before = log.lines_containing("Device::~Device() exit").size();
    device.reset();
    EXPECT_TRUE(ombi::testing::eventually(
        [&] { return log.lines_containing("Device::~Device() exit").size() > before; }));
}

// Every way a log line can show `secret` or a run of `window` of its bytes: as text, and as a
// dump of upper- or lower-case digit pairs with blanks between them.
std::vector<std::string> shown_forms(const std::string& secret, std::size_t window) {
    std::vector<std::string> forms = {secret};
    for (std::size_t at = 0; at + window <= secret.size(); ++at) {
        for (const char* pair : {"%02X", "%02x"}) {
            std::string dump;
            for (std::size_t i = at; i < at + window; ++i) {
                char digits[4];
                std::snprintf(digits, sizeof digits, pair, static_cast<unsigned char>(secret[i]));
                dump += (dump.empty() ? "" : " ") + std::string(digits);
            }
            forms.push_back(dump);
        }
    }
    return forms;
}

// The lines above debug level that show any of `forms`.
std::vector<std::string> important_lines_showing(const devio::testing::xlog_line_capture& log,
                                                 const std::vector<std::string>& forms) {
    std::vector<std::string> found;
    for (const std::string& form : forms)
        for (const std::string& line : log.important_lines_containing(form))
            found.push_back(line);
    return found;
}

template <class T>
std::shared_ptr<T> feature_of(devio::Device& device) {
    std::shared_ptr<devio::IFeature> f = devio::get_sync(device.feature_by_type_async(typeid(T)));
    return std::dynamic_pointer_cast<T>(f);
}

// The mouse with its main firmware one version on.
ombi::sim::device_description updated_mouse() {
    ombi::sim::device_description d = devio::testing::sim_description();
    d.firmware.entities.at(0).bcd_version = 0x1206;
    return d;
}

// What the host wrote to the simulated devices, by name, as the wire log shows it.
std::vector<std::string> host_writes(const std::string& wire_log) {
    std::vector<std::string> names;
    std::istringstream lines(ombi::testing::read_file(wire_log));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string direction, kind, path;
        fields >> direction >> kind >> path;
        if (direction != "W")
            continue;
        Bytes bytes;
        std::string hex;
        while (fields >> hex)
            bytes.push_back(static_cast<Byte>(std::stoul(hex, nullptr, 16)));
        if (bytes.size() < 5) {
            names.push_back("short report");
            continue;
        }
        const int function = bytes[3] >> 4;
        if (bytes[2] == 0x00)
            names.push_back(function == 1 ? "ping" : "get feature");
        else if (bytes[2] == 0x02)
            names.push_back(function == 0 ? "entity count" : "entity " + std::to_string(bytes[4]));
        else
            names.push_back("other");
    }
    return names;
}

class DeviceFirmware : public ::testing::Test {
protected:
    DeviceFirmware() { root.set_env("OMBI_SIM_WIRE_LOG", wire_log); }
    void forget_wire() { ASSERT_TRUE(ombi::testing::write_file(wire_log, "")); }

    std::string folder() { return devio::defaultCacheFolder(); }
    // A first run on the mouse: discovery reads the firmware text, and the device's end
    // leaves the cache file.
    std::string first_run() {
        devio::testing::sim_device_rig rig(clock);
        rig.device->persistent_data_directory(folder());
        auto name = feature_of<devio::IFeature0005DeviceNameType>(*rig.device);
        EXPECT_TRUE(name);
        const std::string file =
            devio::cacheFileName(folder(), rig.device->pid(), rig.device->path());
        let_go(rig.device, log);
        return file;
    }
    std::string file_fw(const std::string& file) {
        auto parsed = devio::parseFeatureCacheFile(ombi::testing::read_file(file), nullptr);
        return parsed ? parsed->fw : "<unreadable>";
    }

    // First, so that it is there before any thread of a device and outlives them all.
    devio::testing::xlog_line_capture log;
    ombi::testing::test_root root;
    const std::string wire_log = (root.path() / "wire.log").string();
    ombi::platform::manual_clock clock;
};

TEST_F(DeviceFirmware, TheTextOfASimulatedMouse) {
    devio::testing::sim_device_rig rig(clock);
    rig.device->persistent_data_directory(folder());
    auto firmware = feature_of<devio::IFeature0003FirmwareInfo>(*rig.device);
    ASSERT_TRUE(firmware);
    EXPECT_EQ(firmware->GetFwInfoString().get().fwinfo, k_mouse_fw);
    auto name = feature_of<devio::IFeature0005DeviceNameType>(*rig.device);
    ASSERT_TRUE(name);
    std::string text;
    ASSERT_TRUE(name->GetDeviceName(&text));
    EXPECT_EQ(text, "Ombrisk Glide Mouse M7");
    std::string serial;
    ASSERT_TRUE(firmware->GetDeviceSerialNumber(&serial, nullptr, Cached::Yes));
    EXPECT_EQ(serial, "2131LZ0A1B2C");

    const std::string file = devio::cacheFileName(folder(), rig.device->pid(), rig.device->path());
    let_go(rig.device, log);
    EXPECT_EQ(file_fw(file), k_mouse_fw) << "the cache file is written for the text";
    EXPECT_TRUE(log.important_lines_containing("1A2B3C4D").empty());
    EXPECT_TRUE(log.important_lines_containing("2131LZ0A1B2C").empty());
    // Half of the unit identifier, or three characters of the serial number, in a dump of
    // answer bytes are too much already.
    const std::string unit_id = {'\x1A', '\x2B', '\x3C', '\x4D'};
    EXPECT_EQ(important_lines_showing(log, shown_forms(unit_id, 2)), std::vector<std::string>{});
    EXPECT_EQ(important_lines_showing(log, shown_forms("2131LZ0A1B2C", 3)),
              std::vector<std::string>{});
}

// Same firmware: the second run learns everything from its file; the check before the first
// command that reaches the device reads the text directly (index, count and entity are known
// from the cached answers) and lets the command through.
TEST_F(DeviceFirmware, TheSameFirmwareIsCheckedOnceAndPasses) {
    const std::string file = first_run();
    forget_wire();
    devio::testing::sim_device_rig rig(clock);
    rig.device->persistent_data_directory(folder());
    ASSERT_TRUE(feature_of<devio::IFeature0005DeviceNameType>(*rig.device));
    EXPECT_EQ(host_writes(wire_log), std::vector<std::string>{}) << "discovery came from the file";
    Bytes answer;
    EXPECT_TRUE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
    // Discovery asks for a ping before the next command; the check reads with the hints the
    // cached answers gave (index 2, entity 0).
    const std::vector<std::string> first = {"ping", "entity count", "entity 0", "ping"};
    EXPECT_EQ(host_writes(wire_log), first);
    EXPECT_TRUE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
    std::vector<std::string> second = first;
    second.push_back("ping");
    EXPECT_EQ(host_writes(wire_log), second) << "checked once";
    let_go(rig.device, log);
}

// Other firmware: the file's answers describe the old firmware, so the first command that
// reaches the device fails with FwVersionChanged after the check, and no file is written for
// the old text again.
TEST_F(DeviceFirmware, OtherFirmwareFailsTheCommandBeforeItIsSent) {
    const std::string file = first_run();
    ASSERT_EQ(file_fw(file), k_mouse_fw);
    forget_wire();
    log.clear();
    {
        devio::testing::sim_device_rig rig(clock, updated_mouse());
        rig.device->persistent_data_directory(folder());
        ASSERT_TRUE(feature_of<devio::IFeature0005DeviceNameType>(*rig.device));
        Bytes answer;
        devio::set_last_error(ErrorCode::Success);
        EXPECT_FALSE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::FwVersionChanged);
        EXPECT_EQ(log.lines_containing("wt_do_fwcheck fwinfo differs").size(), 1u);
        EXPECT_EQ(host_writes(wire_log),
                  (std::vector<std::string>{"ping", "entity count", "entity 0"}))
            << "the command itself is not sent";
        // The old firmware's answers are gone: a cached question goes to the device again.
        rig.settle();
        forget_wire();
        const Bytes get_name_feature = {0x10, 0xFF, 0x00, 0x00, 0x00, 0x05};
        EXPECT_TRUE(rig.device->send_sync(get_name_feature, answer, Cached::Yes, {}));
        EXPECT_EQ(host_writes(wire_log), std::vector<std::string>{"get feature"});
        let_go(rig.device, log);
    }
    EXPECT_TRUE(log.important_lines_containing("1A2B3C4D").empty());
    EXPECT_EQ(file_fw(file), k_mouse_fw) << "no text, no file: the old one stays until discovery";
}

} // namespace
