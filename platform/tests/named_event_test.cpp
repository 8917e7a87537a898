#include "ombi/platform/named_event.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/session.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/lock_holder.h"

using namespace std::chrono_literals;
using ombi::platform::named_event;

namespace {

constexpr const char* k_stop_event_file_name =
    "ODeviceManagerGlobal-{FFE5FFA7-0E87-4bd4-B463-88DCA58A0D05}";

// Whether an inotify watch of this process is on the folder `folder`.
bool watched_here(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    char ino[32];
    std::snprintf(ino, sizeof ino, " ino:%llx ", static_cast<unsigned long long>(st.st_ino));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify ", 0) == 0 && line.find(ino) != std::string::npos)
                return true;
    }
    return false;
}

} // namespace

TEST(NamedEvent, OneHolderSignalsAnotherAndItStaysSignalledUntilReset) {
    ombi::testing::test_root root;
    named_event watcher(k_stop_event_file_name);
    named_event stopper(k_stop_event_file_name);
    ASSERT_TRUE(watcher.valid()) << watcher.error();
    ASSERT_TRUE(stopper.valid()) << stopper.error();
    EXPECT_EQ(named_event::file_for(k_stop_event_file_name),
              root.runtime() / k_stop_event_file_name);
    EXPECT_FALSE(watcher.is_set());
    ASSERT_TRUE(stopper.set());
    EXPECT_TRUE(watcher.is_set());
    EXPECT_TRUE(watcher.is_set()) << "manual reset: reading does not clear it";
    EXPECT_TRUE(watcher.wait()) << "a signalled event returns at once";
    ASSERT_TRUE(stopper.reset());
    EXPECT_FALSE(watcher.is_set());
    struct stat st {};
    ASSERT_EQ(::stat(named_event::file_for(k_stop_event_file_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedEvent, LivesAsLongAsAHolder) {
    ombi::testing::test_root root;
    {
        named_event first(k_stop_event_file_name);
        ASSERT_TRUE(first.set());
        named_event second(k_stop_event_file_name);
        EXPECT_TRUE(second.is_set()) << "a holder is there: the event is not started afresh";
    }
    // Every holder is gone: the "1" left in the file is no live event.
    named_event later(k_stop_event_file_name);
    ASSERT_TRUE(later.valid()) << later.error();
    EXPECT_FALSE(later.is_set());
}

TEST(NamedEvent, AWaiterWakesWhenAnotherHolderSignals) {
    ombi::testing::test_root root;
    named_event watcher(k_stop_event_file_name);
    named_event stopper(k_stop_event_file_name);
    auto woke = std::async(std::launch::async, [&] { return watcher.wait(); });
    ASSERT_TRUE(stopper.set());
    ASSERT_EQ(woke.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(woke.get());
}

// The runtime folder swapped for another folder after the first event was opened (a link in
// its place is refused by the look at the runtime folder itself): a later holder of the event
// opens the same file in the folder held, nothing in the folder now at the path, and its wait
// sees the other holder's signal.
TEST(NamedEvent, TheFolderSwappedAfterTheOpenIsNotGoneThrough) {
    ombi::testing::test_root root;
    named_event stopper(k_stop_event_file_name);
    ASSERT_TRUE(stopper.valid()) << stopper.error();
    const auto moved = root.path() / "moved";
    std::filesystem::rename(root.runtime(), moved);
    std::filesystem::create_directory(root.runtime());
    std::filesystem::permissions(root.runtime(), std::filesystem::perms::owner_all);

    named_event watcher(k_stop_event_file_name);
    ASSERT_TRUE(watcher.valid()) << watcher.error();
    EXPECT_TRUE(std::filesystem::is_empty(root.runtime())) << "nothing made in the other folder";
    auto woke = std::async(std::launch::async, [&] { return watcher.wait(); });
    ASSERT_TRUE(stopper.set());
    if (woke.wait_for(20s) != std::future_status::ready) {
        watcher.stop_waiting();
        woke.wait();
        FAIL() << "the wait did not see the signal";
    }
    EXPECT_TRUE(woke.get());
}

// The runtime folder removed while the program runs: an event opened afterwards works.
TEST(NamedEvent, TheFolderRemovedWhileRunningLeavesLaterEventsUsable) {
    ombi::testing::test_root root;
    {
        named_event first(k_stop_event_file_name);
        ASSERT_TRUE(first.valid()) << first.error();
    }
    std::filesystem::remove_all(root.runtime());
    std::filesystem::create_directory(root.runtime());
    std::filesystem::permissions(root.runtime(), std::filesystem::perms::owner_all);
    named_event later(k_stop_event_file_name);
    ASSERT_TRUE(later.valid()) << later.error();
    EXPECT_TRUE(later.set());
    EXPECT_TRUE(std::filesystem::exists(named_event::file_for(k_stop_event_file_name)));
}

// An event held while its file lost its name (the file removed, or the whole folder removed and
// made again) still meets the holders that open the event afresh: a signal goes either way,
// and one already given is kept.
TEST(NamedEvent, AHolderWhoseFileLostItsNameMeetsTheHoldersOfTheNewOne) {
    struct row {
        const char* what;
        bool folder; // the folder removed and made again, else the file alone removed
        bool old_one_signals;
        bool made_again_once_waited_for = false; // once the wait watches for it to come back
    };
    const row rows[] = {
        {"the file removed, the old holder signals", false, true},
        {"the file removed, the new holder signals", false, false},
        {"the folder made again, the old holder signals", true, true},
        {"the folder made again, the new holder signals", true, false},
        {"the folder made again once the wait found none, the new holder signals", true, false,
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        named_event old_one(k_stop_event_file_name);
        ASSERT_TRUE(old_one.valid()) << old_one.error();
        // A wait begun before the file goes, for the signal of the new holder.
        std::future<bool> woke;
        if (!r.old_one_signals)
            woke = std::async(std::launch::async, [&] { return old_one.wait(); });
        if (r.folder) {
            std::filesystem::remove_all(root.runtime());
            if (r.made_again_once_waited_for)
                EXPECT_TRUE(ombi::testing::eventually([&] { return watched_here(root.path()); }))
                    << "the wait does not watch for the folder to come back";
            std::filesystem::create_directories(root.runtime());
            std::filesystem::permissions(root.runtime(), std::filesystem::perms::owner_all);
        } else {
            std::filesystem::remove(named_event::file_for(k_stop_event_file_name));
        }
        named_event new_one(k_stop_event_file_name);
        ASSERT_TRUE(new_one.valid()) << new_one.error();
        if (r.old_one_signals) {
            ASSERT_TRUE(old_one.set()) << old_one.error();
            EXPECT_TRUE(new_one.is_set()) << "signalled a file nobody opens any more";
        } else {
            ASSERT_TRUE(new_one.set());
            const bool ready = woke.wait_for(20s) == std::future_status::ready;
            if (!ready) {
                old_one.stop_waiting();
                woke.wait();
            }
            EXPECT_TRUE(ready) << "the wait did not see the signal";
            EXPECT_TRUE(woke.get());
            EXPECT_TRUE(old_one.is_set());
        }
        // Joined, the old holder keeps the event alive for the new one's later openers.
        ASSERT_TRUE(new_one.reset());
        EXPECT_FALSE(old_one.is_set());
        ASSERT_TRUE(old_one.set());
        named_event third(k_stop_event_file_name);
        EXPECT_TRUE(third.is_set());
    }
}

// A holder that signalled the event before its file lost its name takes the signal along when it
// joins the file now at the name: the event is still set, for it and for whoever opens it later.
TEST(NamedEvent, ASignalGivenBeforeTheFileLostItsNameIsKeptWhenJoinedAgain) {
    const struct {
        const char* what;
        bool folder; // the folder removed and made again, else the file alone removed
    } rows[] = {
        {"the file removed", false},
        {"the folder removed and made again", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        named_event old_one(k_stop_event_file_name);
        ASSERT_TRUE(old_one.valid()) << old_one.error();
        ASSERT_TRUE(old_one.set());
        if (r.folder) {
            std::filesystem::remove_all(root.runtime());
            std::filesystem::create_directories(root.runtime());
            std::filesystem::permissions(root.runtime(), std::filesystem::perms::owner_all);
        } else {
            std::filesystem::remove(named_event::file_for(k_stop_event_file_name));
        }
        EXPECT_TRUE(old_one.is_set()) << "the signal was lost when the file was joined again";
        named_event later(k_stop_event_file_name);
        ASSERT_TRUE(later.valid()) << later.error();
        EXPECT_TRUE(later.is_set());
        EXPECT_EQ(ombi::testing::read_file(named_event::file_for(k_stop_event_file_name)), "1");
    }
}

TEST(NamedEvent, StopWaitingEndsAWaitWithoutASignal) {
    ombi::testing::test_root root;
    named_event watcher(k_stop_event_file_name);
    auto woke = std::async(std::launch::async, [&] { return watcher.wait(); });
    watcher.stop_waiting();
    ASSERT_EQ(woke.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(woke.get());
}

TEST(NamedEvent, RefusesFilesOthersCouldSignalAndBadNames) {
    ombi::testing::test_root root;
    const auto file = root.runtime() / k_stop_event_file_name;
    std::ofstream(file) << "0";
    ASSERT_EQ(::chmod(file.c_str(), 0622), 0);
    named_event open_to_others(k_stop_event_file_name);
    EXPECT_FALSE(open_to_others.valid());
    EXPECT_FALSE(open_to_others.set());
    std::filesystem::remove(file);
    std::filesystem::create_symlink(root.temp() / "elsewhere", file);
    EXPECT_FALSE(named_event(k_stop_event_file_name).valid()) << "a link in place of the event";
    std::filesystem::remove(file);
    const auto user_file = root.runtime() / "notes.txt";
    std::ofstream(user_file) << "the user's own words";
    ASSERT_EQ(::chmod(user_file.c_str(), 0600), 0);
    std::filesystem::create_hard_link(user_file, file);
    EXPECT_FALSE(named_event(k_stop_event_file_name).valid()) << "a second name of another file";
    EXPECT_EQ(ombi::testing::read_file(user_file), "the user's own words");
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(named_event(bad).valid()) << '"' << bad << '"';
}

TEST(ActiveSession, FixedBackendsAndAnUnknownOne) {
    struct row {
        const char* backend;
        std::optional<bool> expected;
    };
    const row rows[] = {{"active", true}, {"inactive", false}, {"nonsense", std::nullopt}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.backend);
        ombi::testing::test_root root;
        root.set_env("OMBI_SESSION_BACKEND", r.backend);
        std::string why;
        EXPECT_EQ(ombi::platform::process_in_active_session(&why), r.expected);
        EXPECT_EQ(why.empty(), r.expected.has_value()) << why;
    }
}

// A process that holds the event's file exclusively and never lets go does not stall an opener:
// it waits three seconds of its clock, then the event is invalid and says why.
TEST(NamedEvent, AFileHeldExclusivelyIsWaitedForThreeSecondsOnly) {
    ombi::testing::test_root root;
    const auto file = named_event::file_for(k_stop_event_file_name);
    ombi::platform_testing::lock_holder holder(file, LOCK_EX);
    ombi::platform::manual_clock time;
    auto opening = std::async(std::launch::async, [&] {
        return std::make_unique<named_event>(k_stop_event_file_name, time);
    });
    const bool ended = ombi::platform_testing::ends_only_at_the_lock_limit(time, opening);
    holder.release();
    ASSERT_TRUE(ended);
    const auto event = opening.get();
    EXPECT_FALSE(event->valid());
    EXPECT_EQ(event->error(),
              "cannot hold " + file.string() + ": another process has held it for 3 s");
    named_event after(k_stop_event_file_name, time);
    EXPECT_TRUE(after.valid()) << after.error();
}
