#include "ombi/platform/named_mutex.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/testing/test_root.h"

using namespace std::chrono_literals;
using ombi::platform::named_mutex;

namespace {

// The same binary, run as a second process, holds a mutex: it locks OMBI_MUTEX_CHILD_NAME
// (waiting for it, or with OMBI_MUTEX_CHILD_TRY only trying once), writes 'L' (or 'F' when it
// did not get it) to the pipe OMBI_MUTEX_CHILD_READY, then waits for one byte on the pipe
// OMBI_MUTEX_CHILD_COMMAND: 'u' unlocks, writes 'U' and exits, 'x' exits still holding it.
constexpr const char* k_child_test = "NamedMutexChild.Hold";

struct child {
    pid_t pid = -1;
    int ready = -1;   // read end
    int command = -1; // write end

    // One byte from the child, or 0 when none came within the (generous) limit.
    char next_signal(std::chrono::milliseconds limit = 10s) const {
        pollfd p{ready, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1)
            return 0;
        char c = 0;
        return ::read(ready, &c, 1) == 1 ? c : 0;
    }
    void send(char c) const { ASSERT_EQ(::write(command, &c, 1), 1); }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready);
        ::close(command);
        pid = -1;
        return status;
    }
};

child spawn_holder(const std::string& name, bool try_once = false) {
    int to_parent[2];
    int to_child[2];
    EXPECT_EQ(::pipe(to_parent), 0);
    EXPECT_EQ(::pipe(to_child), 0);
    child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(to_parent[0]);
        ::close(to_child[1]);
        setenv("OMBI_MUTEX_CHILD_NAME", name.c_str(), 1);
        setenv("OMBI_MUTEX_CHILD_READY", std::to_string(to_parent[1]).c_str(), 1);
        setenv("OMBI_MUTEX_CHILD_COMMAND", std::to_string(to_child[0]).c_str(), 1);
        if (try_once)
            setenv("OMBI_MUTEX_CHILD_TRY", "1", 1);
        const std::string filter = std::string("--gtest_filter=") + k_child_test;
        ::execl("/proc/self/exe", "named-mutex-child", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    c.ready = to_parent[0];
    c.command = to_child[1];
    return c;
}

} // namespace

TEST(NamedMutexChild, Hold) {
    const char* name = std::getenv("OMBI_MUTEX_CHILD_NAME");
    if (name == nullptr)
        GTEST_SKIP() << "helper process for the named mutex tests";
    const int ready = std::atoi(std::getenv("OMBI_MUTEX_CHILD_READY"));
    const int command = std::atoi(std::getenv("OMBI_MUTEX_CHILD_COMMAND"));
    named_mutex mutex(name);
    const bool got = std::getenv("OMBI_MUTEX_CHILD_TRY") ? mutex.try_lock() : mutex.lock_for(10s);
    char out = got ? 'L' : 'F';
    ASSERT_EQ(::write(ready, &out, 1), 1);
    char c = 0;
    if (::read(command, &c, 1) != 1)
        return;
    if (c == 'u') {
        out = mutex.unlock() ? 'U' : 'F';
        ASSERT_EQ(::write(ready, &out, 1), 1);
        return;
    }
    // 'x': leave without unlocking; exiting the process must free it.
    _exit(0);
}

TEST(NamedMutex, TwoObjectsOfOneNameExcludeEachOtherAndOtherNamesDoNot) {
    ombi::testing::test_root root;
    named_mutex a("ombi.vxl:/dev/hidraw3");
    named_mutex b("ombi.vxl:/dev/hidraw3");
    named_mutex other("ombi.vxl:/dev/hidraw4");
    ASSERT_TRUE(a.valid()) << a.error();
    EXPECT_TRUE(a.try_lock());
    EXPECT_TRUE(a.owns());
    EXPECT_FALSE(b.try_lock());
    EXPECT_TRUE(other.try_lock());
    EXPECT_FALSE(b.unlock()) << "b never held it";
    EXPECT_TRUE(a.unlock());
    EXPECT_FALSE(a.unlock());
    EXPECT_TRUE(b.try_lock());
}

TEST(NamedMutex, TheLockFileIsPrivateAndOneFilePerName) {
    ombi::testing::test_root root;
    named_mutex m("C:/weird name/with\\every\x01byte");
    ASSERT_TRUE(m.valid()) << m.error();
    const auto file = named_mutex::file_for("C:/weird name/with\\every\x01byte");
    EXPECT_EQ(file.parent_path().parent_path(), root.runtime());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(named_mutex::file_for("a"), named_mutex::file_for("b"));
}

TEST(NamedMutex, ALockFileOpenToOthersOrASymlinkIsRefused) {
    ombi::testing::test_root root;
    {
        named_mutex first("shared");
        ASSERT_TRUE(first.valid());
    }
    const auto file = named_mutex::file_for("shared");
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    named_mutex open_to_all("shared");
    EXPECT_FALSE(open_to_all.valid());
    EXPECT_FALSE(open_to_all.try_lock());
    EXPECT_FALSE(open_to_all.error().empty());

    const auto link = named_mutex::file_for("linked");
    std::filesystem::create_symlink(root.path() / "elsewhere", link);
    named_mutex linked("linked");
    EXPECT_FALSE(linked.valid());
    EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere"));
}

