// The updater's result window: messages with their sender, and a program's end seen only
// after everything it sent has been read.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/message_window.h>
#include <ombi/platform/process.h>
#include <ombi/testing/descriptor_limit.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/worker_window.h"

namespace {

using ombi::updater::worker_window;

struct window_heard {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// Run as a child: posts three results to the window named in the environment, then ends.
TEST(WorkerWindowChild, Run) {
    const char* name = std::getenv("OMBI_WORKER_WINDOW_CHILD");
    if (!name)
        GTEST_SKIP() << "helper process for the worker window's tests";
    for (std::uint64_t i = 1; i <= 3; ++i)
        ombi::platform::post_window_message(name, 0x8001, i, 5);
    std::_Exit(0);
}

TEST(WorkerWindow, MessagesComeWithTheirSenderAndAProgramsEndAfterThem) {
    ombi::testing::test_root root;
    window_heard heard;
    worker_window window(
        [&](const ombi::platform::window_message& m) {
            heard.add(std::to_string(m.id) + " " + std::to_string(m.wparam) + " from " +
                      (m.sender_pid == ::getpid() ? "us" : std::to_string(m.sender_pid)));
        },
        [&](std::uint64_t token) { heard.add("end " + std::to_string(token)); });
    ASSERT_NE(window.handle(), 0u);
    EXPECT_LT(window.handle(), 1ull << 63);
    EXPECT_EQ(window.name(), "ombiquen-window-" + std::to_string(window.handle()));

    ASSERT_TRUE(ombi::platform::post_window_message(window.name(), 0x8004, 9).delivered);
    ASSERT_TRUE(ombi::testing::eventually([&] { return heard.all().size() == 1; }));
    EXPECT_EQ(heard.all()[0], "32772 9 from us");

    root.set_env("OMBI_WORKER_WINDOW_CHILD", window.name());
    auto started = ombi::platform::process::spawn(
        {{"/proc/self/exe", "--gtest_filter=WorkerWindowChild.Run"}, {}});
    ASSERT_TRUE(started.child) << started.error;
    const std::string pid = std::to_string(started.child->pid());
    window.watch(started.child->pidfd(), 42);
    ASSERT_TRUE(ombi::testing::eventually([&] { return heard.all().size() == 5; }));
    EXPECT_EQ(heard.all(),
              (std::vector<std::string>{"32772 9 from us", "32769 1 from " + pid,
                                        "32769 2 from " + pid, "32769 3 from " + pid, "end 42"}));
    started.child->wait();
    window.stop();
    window.stop();
    EXPECT_FALSE(ombi::platform::post_window_message(window.name(), 0x8004, 9).delivered)
        << "the window went with its thread";
}

TEST(WorkerWindow, AnUnwatchedProgramsEndIsNotReported) {
    ombi::testing::test_root root;
    const std::string gate = (root.temp() / "gate").string();
    std::atomic<int> ends{0};
    worker_window window([](const ombi::platform::window_message&) {},
                         [&](std::uint64_t) { ++ends; });
    // The first ends only once it is no longer watched.
    auto first = ombi::platform::process::spawn(
        {{"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 3", gate}, {}});
    auto second = ombi::platform::process::spawn({{"/bin/sh", "-c", "exit 4"}, {}});
    ASSERT_TRUE(first.child && second.child);
    window.watch(first.child->pidfd(), 1);
    window.unwatch(1);
    ombi::testing::write_file(gate, "go");
    window.watch(second.child->pidfd(), 2);
    ASSERT_TRUE(ombi::testing::eventually([&] { return ends == 1; }));
    EXPECT_EQ(first.child->wait().code, 3);
    EXPECT_EQ(second.child->wait().code, 4);
    EXPECT_EQ(ends, 1);
}

// The thread watches a copy of its own: a caller that closes its pidfd right after unwatching
// it, and gets the same number back for the next program, still hears that one end.
TEST(WorkerWindow, AClosedPidfdsNumberTakenAgainIsWatchedForTheNewProgram) {
    ombi::testing::test_root root;
    const std::string gate = (root.temp() / "gate").string();
    window_heard heard;
    worker_window window([](const ombi::platform::window_message&) {},
                         [&](std::uint64_t token) { heard.add("end " + std::to_string(token)); });
    auto first = ombi::platform::process::spawn(
        {{"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 3", gate}, {}});
    auto second = ombi::platform::process::spawn(
        {{"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 4", gate}, {}});
    ASSERT_TRUE(first.child && second.child);
    const int first_fd = static_cast<int>(::syscall(SYS_pidfd_open, first.child->pid(), 0));
    ASSERT_GE(first_fd, 0);
    window.watch(first_fd, 1);
    window.unwatch(1);
    ::close(first_fd);
    // The lowest free number: the one just closed.
    const int second_fd = static_cast<int>(::syscall(SYS_pidfd_open, second.child->pid(), 0));
    ASSERT_GE(second_fd, 0);
    window.watch(second_fd, 2);
    ::close(second_fd);
    ombi::testing::write_file(gate, "go");
    EXPECT_EQ(first.child->wait().code, 3);
    EXPECT_EQ(second.child->wait().code, 4);
    ASSERT_TRUE(ombi::testing::eventually([&] { return !heard.all().empty(); }));
    EXPECT_EQ(heard.all(), std::vector<std::string>{"end 2"});
}

// A window that cannot be made (its stop signal takes the last descriptor, leaving none for
// the window's socket): the thread still sees watched programs end and stops when told.
TEST(WorkerWindow, WithoutAWindowProgramsAreStillSeenToEnd) {
    ombi::testing::test_root root;
    const std::string gate = (root.temp() / "gate").string();
    window_heard heard;
    ombi::testing::one_descriptor_left limit;
    worker_window window([](const ombi::platform::window_message&) {},
                         [&](std::uint64_t token) { heard.add("end " + std::to_string(token)); });
    limit.restore();
    EXPECT_EQ(window.handle(), 0u);
    EXPECT_EQ(window.name(), "");
    auto first = ombi::platform::process::spawn({{"/bin/sh", "-c", "exit 4"}, {}});
    // The second ends only once it is no longer watched: an end seen before the unwatch is
    // rightly reported.
    auto second = ombi::platform::process::spawn(
        {{"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 5", gate}, {}});
    ASSERT_TRUE(first.child && second.child);
    window.watch(first.child->pidfd(), 7);
    window.watch(second.child->pidfd(), 8);
    window.unwatch(8);
    ASSERT_TRUE(ombi::testing::eventually([&] { return !heard.all().empty(); }));
    EXPECT_EQ(first.child->wait().code, 4);
    ombi::testing::write_file(gate, "go");
    EXPECT_EQ(second.child->wait().code, 5);
    // A third program's end comes from a wait that would also have seen the second's.
    auto third = ombi::platform::process::spawn({{"/bin/sh", "-c", "exit 6"}, {}});
    ASSERT_TRUE(third.child);
    window.watch(third.child->pidfd(), 9);
    ASSERT_TRUE(ombi::testing::eventually([&] { return heard.all().size() >= 2; }));
    EXPECT_EQ(third.child->wait().code, 6);
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"end 7", "end 9"}));
    window.stop();
}

} // namespace
