/*
 * Checks that one guard per key can win at a time, both inside one process and between processes.
 * Real second processes are made by running this test program again with a filter; they get their
 * orders through environment variables and answer through files. The parent waits for a child's
 * verdict before its next step, so the tests do not depend on how fast a process starts. A child
 * in "hold" mode must be told to quit or be killed before it is waited for.
 */
#include "ombi/util/single_instance_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombi::app_config::single_instance_guard;

namespace {

// The same binary, run as a second process, plays the other instance: it takes a guard
// for OMBI_GUARD_CHILD_KEY, writes "1" (won) or "0" (lost) to OMBI_GUARD_CHILD_OUT and,
// in "hold" mode, keeps the instance until "<out>.quit" appears (or 20 s pass).
constexpr const char* CHILD_TEST = "SingleInstanceGuardChild.Run";

// The pid and a counter keep keys apart between tests and between runs at the same time, as guards
// with equal keys would block each other: "same" becomes, say, guard-test_same_1234_1.
std::string unique_key(const char* what) {
    static int counter = 0;
    return std::string("guard-test_") + what + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++counter);
}

std::string temp_file(const std::string& stem) {
    // An empty TMPDIR is treated like an unset one, giving /tmp.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + ".out";
}

// Handle to one helper process. `wait()` must be called in the end, as it both reaps the process
// and deletes its files; nothing does so automatically.
struct child {
    pid_t pid = -1;
    std::string out;

    // The child's verdict, or "" when it gave none in time.
    std::string verdict(std::chrono::milliseconds limit = 10000ms) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Opened anew on each pass. A missing or empty file makes the read fail, and the loop
            // tries again after 5 ms until the limit is reached.
            std::ifstream in(out);
            std::string text;
            if (in >> text)
                return text;
            std::this_thread::sleep_for(5ms);
        }
        return "";
    }
    // The child only tests whether this file can be opened; the text in it has no meaning.
    void quit() const { std::ofstream(out + ".quit") << "quit"; }
    // Blocks until the process ends and returns the raw wait status for the WIF macros. A holding
    // child that was not told to quit delays this by up to 20 seconds.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        std::remove(out.c_str());
        std::remove((out + ".quit").c_str());
        return status;
    }
};

