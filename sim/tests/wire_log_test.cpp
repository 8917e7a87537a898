/*
 * Checks the text log of reports passing between the host and simulated devices or receivers: the
 * form of one line, when logging is on, and which lines an exchange leaves behind. The traffic
 * tests first name a log file in OMBI_SIM_WIRE_LOG, then build the device, drive it while a
 * collector waits for the answers, let the device go out of scope, and only then read the file
 * back. That order matters because the lines are compared as a complete ordered list or by exact
 * counts.
 */
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/sim/simulated_device.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/sim/wire_log.h"
#include "ombi/testing/fifo_guard.h"
#include "ombi/testing/test_root.h"
#include "receiver_test_support.h"
#include "sim_test_support.h"

namespace {

using ombi::sim::report;
using ombi::sim::wire_log;
using ombi::sim::testing::lines_of;

TEST(WireLogFormat, OneLinePerReportInLowerCaseHex) {
    struct row {
        wire_log::direction d;
        report bytes;
        const char* line;
    };
    const row rows[] = {
        {wire_log::direction::to_device,
         {0x10, 0xFF, 0x00, 0x1A},
         "W device /dev/hidraw2 10 ff 00 1a\n"},
        {wire_log::direction::to_host, {0x11, 0xAB}, "R device /dev/hidraw2 11 ab\n"},
        {wire_log::direction::to_host, {}, "R device /dev/hidraw2\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // The row with no bytes must end right after the path, so the separating space belongs to
        // each byte, not to the path.
        EXPECT_EQ(wire_log::format_line(r.d, "/dev/hidraw2", r.bytes), r.line);
    }
}

TEST(WireLog, WithoutTheVariableNothingIsWritten) {
    ombi::testing::test_root root;
    // The shell that runs the tests may have the variable set, so it is cleared before the log is
    // built.
    unsetenv("OMBI_SIM_WIRE_LOG");
    wire_log log;
    EXPECT_FALSE(log.enabled());
}

// A wire log named as a FIFO that nobody reads is refused at once, not waited on; one with a
// reader gets the lines.
TEST(WireLog, AFifoIsWrittenOnlyWhileSomeoneReadsIt) {
    ombi::testing::test_root root;
    const auto fifo = root.temp() / "wire.fifo";
    make_fifo(fifo);
    root.set_env("OMBI_SIM_WIRE_LOG", fifo.string());
    expect_no_wait_on_fifos({fifo}, [] {
        wire_log log;
        EXPECT_FALSE(log.enabled());
    });
    // O_NONBLOCK lets the read end open at once with no writer yet. The reader must exist before
    // the next wire_log is built, as that one is expected to be enabled.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        wire_log log;
        ASSERT_TRUE(log.enabled());
        log.record(wire_log::direction::to_device, "sim:x", {0x10, 0xFF});
    }
    char line[64] = {};
    // The line is 20 characters plus its line end. Reading at most 63 bytes into the zeroed buffer
    // leaves a terminator for the string comparison.
    EXPECT_EQ(::read(reader, line, sizeof line - 1), 21);
    EXPECT_STREQ(line, "W device sim:x 10 ff\n");
    ::close(reader);
}

TEST(WireLog, EveryReportInAndOutIsLoggedInOrder) {
    ombi::testing::test_root root;
    const auto file = root.temp() / "wire.log";
    root.set_env("OMBI_SIM_WIRE_LOG", file.string());
    {
        // The sink set by attach keeps a pointer to the collector, so the collector is declared
        // first and destroyed after the device.
        ombi::sim::testing::collector host;
        ombi::sim::simulated_device device(ombi::sim::testing::mouse(), "sim:wire");
        host.attach(device);
        device.write({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A});
        // Waiting here fixes the answer's place in the log ahead of the next write.
        ASSERT_TRUE(host.wait_for(1));
        device.write({0x10, 0xFF}); // dropped by the device, still on the wire
        device.set_battery(7, 0, 0);
        // The second report comes from set_battery; the two-byte write before it gets no answer.
        ASSERT_TRUE(host.wait_for(2));
    }
    EXPECT_EQ(lines_of(file),
              std::vector<std::string>({
                  "W device sim:wire 10 ff 00 1a 00 00 5a",
                  "R device sim:wire 11 ff 00 1a 04 02 5a 00 00 00 00 00 00 00 00 00 00 00 00 00",
                  "W device sim:wire 10 ff",
                  "R device sim:wire 11 ff 05 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              }));
}

TEST(WireLog, AReceiverLogsItsSlotsTrafficOnceAsItSeesIt) {
    ombi::testing::test_root root;
    const auto file = root.temp() / "receiver.log";
    root.set_env("OMBI_SIM_WIRE_LOG", file.string());
    {
        ombi::sim::testing::collector host;
        ombi::sim::simulated_receiver receiver(
            ombi::sim::testing::receiver_with_mouse(ombi::sim::receiver_kind::varrow), "sim:rw");
        host.attach(receiver);
        receiver.write({0x10, 0xFF, 0x81, 0x02, 0x00, 0x00, 0x00});
        ASSERT_TRUE(host.wait_for(1));
        // Byte 1 is now slot 01 instead of ff, yet both exchanges are expected under the
        // receiver's name, with no "device" lines beside them.
        receiver.write({0x10, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x5A});
        ASSERT_TRUE(host.wait_for(2));
        receiver.set_input_sink(nullptr);
    }
    EXPECT_EQ(lines_of(file),
              std::vector<std::string>({
                  "W receiver sim:rw 10 ff 81 02 00 00 00",
                  "R receiver sim:rw 10 ff 81 02 00 01 05",
                  "W receiver sim:rw 10 01 00 1a 00 00 5a",
                  "R receiver sim:rw 11 01 00 1a 04 02 5a 00 00 00 00 00 00 00 00 00 00 00 00 00",
              }));
}

TEST(WireLog, ParallelDevicesNeverBreakALine) {
    ombi::testing::test_root root;
    const auto file = root.temp() / "parallel.log";
    root.set_env("OMBI_SIM_WIRE_LOG", file.string());
    constexpr int k_devices = 4;
    constexpr int k_pings = 200;
    {
        std::vector<std::thread> threads;
        for (int d = 0; d < k_devices; ++d) {
            threads.emplace_back([d] {
                ombi::sim::testing::collector host;
                ombi::sim::simulated_device device(ombi::sim::testing::mouse(),
                                                   "sim:par" + std::to_string(d));
                host.attach(device);
                for (int i = 0; i < k_pings; ++i)
                    device.write(
                        {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, static_cast<std::uint8_t>(i)});
                // All 200 answers must arrive before the device is destroyed, since the counts
                // below include them.
                host.wait_for(k_pings);
            });
        }
        for (auto& t : threads)
            t.join();
    }
    // Two lines run together would not match. The pattern takes a single digit after "sim:par", so
    // it holds for at most ten devices.
    const std::regex shape("^[WR] device sim:par[0-9]( [0-9a-f]{2})+$");
    std::map<std::string, int> per_device;
    const auto lines = lines_of(file);
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
        // Joins the direction letter to the eight characters after "W device ", giving keys such
        // as "Wsim:par0".
        per_device[line.substr(0, 1) + line.substr(9, 8)]++;
    }
    // One write and one answer per ping: 2 * 4 * 200 = 1600 lines.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * k_devices * k_pings));
    for (int d = 0; d < k_devices; ++d) {
        EXPECT_EQ(per_device["Wsim:par" + std::to_string(d)], k_pings);
        EXPECT_EQ(per_device["Rsim:par" + std::to_string(d)], k_pings);
    }
}

} // namespace
