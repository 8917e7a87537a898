// The simulator as the program starts it: the scenario's receivers on the sim HID backend, its
// radios on the sim Bluetooth backend, and a bad scenario an error at start.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/process_simulation.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/test_root.h"

namespace {

namespace bt = ombi::platform::bt;
namespace hid = ombi::platform::hid;
using ombi::sim::process_simulation;

// Counts HID interfaces, not receivers. One endpoint can have several collections, so callers
// compare this with zero and use plugged_endpoints() for the number of receivers.
std::size_t process_sim_plugged(hid::sim_backend& backend) {
    return backend.enumerate().interfaces.size();
}

TEST(ProcessSimulation, TheDefaultPlugsReceiversAndAPoweredRadio) {
    auto hid_backend = std::make_shared<hid::sim_backend>();
    auto bt_backend = std::make_shared<bt::sim_backend>();
    std::string error;
    {
        // The run owns what it plugs in, so the inner block sets how long the receivers and the
        // radio exist. On failure the result is null and the reason is in error.
        auto run = process_simulation::start(ombi::sim::default_scenario(), hid_backend, 0x7A50,
                                             bt_backend, error);
        ASSERT_TRUE(run) << error;
        EXPECT_EQ(run->plugged_endpoints(), 2u);
        EXPECT_GT(process_sim_plugged(*hid_backend), 0u);
        const auto radios = bt_backend->radios();
        ASSERT_EQ(radios.size(), 1u);
        EXPECT_EQ(radios[0].path, "sim/hci0");
        EXPECT_TRUE(radios[0].powered);
        EXPECT_EQ(bt::address_text(radios[0].addr), "5C:F3:70:0A:1B:2C");
    }
    // Gone with its owner.
    EXPECT_EQ(process_sim_plugged(*hid_backend), 0u);
    // The test holds both backends itself, so they outlive the run and can still be asked what is
    // left.
    EXPECT_TRUE(bt_backend->radios().empty());
}

TEST(ProcessSimulation, EachSideIsPluggedOnlyWhenItsBackendIsTheSimulators) {
    const auto s = ombi::sim::parse_scenario(
        R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55", "powered": false},
                                 {"address": "00:11:22:33:44:56", "name": "second"}],
            "receivers": [{"kind": "varrow", "product_id": "0x5A01"}]})");
    std::string error;
    auto bt_backend = std::make_shared<bt::sim_backend>();
    // A null backend means that side is not simulated. The scenario's receiver is then passed over
    // without an error, and only the two radios appear.
    auto bt_only = process_simulation::start(s, nullptr, 0x7A50, bt_backend, error);
    ASSERT_TRUE(bt_only) << error;
    EXPECT_EQ(bt_only->plugged_endpoints(), 0u);
    const auto radios = bt_backend->radios();
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_FALSE(radios[0].powered);
    EXPECT_EQ(radios[1].name, "second");
    EXPECT_TRUE(radios[1].powered) << "powered unless the scenario says otherwise";

    auto hid_backend = std::make_shared<hid::sim_backend>();
    // The same parsed scenario serves a second start, with the sides exchanged: one receiver is
    // plugged in and no radio path is listed.
    auto hid_only = process_simulation::start(s, hid_backend, 0x7A50, nullptr, error);
    ASSERT_TRUE(hid_only) << error;
    EXPECT_EQ(hid_only->plugged_endpoints(), 1u);
    EXPECT_TRUE(hid_only->radio_paths().empty());
}

