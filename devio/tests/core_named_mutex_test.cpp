/*
 * Checks how NamedMutex derives its name, when it holds the mutex and how long it waits. A plain
 * platform mutex opened on the expected shared name plays the other holder, so a failed try_lock
 * proves that both meet at one mutex. The timed tests run lock() on a second thread and move a
 * manual clock only after that thread waits on it.
 */
#include "devio/core/named_mutex.h"

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/platform/named_mutex.h"
#include "ombi/testing/test_root.h"

using namespace std::chrono_literals;

namespace {

TEST(NamedMutexName, DevicePathsBecomeTheSharedMutexName) {
    struct row {
        // Escaped text: the row "\\" is a single backslash and becomes "ombi.vxl:/".
        const char* path;
        const char* name;
    };
    const row rows[] = {
        {"\\\\?\\hid#vid_1234&pid_5a01#7&1a2b&0&0000#{4d1e55b2}",
         "ombi.vxl://?/hid#vid_1234&pid_5a01#7&1a2b&0&0000#{4d1e55b2}"},
        {"/dev/hidraw3", "ombi.vxl:/dev/hidraw3"},
        {"plain", "ombi.vxl:plain"},
        {"\\", "ombi.vxl:/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(devio::NamedMutex::sanitizedName(r.path), r.name);
    }
}

TEST(NamedMutexName, TwoSpellingsOfOnePathMeetAtOneMutex) {
    ombi::testing::test_root root;
    // The last argument true takes the mutex in the constructor, with no call to lock().
    devio::NamedMutex held("a\\b", 15, true);
    ombi::platform::named_mutex same("ombi.vxl:a/b");
    EXPECT_FALSE(same.try_lock());
}

TEST(NamedMutexObject, AnEmptyNameMakesNoMutex) {
    ombi::testing::test_root root;
    devio::NamedMutex none("", 15, true);
    EXPECT_FALSE(none.hasHandle());
    // Neither waits nor touches a handle.
    none.lock();
    EXPECT_FALSE(none.unlock());
}

TEST(NamedMutexObject, LockNowHoldsItUntilDestruction) {
    ombi::testing::test_root root;
    ombi::platform::named_mutex probe("ombi.vxl:/dev/hidraw1");
    {
        devio::NamedMutex held("/dev/hidraw1", 15, true);
        ASSERT_TRUE(held.hasHandle());
        EXPECT_FALSE(probe.try_lock());
    }
    EXPECT_TRUE(probe.try_lock());
}

struct held_elsewhere : ::testing::Test {
    ombi::testing::test_root root;
    ombi::platform::manual_clock clock;
    ombi::platform::named_mutex peer{"ombi.vxl:/dev/hidraw5"};

    // Runs one lock() of m on another thread; `step` is how far time is moved once it waits.
    void lock_once(devio::NamedMutex& m, std::chrono::milliseconds step) {
        auto done = std::async(std::launch::async, [&] { m.lock(); });
        if (step.count() > 0) {
            // Time moved before lock() waits would not count towards its time-out, and the thread
            // would then hang.
            ASSERT_TRUE(clock.wait_for_waiters(1));
            clock.advance(step);
        }
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        done.get();
    }
};

TEST_F(held_elsewhere, EachTimeOutHalvesTheNextWaitAndASuccessRestoresIt) {
    ASSERT_TRUE(peer.try_lock());
    devio::NamedMutex m("/dev/hidraw5", 15, false, clock);
    ASSERT_TRUE(m.hasHandle());
    EXPECT_EQ(m.configuredTimeout(), 15000u);
    std::uint32_t expected = 15000;
    int halvings = 0;
    // The halving is an integer shift: 15000, 7500, 3750, 1875, 937 and so on down to 3, 1 and
    // then 0, which makes 14 timed waits.
    while (expected > 0) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(m.currentTimeout(), expected);
        const auto before = clock.now();
        lock_once(m, std::chrono::milliseconds(expected));
        EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(expected));
        expected >>= 1;
        ++halvings;
    }
    EXPECT_EQ(halvings, 14);
    EXPECT_EQ(m.currentTimeout(), 0u);
    // At zero it is an immediate poll.
    lock_once(m, 0ms);
    EXPECT_EQ(m.currentTimeout(), 0u);

    peer.unlock();
    // A zero wait still tries the mutex once, so it gets the freed mutex and the full 15000 ms
    // come back.
    lock_once(m, 0ms);
    EXPECT_EQ(m.currentTimeout(), 15000u);
    // Locked on the helper thread and released on this one, so the hold must not depend on the
    // thread.
    EXPECT_TRUE(m.unlock());
}

TEST_F(held_elsewhere, ZeroSecondsWaitsWithoutLimit) {
    ASSERT_TRUE(peer.try_lock());
    devio::NamedMutex m("/dev/hidraw5", 0, false, clock);
    EXPECT_EQ(m.configuredTimeout(), 0u);
    auto done = std::async(std::launch::async, [&] { m.lock(); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::hours(24));
    // A waiter is there again after a whole day, so zero seconds is no deadline that has already
    // passed.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    peer.unlock();
    // The waiting thread sleeps on the manual clock, so time has to move for it to notice the
    // release.
    clock.advance(1s);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(m.unlock());
}

} // namespace
