/*
 * Exercises the test helpers by using them on themselves. The two child tests skip unless
 * is_child() says they were launched as a child; a third test starts each by its full name through
 * run_self and checks how the process ended. The remaining tests cover file round trips and
 * waiting for a condition.
 */
#include "ombi/testing/child_process.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

TEST(TestSupportChild, PrintsAndExits) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "runs only as a child";
    std::printf("child says %s\n", std::getenv("CHILD_WORD"));
    // _Exit does not flush stdio, so text still buffered for a redirected stdout would be lost
    // without this.
    std::fflush(stdout);
    std::_Exit(7);
}

TEST(TestSupportChild, DiesOfASignal) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "runs only as a child";
    std::raise(SIGKILL);
}

TEST(TestSupport, RunSelfReportsExitCodeSignalAndOutput) {
    auto r = ombi::testing::run_self("TestSupportChild.PrintsAndExits", {{"CHILD_WORD", "hello"}});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.output.find("child says hello"), std::string::npos) << r.output;

    r = ombi::testing::run_self("TestSupportChild.DiesOfASignal");
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(TestSupport, FilesRoundTripBinaryBytesAndMissingFileIsEmpty) {
    ombi::testing::test_root root;
    const auto path = root.path() / "a" / "b" / "f.bin";
    // The explicit length 6 keeps the embedded NUL; the literal alone would stop after "x".
    const std::string bytes("x\0y\r\n\xff", 6);
    ASSERT_TRUE(ombi::testing::write_file(path, bytes));
    EXPECT_EQ(ombi::testing::read_file(path), bytes);
    EXPECT_EQ(ombi::testing::read_file(root.path() / "missing"), "");
}

TEST(TestSupport, EventuallySeesAnotherThreadsEffectAndGivesUp) {
    std::atomic<bool> flag{false};
    std::thread t([&] { flag = true; });
    EXPECT_TRUE(ombi::testing::eventually([&] { return flag.load(); }));
    t.join();
    EXPECT_FALSE(ombi::testing::eventually([] { return false; }, 5ms));
}