// What a start logs ends its lines, on either side and when a side is left out.
TEST(ProcessSimulation, EveryLineOfAStartEndsWithItsNewline) {
    const auto s = ombi::sim::parse_scenario(
        R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55"}],
            "receivers": [{"kind": "varrow", "product_id": "0x5A01"}]})");
    const struct {
        const char* name;
        bool hid;
        bool bt;
    } rows[] = {{"both", true, true}, {"HID only", true, false}, {"Bluetooth only", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::testing::log_capture log;
        std::string error;
        auto run = process_simulation::start(
            s, row.hid ? std::make_shared<hid::sim_backend>() : nullptr, 0x7A50,
            row.bt ? std::make_shared<bt::sim_backend>() : nullptr, error);
        ASSERT_TRUE(run) << error;
        // Counted so that the newline check cannot pass merely because nothing was logged on the
        // "sim" channel.
        int lines = 0;
        for (const auto& l : log.lines()) {
            if (l.channel != "sim")
                continue;
            SCOPED_TRACE(l.message);
            ++lines;
            ASSERT_FALSE(l.message.empty());
            EXPECT_EQ(l.message.back(), '\n');
        }
        // With both sides simulated one line is enough. With one side left out there must be a
        // second line that says so, hence the minimum of 2.
        EXPECT_GE(lines, row.hid && row.bt ? 1 : 2) << "the start and what is left out";
    }
}

TEST(ProcessSimulation, ARadioPathTakenIsAnErrorAndLeavesNothingBehind) {
    auto bt_backend = std::make_shared<bt::sim_backend>();
    // The scenario's radios give no path, so they are numbered in order: the first takes sim/hci0
    // and the second wants sim/hci1, which this radio already holds. The start therefore fails
    // halfway, with one radio already added.
    ASSERT_TRUE(bt_backend->add_radio({"sim/hci1", 1, "other", true, false}));
    const auto s = ombi::sim::parse_scenario(
        R"({"bluetooth_radios": [{"address": "00:11:22:33:44:55"}, {"address": "00:11:22:33:44:56"}]})");
    std::string error;
    EXPECT_FALSE(process_simulation::start(s, nullptr, 0x7A50, bt_backend, error));
    EXPECT_NE(error.find("sim/hci1"), std::string::npos) << error;
    const auto radios = bt_backend->radios();
    ASSERT_EQ(radios.size(), 1u) << "the radio added before the failure is taken away again";
    // The name is checked because the path alone would not tell this radio from one that the
    // scenario had put in its place.
    EXPECT_EQ(radios[0].name, "other");
}

// The process's own backends: chosen as the program chooses them (sim by default).
TEST(ProcessSimulation, TheProgramsCallRunsTheNamedScenarioOrRefusesABadOne) {
    ombi::testing::test_root root;
    const auto bad = root.temp() / "bad.json";
    // The address has five pairs instead of six. The stream is a temporary, so the file is flushed
    // and closed at the end of the statement, before the simulation reads it.
    std::ofstream(bad) << R"({"bluetooth_radios": [{"address": "00:11:22:33:44"}]})";
    ::setenv("OMBI_SIM_SCENARIO", bad.c_str(), 1);
    auto refused = ombi::sim::start_simulation_if_chosen();
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.running, nullptr);
    // The message must name the field with its index, so that the author of a scenario can find
    // the entry at fault.
    EXPECT_NE(refused.error.find("bluetooth_radios[0].address"), std::string::npos)
        << refused.error;

    const auto good = root.temp() / "good.json";
    std::ofstream(good)
        << R"({"bluetooth_radios": [{"path": "sim/hci7", "address": "00:11:22:33:44:55"}]})";
    ::setenv("OMBI_SIM_SCENARIO", good.c_str(), 1);
    // The variable is read during this call, so it can be unset straight after it. That comes
    // before the assertions, which could leave the test early and let the setting reach later
    // tests.
    auto started = ombi::sim::start_simulation_if_chosen();
    ::unsetenv("OMBI_SIM_SCENARIO");
    ASSERT_TRUE(started.ok()) << started.error;
    ASSERT_NE(started.running, nullptr);
    const auto process_bt = bt::process_sim_backend();
    ASSERT_NE(process_bt, nullptr);
    const auto radios = process_bt->radios();
    ASSERT_EQ(radios.size(), 1u);
    EXPECT_EQ(radios[0].path, "sim/hci7");
    // This backend belongs to the process and not to the test, so the radio has to be removed here
    // or later tests would find it.
    started.running.reset();
    EXPECT_TRUE(process_bt->radios().empty());
}

} // namespace