child spawn(const std::string& key, const std::string& mode) {
    static int counter = 0;
    child c;
    c.out = temp_file("guard-child_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    // Leftovers from an earlier run with the same pid would mislead: an old verdict would be taken
    // for this child's answer, and an old quit file would end "hold" at once.
    std::remove(c.out.c_str());
    std::remove((c.out + ".quit").c_str());
    c.pid = fork();
    // Set in the child only, so the parent's own copy of the helper test stays skipped.
    if (c.pid == 0) {
        setenv("OMBI_GUARD_CHILD_KEY", key.c_str(), 1);
        setenv("OMBI_GUARD_CHILD_MODE", mode.c_str(), 1);
        setenv("OMBI_GUARD_CHILD_OUT", c.out.c_str(), 1);
        std::string filter = std::string("--gtest_filter=") + CHILD_TEST;
        execl("/proc/self/exe", "guard-child", filter.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. No verdict is written then, so `verdict()` returns ""
        // after its limit.
        _exit(127);
    }
    return c;
}

} // namespace

TEST(SingleInstanceGuardChild, Run) {
    // The key's presence is what marks a helper process; in an ordinary run the test skips itself.
    const char* key = std::getenv("OMBI_GUARD_CHILD_KEY");
    if (!key)
        GTEST_SKIP() << "helper process for the single-instance tests";
    const std::string mode = std::getenv("OMBI_GUARD_CHILD_MODE");
    const std::string out = std::getenv("OMBI_GUARD_CHILD_OUT");
    single_instance_guard guard(QString::fromUtf8(key));
    const bool won = guard.try_acquire();
    {
        // Written under another name and then renamed, so the parent never sees a half-written
        // verdict. The inner block closes the stream, which flushes it before the rename.
        std::ofstream tmp(out + ".tmp");
        tmp << (won ? "1" : "0");
    }
    std::rename((out + ".tmp").c_str(), out.c_str());
    // The guard lives until the test body ends, so waiting here is what keeps the instance taken.
    // In any other mode the process gives it up right away.
    if (mode == "hold") {
        // The time limit makes the child end by itself if the parent stops before sending quit.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && !std::ifstream(out + ".quit"))
            std::this_thread::sleep_for(5ms);
    }
}

TEST(SingleInstanceGuard, HashedKeyIsTheSha1OfKeyAndSuffix) {
    struct row {
        const char* key;
        const char* suffix;
        const char* digest;
    };
    // Each digest is that of key and suffix joined with nothing between them: "ab" and "c" are
    // hashed as "abc".
    const std::vector<row> rows = {
        {"", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"ab", "c", "a9993e364706816aba3e25717850c26c9cd0d89d"}, // SHA-1("abc")
        {"alice_OmbiQuen", "_memLockKey", "f4c714e7bd026c3cb11bfa532622ebda5b7cac2a"},
        {"\xc3\xa9_OmbiQuen", "_sharedmemKey",
         "ab1b3ee71683ef101c3a33d8a40cb02b7feffb79"}, // UTF-8 bytes
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        const QString got = single_instance_guard::hashed_key(QString::fromUtf8(r.key),
                                                              QString::fromUtf8(r.suffix));
        EXPECT_EQ(got.toStdString(), r.digest);
    }
    // Key and suffix are hashed as one byte string, in UTF-8.
    EXPECT_EQ(single_instance_guard::hashed_key(QStringLiteral("a"), QStringLiteral("bc")),
              single_instance_guard::hashed_key(QStringLiteral("ab"), QStringLiteral("c")));
}

TEST(SingleInstanceGuard, OneInstancePerKeyInOneProcess) {
    const QString key = QString::fromStdString(unique_key("same"));
    const QString other = QString::fromStdString(unique_key("other"));
    // Held by pointer so that the test can end this guard at a chosen moment while the others come
    // and go.
    auto first = std::make_unique<single_instance_guard>(key);
    EXPECT_TRUE(first->try_acquire());
    {
        single_instance_guard second(key);
        EXPECT_FALSE(second.try_acquire());
        single_instance_guard different(other);
        EXPECT_TRUE(different.try_acquire()) << "two keys never block each other";
    }
    // The losing guard is already gone here, so this releases the last one on the key.
    first.reset();
    single_instance_guard after(key);
    EXPECT_TRUE(after.try_acquire()) << "free again once the instance is gone";
}

TEST(SingleInstanceGuard, SecondCallOnTheWinnerGivesTheInstanceUp) {
    const QString key = QString::fromStdString(unique_key("twice"));
    single_instance_guard guard(key);
    EXPECT_TRUE(guard.try_acquire());
    // A repeated call is not a harmless query: it returns false and gives up the instance. `next`
    // then wins although `guard` still exists, so a program may call this only once per guard.
    EXPECT_FALSE(guard.try_acquire());
    single_instance_guard next(key);
    EXPECT_TRUE(next.try_acquire());
}

TEST(SingleInstanceGuard, ASecondProcessSeesTheFirst) {
    const std::string key = unique_key("procs");
    {
        single_instance_guard mine(QString::fromStdString(key));
        ASSERT_TRUE(mine.try_acquire());
        child probe = spawn(key, "probe");
        EXPECT_EQ(probe.verdict(), "0");
        probe.wait();
    }
    // The parent's guard ended with the block above, so the same question now gets the opposite
    // answer.
    child probe = spawn(key, "probe");
    EXPECT_EQ(probe.verdict(), "1") << "the instance ended with its guard";
    probe.wait();
}

TEST(SingleInstanceGuard, KilledInstanceDoesNotBlockTheNextStart) {
    const std::string key = unique_key("killed");
    child holder = spawn(key, "hold");
    // Also serves as synchronisation: once "1" arrives, the child is known to hold the instance.
    ASSERT_EQ(holder.verdict(), "1");
    {
        // Kept in its own block so that this losing guard is gone before the next start is tried.
        single_instance_guard while_alive(QString::fromStdString(key));
        EXPECT_FALSE(while_alive.try_acquire()) << "the holder's segment is live";
    }
    // SIGKILL cannot be caught, so no destructor runs in the child.
    kill(holder.pid, SIGKILL);
    // Waiting makes sure the process is really gone before the new guard is built, and the status
    // proves that the signal ended it.
    const int status = holder.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    // The killed process never detached; its segment outlives it until a new guard's
    // constructor attaches to it and drops it.
    single_instance_guard next(QString::fromStdString(key));
    EXPECT_TRUE(next.try_acquire());
}

TEST(SingleInstanceGuard, ProcessesStartedTogetherElectExactlyOne) {
    const std::string key = unique_key("race");
    std::vector<child> children;
    // All four use "hold" so that the winner keeps the instance until the last has tried. With
    // "probe", a late starter could win after the first had left.
    for (int i = 0; i < 4; ++i)
        children.push_back(spawn(key, "hold"));
    int winners = 0;
    int losers = 0;
    // Every verdict is collected before the second loop lets anyone quit, for the same reason.
    for (auto& c : children) {
        const std::string v = c.verdict();
        // A child that gave no answer returns "" and adds to neither sum, so 1 and 3 together also
        // show that all four answered.
        winners += v == "1";
        losers += v == "0";
    }
    for (auto& c : children) {
        c.quit();
        c.wait();
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, 3);
}

// A runtime folder the program refuses (open to all, here) leaves the lock in the temporary
// folder, as an unset one does: starts still meet one another, in this process and in another.
TEST(SingleInstanceGuard, ARefusedRuntimeFolderStillKeepsOneInstance) {
    ombi::testing::test_root root;
    const fs::path open_to_all = root.path() / "open_runtime";
    fs::create_directories(open_to_all);
    ::chmod(open_to_all.c_str(), 0777);
    // Set before the guards are built and before `spawn`, so the other process inherits the same
    // refused folder.
    root.set_env("XDG_RUNTIME_DIR", open_to_all.string());
    const std::string key = unique_key("refused-runtime");
    single_instance_guard first(QString::fromStdString(key));
    ASSERT_TRUE(first.try_acquire()) << first.error();
    single_instance_guard second(QString::fromStdString(key));
    EXPECT_FALSE(second.try_acquire());
    // `error()` separates the two reasons for a false result: empty when another instance won,
    // filled when the attempt itself failed.
    EXPECT_EQ(second.error(), "") << "lost to the first, not failed";
    child probe = spawn(key, "probe");
    EXPECT_EQ(probe.verdict(), "0") << "another process did not meet the first";
    probe.wait();
}

// A start that cannot make its lock cannot tell whether another instance runs: it is not the
// instance, and says why.
TEST(SingleInstanceGuard, WithoutItsLockAStartIsNotTheInstance) {
    ombi::testing::test_root root;
    // The lock folder is a link planted in the runtime folder: never followed.
    fs::create_directories(root.path() / "elsewhere");
    // The link takes the place where the lock folder would be, and its target is a perfectly
    // usable folder. Following it would succeed, so only a refusal can produce the error expected
    // below.
    fs::create_directory_symlink(root.path() / "elsewhere", root.runtime() / "ombi-named-mutex");
    single_instance_guard guard(QString::fromStdString(unique_key("no-lock")));
    EXPECT_FALSE(guard.try_acquire());
    EXPECT_NE(guard.error().find("no folder for the lock file"), std::string::npos)
        << guard.error();
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere")) << "nothing made through the link";
}
