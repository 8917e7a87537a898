// Host information from a made-up /proc and sysfs: what a usual machine gives, and each
// malformed content giving an empty field rather than a wrong one or a crash.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host_info.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"

namespace {

namespace fs = std::filesystem;
using ombi::frontend::host_info;
using ombi::frontend::host_info_screen;
using ombi::frontend::host_info_sources;

// Four processors in two packages: physical id is 0, 0, 1, 1. Fields given per package therefore
// have two lines, while the load is divided by four. Only the first block has a cpu MHz line,
// which serves as the fallback for the current clock speed.
const char* const host_info_cpuinfo_two_packages =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Xeon(R) "
    "Gold 6230 CPU @ 2.10GHz\nphysical id\t: 0\ncpu MHz\t\t: 2100.000\ncpu cores\t: 20\n\n"
    "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Xeon(R) "
    "Gold 6230 CPU @ 2.10GHz\nphysical id\t: 0\ncpu cores\t: 20\n\n"
    "processor\t: 2\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Xeon(R) "
    "Gold 6230 CPU @ 2.10GHz\nphysical id\t: 1\ncpu cores\t: 20\n\n"
    "processor\t: 3\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Xeon(R) "
    "Gold 6230 CPU @ 2.10GHz\nphysical id\t: 1\ncpu cores\t: 20\n\n";

class HostInfo : public ::testing::Test {
protected:
    // The path is relative to the test's root. A failed write ends only this helper, not the
    // calling test.
    void put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(ombi::testing::write_file(root.path() / relative, bytes)) << relative;
    }
    // Points every source into the test's root, so nothing of the real machine is read. Without an
    // argument there is no screen at all, which is a different case from a screen of size zero.
    host_info collect(std::optional<host_info_screen> screen = std::nullopt) {
        host_info_sources sources;
        sources.proc_root = root.path() / "proc";
        sources.sys_root = root.path() / "sys";
        sources.screen = screen;
        return host_info::collect(sources);
    }
    // The cpufreq files are in kHz and the fields in MHz, so 2400000 becomes 2400. card0-HDMI-A-1
    // is a connector and must not count as a third adapter. Only card1 has a video memory file, so
    // the memory field has one line where the other adapter fields have two.
    void usual_machine() {
        put("proc/cpuinfo", host_info_cpuinfo_two_packages);
        put("proc/loadavg", "1.00 0.80 0.50 2/900 12345\n");
        put("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2400000\n");
        put("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3900000\n");
        put("sys/class/drm/card0/device/vendor", "0x8086\n");
        put("sys/class/drm/card0/device/uevent",
            "DRIVER=i915\nPCI_CLASS=30000\nPCI_ID=8086:3E92\nPCI_SLOT_NAME=0000:00:02.0\n");
        put("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
        put("sys/class/drm/card1/device/vendor", "0x1002\n");
        put("sys/class/drm/card1/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
        put("sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n");
    }
    ombi::testing::test_root root;
};

TEST_F(HostInfo, AUsualMachineFillsEveryField) {
    usual_machine();
    const host_info info = collect(host_info_screen{24, 2560, 1440, 59.951});
    EXPECT_EQ(info.current_clock_speed, "2400");
    EXPECT_EQ(info.max_clock_speed, "3900");
    EXPECT_EQ(info.family, "6\n6") << "one value per processor package";
    EXPECT_EQ(info.manufacturer, "GenuineIntel\nGenuineIntel");
    EXPECT_EQ(info.name,
              "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz\nIntel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz");
    EXPECT_EQ(info.number_of_cores, "20\n20");
    // 1.00 / 4 = 0.25, the first of the three averages in loadavg.
    EXPECT_EQ(info.load_percentage, "25") << "1.00 over four processors";
    EXPECT_EQ(info.adapter_compatibility, "Intel Corporation\nAdvanced Micro Devices, Inc.")
        << "two adapters, not their connectors";
    EXPECT_EQ(info.video_name, "i915\namdgpu");
    EXPECT_EQ(info.video_processor, "8086:3E92\n1002:73BF");
    EXPECT_EQ(info.adapter_ram, "17163091968");
    EXPECT_EQ(info.bits_per_pixel, "24");
    EXPECT_EQ(info.horizontal_resolution, "2560");
    EXPECT_EQ(info.vertical_resolution, "1440");
    // 59.951 is rounded to the nearest whole number; cutting it off would give 59.
    EXPECT_EQ(info.refresh_rate, "60");
}

// The root has neither proc nor sys and no screen is given. The list names each field by hand, so
// a field added to host_info has to be added here to be covered.
TEST_F(HostInfo, NothingToReadLeavesEveryFieldEmpty) {
    const host_info info = collect();
    for (const std::string* field :
         {&info.current_clock_speed, &info.family, &info.load_percentage, &info.manufacturer,
          &info.max_clock_speed, &info.name, &info.number_of_cores, &info.bits_per_pixel,
          &info.adapter_compatibility, &info.horizontal_resolution, &info.video_name,
          &info.video_processor, &info.adapter_ram, &info.refresh_rate, &info.vertical_resolution})
        EXPECT_EQ(*field, "");
}

TEST_F(HostInfo, MalformedContentsGiveEmptyFields) {
    struct row {
        const char* what;
        std::string file;
        std::string bytes;
        // A pointer to member, so each row can name the one field it checks.
        std::string host_info::*field;
        std::string expected;
    };
    const std::string freq = "sys/devices/system/cpu/cpu0/cpufreq/";
    // Not every bad file empties its field. An unreadable current frequency falls back to cpu MHz,
    // 2100.000, giving 2100; a load of 37.50 over four processors would be 937 percent and is held
    // at 100; an unknown vendor keeps its raw number; a bad card0 file drops only that adapter's
    // line. In the name, each invalid byte becomes U+FFFD and the control byte is dropped. The
    // zero-byte row passes its length, 8, since the string would otherwise end at the zero, and
    // splits the literal so that the digits after \0 do not join the escape.
    const std::vector<row> rows = {
        {"frequency not a number", freq + "scaling_cur_freq", "fast\n",
         &host_info::current_clock_speed, "2100"},
        {"frequency negative", freq + "cpuinfo_max_freq", "-3900000\n", &host_info::max_clock_speed,
         ""},
        {"frequency overflowing", freq + "cpuinfo_max_freq", "99999999999999999999999\n",
         &host_info::max_clock_speed, ""},
        {"frequency with a tail", freq + "cpuinfo_max_freq", "3900000 kHz\n",
         &host_info::max_clock_speed, ""},
        {"frequency empty", freq + "cpuinfo_max_freq", "", &host_info::max_clock_speed, ""},
        {"frequency file too long", freq + "cpuinfo_max_freq", std::string(5000, '1'),
         &host_info::max_clock_speed, ""},
        {"frequency with a zero byte", freq + "cpuinfo_max_freq",
         std::string("39\0"
                     "00000",
                     8),
         &host_info::max_clock_speed, ""},
        {"load not a number", "proc/loadavg", "high 0.8 0.5\n", &host_info::load_percentage, ""},
        {"load with two points", "proc/loadavg", "1.0.0 0.8 0.5\n", &host_info::load_percentage,
         ""},
        {"load beyond the processors", "proc/loadavg", "37.50 1 1\n", &host_info::load_percentage,
         "100"},
        {"cpuinfo without colons", "proc/cpuinfo", "processor 0\nmodel name Intel\n\n",
         &host_info::name, ""},
        {"cpuinfo name not UTF-8", "proc/cpuinfo", "model name\t: Bad \xFF\xFE Chip\x01\n",
         &host_info::name, "Bad \xEF\xBF\xBD\xEF\xBF\xBD Chip"},
        {"cpuinfo name too long", "proc/cpuinfo", "model name\t: " + std::string(300, 'x') + "\n",
         &host_info::name, ""},
        {"cpuinfo line too long", "proc/cpuinfo",
         "model name\t: " + std::string(5000, 'x') + "\nvendor_id\t: AuthenticAMD\n",
         &host_info::name, ""},
        {"cpuinfo cores not a number", "proc/cpuinfo", "cpu cores\t: many\n",
         &host_info::number_of_cores, ""},
        {"cpuinfo empty", "proc/cpuinfo", "", &host_info::family, ""},
        {"cpuinfo only blank lines", "proc/cpuinfo", "\n\n\n", &host_info::family, ""},
        {"vendor unknown", "sys/class/drm/card0/device/vendor", "0xabcd\n",
         &host_info::adapter_compatibility, "0xabcd\nAdvanced Micro Devices, Inc."},
        {"vendor with control bytes", "sys/class/drm/card0/device/vendor", "\x1b[31m0x8086\n",
         &host_info::adapter_compatibility, "Advanced Micro Devices, Inc."},
        {"uevent without a driver", "sys/class/drm/card0/device/uevent", "PCI_ID=8086:3E92\n",
         &host_info::video_name, "amdgpu"},
        {"uevent cut short", "sys/class/drm/card0/device/uevent", "DRIVER", &host_info::video_name,
         "amdgpu"},
        {"video memory not a number", "sys/class/drm/card1/device/mem_info_vram_total", "16G\n",
         &host_info::adapter_ram, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The complete machine is written first and one file replaced after it, so that file is
        // the only difference from the usual case.
        usual_machine();
        put(r.file, r.bytes);
        EXPECT_EQ(collect().*(r.field), r.expected);
        // Both trees go before the next row, so no replaced file is left over from this one.
        fs::remove_all(root.path() / "proc");
        fs::remove_all(root.path() / "sys");
    }
}

TEST_F(HostInfo, WhatIsNoRegularFileIsNotRead) {
    usual_machine();
    // A FIFO where an attribute belongs would hold the reader for good.
    const fs::path fifo = root.path() / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    // mkfifo fails when the path already exists, so the regular file has to go first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::remove(root.path() / "proc/cpuinfo");
    // A directory under the file's name: it exists but has no bytes to read, and the name must
    // come out empty.
    fs::create_directories(root.path() / "proc/cpuinfo");
    const host_info info = collect();
    EXPECT_EQ(info.max_clock_speed, "");
    EXPECT_EQ(info.name, "");
    // The neighbouring attribute is still read: one unusable file does not stop the rest.
    EXPECT_EQ(info.current_clock_speed, "2400");
}

TEST_F(HostInfo, AHugeCpuinfoIsReadInItsFirstWholeLines) {
    std::string text;
    // Whole copies are added until the text has at least 1126400 bytes, a little over 1 MiB.
    // Wherever the reading stops, complete blocks come before that point.
    while (text.size() < 1100 * 1024)
        text += host_info_cpuinfo_two_packages;
    put("proc/cpuinfo", text);
    const host_info info = collect();
    // Every copy repeats the physical ids 0 and 1, so thousands of blocks still make two packages
    // and not one line for each block.
    EXPECT_EQ(info.number_of_cores, "20\n20");
}

// Here a screen is given but its numbers are zero. They must come out as empty fields, as with no
// screen, and not as the text 0.
TEST_F(HostInfo, AScreenOfNoSizeGivesNoScreenFields) {
    const host_info info = collect(host_info_screen{0, 0, 0, 0});
    EXPECT_EQ(info.bits_per_pixel, "");
    EXPECT_EQ(info.horizontal_resolution, "");
    EXPECT_EQ(info.refresh_rate, "");
}

} // namespace