// The lock folder swapped for a link to a folder of the user's after it was first opened: the
// lock files are still made in the folder opened, nothing where the link points, and two
// objects of one name still exclude each other.
TEST(NamedMutex, ALockFolderSwappedForALinkAfterTheOpenIsNotGoneThrough) {
    ombi::testing::test_root root;
    named_mutex first("ombi.vxl:/dev/hidraw3");
    ASSERT_TRUE(first.valid()) << first.error();
    const auto folder = named_mutex::file_for("x").parent_path();
    const auto moved = root.path() / "moved";
    const auto target = root.path() / "users";
    std::filesystem::create_directories(target);
    std::filesystem::rename(folder, moved);
    std::filesystem::create_directory_symlink(target, folder);

    named_mutex later("ombi.vxl:/dev/hidraw4");
    named_mutex same("ombi.vxl:/dev/hidraw3");
    ASSERT_TRUE(later.valid()) << later.error();
    EXPECT_TRUE(std::filesystem::is_empty(target)) << "nothing made where the link points";
    EXPECT_TRUE(
        std::filesystem::exists(moved / named_mutex::file_for("ombi.vxl:/dev/hidraw4").filename()));
    EXPECT_TRUE(first.try_lock());
    EXPECT_FALSE(same.try_lock()) << "one lock file for the name, in the folder held";
}

// The lock folder removed while the program runs: mutexes opened afterwards work, and one
// opened before it locks the file made again at its name, which the others meet.
TEST(NamedMutex, ALockFolderRemovedWhileRunningIsMadeAgain) {
    ombi::testing::test_root root;
    named_mutex before("ombi.vxl:/dev/hidraw3");
    ASSERT_TRUE(before.valid()) << before.error();
    std::filesystem::remove_all(named_mutex::file_for("x").parent_path());

    named_mutex later("ombi.vxl:/dev/hidraw4");
    ASSERT_TRUE(later.valid()) << later.error();
    EXPECT_TRUE(later.try_lock());
    EXPECT_TRUE(std::filesystem::exists(named_mutex::file_for("ombi.vxl:/dev/hidraw4")));
    EXPECT_TRUE(before.try_lock()) << before.error();
    EXPECT_TRUE(std::filesystem::exists(named_mutex::file_for("ombi.vxl:/dev/hidraw3")));
    named_mutex same("ombi.vxl:/dev/hidraw3");
    ASSERT_TRUE(same.valid()) << same.error();
    EXPECT_FALSE(same.try_lock()) << "the lock of the mutex opened before is not met";
    EXPECT_TRUE(before.unlock());
    EXPECT_TRUE(same.try_lock());
}

// A process whose mutex was opened in the lock folder before it was removed and made again, and
// a process that opens it in the folder made again, still exclude each other, whichever locks
// first.
TEST(NamedMutex, ProcessesStillExcludeEachOtherAfterTheLockFolderIsMadeAgain) {
    const char* name = "ombi.vxl:/dev/hidraw5";
    for (const bool other_first : {true, false}) {
        SCOPED_TRACE(other_first ? "the other process locks first" : "this process locks first");
        ombi::testing::test_root root;
        named_mutex mine(name);
        ASSERT_TRUE(mine.valid()) << mine.error();
        const auto folder = named_mutex::file_for(name).parent_path();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        if (other_first) {
            child c = spawn_holder(name);
            ASSERT_EQ(c.next_signal(), 'L');
            EXPECT_FALSE(mine.try_lock()) << "locked while the other process holds it";
            c.send('u');
            EXPECT_EQ(c.next_signal(), 'U');
            EXPECT_TRUE(mine.try_lock()) << mine.error();
            c.wait();
        } else {
            ASSERT_TRUE(mine.try_lock()) << mine.error();
            child c = spawn_holder(name, /*try_once=*/true);
            EXPECT_EQ(c.next_signal(), 'F')
                << "the other process locked it while this one holds it";
            c.send('x');
            c.wait();
        }
        EXPECT_TRUE(mine.unlock());
    }
}

TEST(NamedMutex, AWaitEndsAtItsDeadlineOnTheGivenClock) {
    ombi::testing::test_root root;
    ombi::platform::manual_clock clock;
    named_mutex holder("timed");
    ASSERT_TRUE(holder.try_lock());
    named_mutex waiter("timed", clock);
    auto result = std::async(std::launch::async, [&] { return waiter.lock_for(15s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(15s);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(waiter.owns());
}

TEST(NamedMutex, AWaiterGetsTheLockOnceItIsReleased) {
    ombi::testing::test_root root;
    ombi::platform::manual_clock clock;
    named_mutex holder("handed over");
    ASSERT_TRUE(holder.try_lock());
    named_mutex waiter("handed over", clock);
    auto result = std::async(std::launch::async, [&] { return waiter.lock_for(15s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    holder.unlock();
    // One poll period later the waiter looks again.
    clock.advance(25ms);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(waiter.owns());
}

TEST(NamedMutex, AnotherProcessIsExcludedUntilItsHolderUnlocks) {
    ombi::testing::test_root root;
    child c = spawn_holder("ombi.vxl:/dev/hidraw9");
    ASSERT_EQ(c.next_signal(), 'L');
    named_mutex mine("ombi.vxl:/dev/hidraw9");
    ASSERT_TRUE(mine.valid()) << mine.error();
    EXPECT_FALSE(mine.try_lock());
    c.send('u');
    EXPECT_EQ(c.next_signal(), 'U');
    EXPECT_TRUE(mine.try_lock());
    c.wait();
}

TEST(NamedMutex, ADeadHolderReleasesIt) {
    struct row {
        const char* how;
        bool kill;
    };
    for (const row r : {row{"exits holding it", false}, row{"is killed", true}}) {
        SCOPED_TRACE(r.how);
        ombi::testing::test_root root;
        child c = spawn_holder("owner death");
        ASSERT_EQ(c.next_signal(), 'L');
        named_mutex mine("owner death");
        EXPECT_FALSE(mine.try_lock());
        if (r.kill)
            ::kill(c.pid, SIGKILL);
        else
            c.send('x');
        c.wait();
        EXPECT_TRUE(mine.try_lock());
    }
}
