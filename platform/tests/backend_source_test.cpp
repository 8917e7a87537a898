/*
 * Checks how a backend choice is made and reported, first by calling process_backend_source() over
 * a table of variable and file contents, then through the process's own HID and Bluetooth
 * backends. The second check runs in a child process: one test writes a malformed deployment file,
 * starts this program again for a single named test with the variables set, and judges it by exit
 * status and output. Run directly, that child test skips itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "backend_source.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/hid_sim.h"
#include <ombi/testing/child_process.h>
#include <ombi/testing/test_root.h>

// The process's HID and Bluetooth backends are chosen by one rule: the environment, else the
// deployment file, else the simulator. The file is read only when the environment is silent,
// so setting the variable gets past a file that cannot be read.

namespace {

namespace fs = std::filesystem;
using ombi::platform::process_backend_source;

TEST(ProcessBackendSource, TheEnvironmentIsAskedBeforeTheFileIsRead) {
    const struct {
        const char* name;
        const char* env;                   // null: unset
        const char* file;                  // null: no file
        // Also decides which branch a case takes: with no origin the call must return nothing and
        // explain itself through the error.
        std::optional<std::string> origin; // nullopt: no choice
        std::string text;
    } cases[] = {
        {"environment over a malformed file", "hidraw", "{ broken", "OMBI_HID_BACKEND", "hidraw"},
        {"environment over a file of the wrong shape", "sim", R"({"hardware":{"hid_backend":3}})",
         "OMBI_HID_BACKEND", "sim"},
        {"environment over the file's key", "sim", R"({"hardware":{"hid_backend":"hidraw"}})",
         "OMBI_HID_BACKEND", "sim"},
        {"the file's key", nullptr, R"({"hardware":{"hid_backend":"hidraw"}})",
         "deployment file key hardware.hid_backend", "hidraw"},
        {"an empty variable counts as unset", "", R"({"hardware":{"hid_backend":"hidraw"}})",
         "deployment file key hardware.hid_backend", "hidraw"},
        {"neither", nullptr, nullptr, "default", "sim"},
        {"a file without the key", nullptr, R"({"brand":{}})", "default", "sim"},
        {"a malformed file and no variable", nullptr, "{ broken", std::nullopt, ""},
        {"a key of the wrong type and no variable", nullptr, R"({"hardware":{"hid_backend":3}})",
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per case, so that a file written for one case is not there for "neither",
        // which expects the default.
        ombi::testing::test_root root;
        // Tests the pointer, not the text: "" still goes to set_env, and only null removes the
        // variable.
        if (c.env)
            root.set_env(ombi::platform::hid::backend_env, c.env);
        else
            ::unsetenv(ombi::platform::hid::backend_env);
        // The stream is a temporary, closed at the end of the statement, so the contents are on
        // disk before the lookup.
        if (c.file)
            std::ofstream(root.deployment_file()) << c.file;
        std::string error;
        const auto source = process_backend_source(ombi::platform::hid::backend_env,
                                                   ombi::platform::hid::backend_key, error);
        // Fatal on a mismatch, because the branch below dereferences c.origin whenever a source
        // came back.
        ASSERT_EQ(source.has_value(), c.origin.has_value()) << error;
        if (source) {
            EXPECT_EQ(source->origin, *c.origin);
            EXPECT_EQ(source->text, c.text);
        } else {
            // A failed choice has to name the file at fault, so that the user knows what to mend.
            EXPECT_NE(error.find(root.deployment_file().string()), std::string::npos) << error;
        }
    }
}

// In a child: the process's own backends, with the variables set over a malformed file.
TEST(ProcessBackendChild, MakesBothBackends) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by ProcessBackend.TheEnvironmentWinsOverAMalformedDeploymentFile";
    EXPECT_NE(ombi::platform::hid::process_sim_backend(), nullptr);
    EXPECT_NE(ombi::platform::bt::process_sim_backend(), nullptr);
}

TEST(ProcessBackend, TheEnvironmentWinsOverAMalformedDeploymentFile) {
    ombi::testing::test_root root;
    std::ofstream(root.deployment_file()) << "{ broken";
    const auto run = ombi::testing::run_self("ProcessBackendChild.MakesBothBackends",
                                             {{"OMBI_HID_BACKEND", "sim"},
                                              {"OMBI_BT_BACKEND", "sim"},
                                              {"OMBI_DEPLOYMENT_FILE", root.deployment_file()}});
    // Checked apart from the exit code, which means nothing for a child that ended by a signal.
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // An exit code of 0 is not enough: GoogleTest also returns 0 when the test was skipped or the
    // filter matched nothing. The count of one passed test shows that the child's body ran.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

} // namespace
