/*
 * Checks process listing and signalling against the live system, and machine identity and OS
 * version text against files the test writes. The process tests compare results with what the
 * kernel reports for this process and a forked child. The machine tests point an environment
 * variable at a file under a temporary root, then rewrite that file for each row, so they also
 * need every call to read it afresh.
 */
#include <ombi/platform/machine.h>
#include <ombi/platform/process.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
namespace process = ombi::platform::process;
namespace machine = ombi::platform::machine;

namespace {

TEST(Processes, ListHoldsThisProcessWithItsParent) {
    const std::string name = fs::read_symlink("/proc/self/exe").filename().string();
    bool found = false;
    for (const auto& p : process::list_processes()) {
        if (p.pid == ::getpid()) {
            found = true;
            EXPECT_EQ(p.exe_name, name);
            EXPECT_EQ(p.parent, ::getppid());
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(process::parent_of(::getpid()), ::getppid());
    EXPECT_EQ(process::current_pid(), ::getpid());
    EXPECT_NE(process::current_tid(), 0u);
}

TEST(Processes, TerminateSendsSigterm) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only waits, so the signal is what ends it; _exit keeps it from running the
    // parent's exit handlers.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(process::terminate(child));
    int status = 0;
    // Reaping must come before the checks below: an unreaped child still holds its pid and can
    // still be signalled.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Gone now; and ids that would reach process groups are never signalled.
    EXPECT_FALSE(process::terminate(child));
    // To kill(), 0 means the caller's own process group and -1 every process it may signal.
    EXPECT_FALSE(process::terminate(0));
    EXPECT_FALSE(process::terminate(-1));
    EXPECT_FALSE(process::parent_of(child));
}

// An identifier is 32 hex digits, returned in lower case; 16 digits, a stray "g" or a missing file
// give an empty string.
TEST(Machine, IdentifierFileRules) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "machine-id";
    root.set_env("OMBI_MACHINE_ID_FILE", file.string());
    const struct {
        const char* content;
        const char* expected;
    } rows[] = {
        {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef\n", ""},
        {"0123456789abcdef0123456789abcdeg\n", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the read.
        std::ofstream(file, std::ios::trunc) << row.content;
        EXPECT_EQ(machine::machine_id(), row.expected) << row.content;
    }
    fs::remove(file);
    EXPECT_EQ(machine::machine_id(), "");
}

TEST(Machine, OsVersionTextFromOsReleaseAndKernel) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "os-release";
    root.set_env("OMBI_OS_RELEASE_FILE", file.string());
    const auto kernel = machine::kernel();
    EXPECT_GT(kernel.major, 0);
    EXPECT_FALSE(kernel.release.empty());
    const struct {
        const char* content;
        std::string pretty;
    } rows[] = {
        {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single \\'quoted\\''\n", "Single 'quoted'"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"NAME=only\n", ""},
    };
    for (const auto& row : rows) {
        std::ofstream(file, std::ios::trunc) << row.content;
        EXPECT_EQ(machine::os_pretty_name(), row.pretty) << row.content;
        // With release 6.1.0, "Plain" gives "Plain, Linux 6.1.0"; without a pretty name, just
        // "Linux 6.1.0".
        const std::string expected =
            (row.pretty.empty() ? "" : row.pretty + ", ") + "Linux " + kernel.release;
        EXPECT_EQ(machine::os_version_text(), expected);
    }
}

} // namespace
