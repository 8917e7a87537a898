// The bounded wait for a flock that another open file holds, on the caller's clock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include <ombi/platform/clock.h>
#include <ombi/platform/file_lock.h>
#include <ombi/testing/test_root.h>

#include "support/lock_holder.h"

namespace {

using namespace std::chrono_literals;

// Holders that make progress keep the wait going, a limit at a time after the last progress,
// and never past file_lock_progress_factor limits in all, however often they report it: each
// look at the limits 1 to 9 is answered as the row says, and one that always reports progress
// (before the cap and at it) is given up at the tenth limit all the same.
TEST(FileLockWithin, ProgressExtendsTheWaitALimitAtATimeUpToTenLimits) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(ombi::platform::file_lock_limit);
    const struct {
        const char* what;
        int progressing_looks; // looks answered "progress" before the first "none"; -1: all
        int ends_after_limits;
        int looks;
    } rows[] = {
        {"no progress", 0, 1, 1},
        {"progress at the first three looks", 3, 4, 4},
        {"progress at every look, past the cap too", -1, ombi::platform::file_lock_progress_factor,
         ombi::platform::file_lock_progress_factor - 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const auto file = root.path() / "held.lock";
        ombi::platform_testing::lock_holder holder(file, LOCK_EX);
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ombi::platform::manual_clock time;
        std::atomic<int> looks{0};
        const std::function<bool()> progressed = [&] {
            const int look = ++looks;
            return r.progressing_looks < 0 || look <= r.progressing_looks;
        };
        auto call = std::async(std::launch::async, [&] {
            return ombi::platform::lock_file_within(fd, LOCK_EX, limit, time, progressed);
        });
        const bool waited = ombi::platform_testing::still_waits_through(
            time, call, limit * r.ends_after_limits - 1ms);
        const bool ended = waited && ombi::platform_testing::ends_after(time, call, 1ms);
        holder.release();
        EXPECT_TRUE(ended);
        EXPECT_EQ(call.get(), ended ? EWOULDBLOCK : 0);
        EXPECT_EQ(looks.load(), r.looks);
        ::close(fd);
    }
}

} // namespace
