/*
 * Drives the kit's formatting functions, the log manager and the console and file loggers with
 * fixed input, and compares the exact text they give. The formatting tests call the functions on a
 * hand-filled entry. The manager tests send lines through mgr.log and count what lands in
 * recording loggers. The file tests write in a fresh temporary folder and read the result back
 * while the logger still has the file in use. Time, zone and ids are pinned because they become
 * part of the header, and the process-wide manager is reset around its test because other tests
 * share it.
 */
#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>

namespace kit = ombi::platform::kit;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 2021-12-14 08:27:15 UTC, a Tuesday.
const std::chrono::system_clock::time_point fixed_time =
    std::chrono::system_clock::from_time_t(1639470435);

// Replaces the clock, uptime, process and thread inputs of a manager, so that its headers can be
// compared as whole strings. The uptime is captured by value because the lambda is called long
// after this function has returned; the default of 3120ms shows up as "[3s 120ms] ".
kit::log_source fixed_source(std::chrono::milliseconds uptime = 3120ms) {
    kit::log_source s;
    s.wall_now = [] { return fixed_time; };
    s.uptime = [uptime] { return uptime; };
    s.process_id = [] { return 4242u; };
    s.thread_id = [] { return 1234u; };
    return s;
}

// Runs a test with the local zone set to UTC. The headers show a calendar date and time of day,
// and on a machine in another zone fixed_time would print a different hour and perhaps a different
// day.
class utc_zone : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not survive a change of the variable.
        const char* old = std::getenv("TZ");
        had_tz_ = old != nullptr;
        if (old)
            old_tz_ = old;
        setenv("TZ", "UTC", 1);
        // The C library keeps its own zone state; tzset makes it read the changed TZ.
        tzset();
    }
    // Puts back the state found by SetUp, so that later tests in the same process see the zone
    // they started with, and calls tzset again to make it take effect.
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was unset from one set to an empty string; old_tz_ is empty in both cases,
    // but one needs unsetenv and the other setenv.
    bool had_tz_ = false;
    std::string old_tz_;
};

// A folder of its own for one test, removed with everything in it at the end of the scope, also
// when an ASSERT leaves the test early.
class temp_dir {
public:
    temp_dir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer.
        // The pointer it returns is into that buffer, and path_ takes its copy before pattern goes
        // out of scope.
        std::string pattern = (fs::temp_directory_path() / "ombi-logger-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~temp_dir() {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

// Units above the largest non-zero one are left out, while those below it are printed even when
// zero: 3600000 ms gives "[1h 0m 0s 0ms] ". The rows sit on both sides of the changes, and
// 90061001 is one day, hour, minute, second and millisecond added up. An uptime of zero gives no
// text at all, not "[0ms] ".
TEST(LogUptime, EachFormHasItsThreshold) {
    struct row {
        long long ms;
        const char* text;
    };
    const row rows[] = {
        {0, ""},
        {1, "[1ms] "},
        {999, "[999ms] "},
        {1000, "[1s 0ms] "},
        {3120, "[3s 120ms] "},
        {61500, "[1m 1s 500ms] "},
        {3599999, "[59m 59s 999ms] "},
        {3600000, "[1h 0m 0s 0ms] "},
        {86399999, "[23h 59m 59s 999ms] "},
        {90061001, "[1d 1h 1m 1s 1ms] "},
        {10LL * 86400000 + 5, "[10d 0h 0m 0s 5ms] "},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kit::format_uptime(std::chrono::milliseconds(r.ms)), r.text) << r.ms;
}

// Checks which parts a decoration mask puts in the header. A printed part brings its own trailing
// space, so the message can follow directly, and a mask of 0 gives an empty header. Process and
// thread id share one bracket when both are asked for, "[4242:01234]", but stand in brackets of
// their own when alone.
TEST_F(utc_zone, HeaderFollowsTheDecorations) {
    kit::log_entry entry;
    entry.channel = "util";
    entry.level = kit::LOG_LEVEL_INFO;
    entry.wall_time = fixed_time;
    entry.uptime = 3120ms;
    entry.process_id = 4242;
    entry.thread_id = 1234;
    entry.file = "a.cpp";
    entry.line = 7;
    entry.function = "f()";
    struct row {
        std::uint32_t decorations;
        const char* header;
    };
    const row rows[] = {
        {1630, "util Info Tue Dec 14 2021 08:27:15 [4242:01234] [3s 120ms] "},
        {0, ""},
        {kit::DECORATION_CHANNEL | kit::DECORATION_LEVEL, "util Info "},
        {kit::DECORATION_DATE, "Tue Dec 14 2021 "},
        {kit::DECORATION_TIME, "08:27:15 "},
        {kit::DECORATION_PROCESS_ID, "[4242] "},
        {kit::DECORATION_THREAD_ID, "[01234] "},
        {kit::DECORATION_LOCATION, "a.cpp:7 f() "},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kit::format_log_header(r.decorations, entry), r.header) << r.decorations;

    // The thread id is padded to at least five digits, never cut: 1234 became 01234 above, and
    // 1234567 stays whole. With an uptime of zero its bracket disappears although the mask is the
    // same.
    entry.thread_id = 1234567;
    entry.level = kit::LOG_LEVEL_DEVELOPMENT;
    entry.uptime = 0ms;
    EXPECT_EQ(kit::format_log_header(1630, entry),
              "util Development Tue Dec 14 2021 08:27:15 [4242:1234567] ");
}

// Valid levels run from 1 to 5, and a higher number means a less severe line. The rows 0 and 6 lie
// just outside on either side.
TEST(LogLevels, TextsAndValidity) {
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0, "Invalid"}, {1, "Error"},       {2, "Warning"}, {3, "Info"},
        {4, "Debug"},   {5, "Development"}, {6, "Invalid"}};
    for (const auto& [level, text] : rows) {
        EXPECT_STREQ(kit::log_level_text(level), text);
        EXPECT_EQ(kit::is_valid_log_level(level), level >= 1 && level <= 5);
    }
}

// A line goes to the list of its channel if there is one, otherwise to the default list, and never
// to both. It must then pass the level of the logger itself, where a lower number is stricter.
TEST_F(utc_zone, ManagerRoutesByChannelAndLevel) {
    // A threshold of 5 lets all valid levels through the manager, so the counts below depend on
    // the lists and the loggers' own levels.
    kit::logger_mgr mgr(5, 1630, "ui");
    mgr.set_source(fixed_source());
    auto full = std::make_shared<kit::recording_logger>(5);
    auto reduced = std::make_shared<kit::recording_logger>(2);
    auto own = std::make_shared<kit::recording_logger>(5);
    mgr.add_default_logger(full);
    mgr.add_logger("router", reduced);
    mgr.add_logger("api", own);
    mgr.add_logger("api", own); // added twice: writes twice

    struct row {
        const char* channel;
        std::uint32_t level;
        std::size_t full, reduced, own;
    };
    const row rows[] = {
        {"util", 3, 1, 0, 0},   // no list of its own: the default list
        {"router", 3, 0, 0, 0}, // its own list, and Info is above the reduced logger's level
        {"router", 2, 0, 1, 0}, {"router", 1, 0, 1, 0},
        {"api", 5, 0, 0, 2},    {"util", 0, 0, 0, 0}, // invalid levels are never written
        {"util", 6, 0, 0, 0},
    };
    // One manager serves all rows; clearing the recorders first makes the sizes count the lines of
    // a single call.
    for (const auto& r : rows) {
        full->clear();
        reduced->clear();
        own->clear();
        mgr.log(r.channel, r.level, __FILE__, "fn", __LINE__, "stamp", "text\n");
        EXPECT_EQ(full->lines().size(), r.full) << r.channel << " " << r.level;
        EXPECT_EQ(reduced->lines().size(), r.reduced) << r.channel << " " << r.level;
        EXPECT_EQ(own->lines().size(), r.own) << r.channel << " " << r.level;
    }

    // Checks the content as well as the count: the header is built from the fixed source, and the
    // file, function, line and "stamp" arguments do not show up with this mask.
    full->clear();
    mgr.log("util", 3, __FILE__, "fn", 1, "stamp", "hello\n");
    ASSERT_EQ(full->lines().size(), 1u);
    EXPECT_EQ(full->lines()[0].header,
              "util Info Tue Dec 14 2021 08:27:15 [4242:01234] [3s 120ms] ");
    EXPECT_EQ(full->lines()[0].message, "hello\n");
}

// The sink would take all five levels, so the manager's threshold of 3 is what stops 4 and 5 and
// leaves three lines. would_log must give the same verdict without writing. Null file, function
// and stamp are passed on purpose, with a mask that prints nothing.
TEST(LogManager, ThresholdCutsHigherLevels) {
    kit::logger_mgr mgr(3, 0, "x");
    auto sink = std::make_shared<kit::recording_logger>(5);
    mgr.add_default_logger(sink);
    for (std::uint32_t level = 1; level <= 5; ++level)
        mgr.log("c", level, nullptr, nullptr, 0, nullptr, "m");
    EXPECT_EQ(sink->lines().size(), 3u);
    EXPECT_TRUE(mgr.would_log(3));
    EXPECT_FALSE(mgr.would_log(4));
}

// A channel without a list falls back to the default list even when that is empty; the line must
// not end up with another channel's logger.
TEST(LogManager, EmptyDefaultListWritesNothing) {
    kit::logger_mgr mgr(5, 1630, "x");
    auto other = std::make_shared<kit::recording_logger>(5);
    mgr.add_logger("router", other);
    mgr.log("util", 1, nullptr, nullptr, 0, nullptr, "m");
    EXPECT_TRUE(other->lines().empty());
}

// The manager is one per process, so the test starts by dropping whatever an earlier test left and
// ends by leaving none behind.
TEST(GlobalLoggerMgr, DefaultManagerIsInfoWithoutLoggersAndCreateKeepsTheFirst) {
    kit::global_logger_mgr::reset();
    const auto fallback = kit::global_logger_mgr::instance();
    EXPECT_EQ(fallback->threshold(), 3u);
    EXPECT_FALSE(fallback->would_log(4));
    // Without this reset the manager handed out by instance() above would still be in place when
    // create is called.
    kit::global_logger_mgr::reset();
    const auto made = kit::global_logger_mgr::create(5, 1630, "ui");
    EXPECT_EQ(kit::global_logger_mgr::create(1, 0, "other"), made);
    EXPECT_EQ(kit::global_logger_mgr::instance()->name(), "ui");
    kit::global_logger_mgr::reset();
    EXPECT_FALSE(kit::global_logger_mgr::exists());
}

// The test owns the temporary stream and closes it while the logger still exists.
TEST(ConsoleLogger, WritesHeaderAndMessageToItsStream) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    kit::console_logger console(5, stream);
    console.write(kit::log_entry{}, "head ", "body\n");
    console.flush();
    // A stream that has been written must be repositioned before it can be read, and the
    // comparison has to start at the first byte.
    std::rewind(stream);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(buf, n), "head body\n");
}

// The logger gets a base folder and a path relative to it, and creates the missing folders with
// the first line. If the file is removed while in use, the logger has to notice: an open
// descriptor would go on accepting lines for a file that no longer has a name.
TEST(FileLogger, OpensOnFirstLineAppendsAndReopensWhenRemoved) {
    temp_dir dir;
    const fs::path file = dir.path() / "logs" / "nested" / "20211214T082715-ui-4242.log";
    // lexically_relative works on the text of the paths alone, which matters because neither the
    // file nor its folders exist yet.
    kit::file_logger logger(5, dir.path(), file.lexically_relative(dir.path()));
    EXPECT_FALSE(fs::exists(file.parent_path())) << "nothing is created before the first line";
    logger.write(kit::log_entry{}, "h1 ", "one\n");
    logger.write(kit::log_entry{}, "h2 ", "two\n");
    // Read while the logger is alive, so a line must reach the file with its write and not wait in
    // a buffer.
    EXPECT_EQ(ombi::testing::read_file(file), "h1 one\nh2 two\n");
    // Exactly read and write for the owner: a log must not be readable by other accounts.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Takes the folder away too, so the next line has to rebuild the path; the new file holds that
    // line alone.
    fs::remove_all(file.parent_path());
    logger.write(kit::log_entry{}, "h3 ", "three\n");
    EXPECT_EQ(ombi::testing::read_file(file), "h3 three\n");
}

// A link in place of the file would change victim.txt, and a link in place of the folder would
// create x.log in the other folder. Both traces are looked for after each row.
TEST(FileLogger, RefusesSymbolicLinks) {
    temp_dir dir;
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep\n";
    const fs::path victim_dir = dir.path() / "elsewhere";
    fs::create_directory(victim_dir);

    struct row {
        const char* what;
        fs::path log_path;
        std::function<void()> arrange;
    };
    const fs::path linked_file = dir.path() / "a" / "x.log";
    const fs::path in_linked_dir = dir.path() / "b" / "x.log";
    const row rows[] = {
        {"the log file is a link", linked_file,
         [&] {
             fs::create_directory(linked_file.parent_path());
             fs::create_symlink(victim, linked_file);
         }},
        {"the log folder is a link", in_linked_dir,
         [&] { fs::create_directory_symlink(victim_dir, in_linked_dir.parent_path()); }},
    };
    for (const auto& r : rows) {
        // The link has to be in place before the logger's first write. The rows use separate
        // subfolders, a and b, so the first does not disturb the second.
        r.arrange();
        kit::file_logger logger(5, dir.path(), r.log_path.lexically_relative(dir.path()));
        logger.write(kit::log_entry{}, "h ", "evil\n");
        EXPECT_EQ(ombi::testing::read_file(victim), "keep\n") << r.what;
        EXPECT_FALSE(fs::exists(victim_dir / "x.log")) << r.what;
    }
}

// Root could write to this folder whatever its mode, so the missing file shows that the owner is
// checked and not just the permissions.
TEST(FileLogger, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another account";
    temp_dir dir;
    const fs::path foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    kit::file_logger logger(5, dir.path(), fs::path("foreign/x.log"));
    logger.write(kit::log_entry{}, "h ", "line\n");
    EXPECT_FALSE(fs::exists(foreign / "x.log"));
}

// A message without its line end would run into the next line's header.
TEST(LogOutputs, EndEveryLineThatLacksItsEnd) {
    // One line end is added when the last character is not one already. Line ends inside the
    // message stay, a double one at the end is not shortened, and an empty message still gives a
    // complete line.
    const struct {
        const char* message;
        const char* text;
    } rows[] = {
        {"ended\n", "h ended\n"},
        {"not ended", "h not ended\n"},
        {"", "h \n"},
        {"two\nlines", "h two\nlines\n"},
        {"blank line kept\n\n", "h blank line kept\n\n"},
    };
    temp_dir dir;
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(kit::log_line_text("h ", row.message), row.text);

        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        kit::console_logger console(5, stream);
        console.write(kit::log_entry{}, "h ", row.message);
        console.flush();
        std::rewind(stream);
        char buf[64] = {};
        const std::size_t got = std::fread(buf, 1, sizeof buf - 1, stream);
        std::fclose(stream);
        EXPECT_EQ(std::string(buf, got), row.text);

        // A new name for each row, because the file logger appends and rows sharing a file would
        // run together.
        const fs::path file = dir.path() / ("line" + std::to_string(n++) + ".log");
        kit::file_logger logger(5, dir.path(), file.lexically_relative(dir.path()));
        logger.write(kit::log_entry{}, "h ", row.message);
        EXPECT_EQ(ombi::testing::read_file(file), row.text);
    }
}

// The file never grows past its limit: the earlier lines move to "<name>.1", which replaces the
// one before, so that two files at most hold the log however much is written.
TEST(FileLogger, StaysWithinItsLimitAndKeepsOneOlderFile) {
    temp_dir dir;
    const fs::path file = dir.path() / "x.log";
    const fs::path older = dir.path() / "x.log.1";
    constexpr std::uint64_t limit = 100;
    kit::file_logger logger(5, dir.path(), file.lexically_relative(dir.path()), limit);
    EXPECT_EQ(logger.older_path(), older);
    // 30 bytes a line: three fit, the fourth begins a new file.
    const auto line = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "line %03d %018d\n", i, 0);
        return std::string(text);
    };
    std::string all;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(line(i).size() + 2, 30u);
        logger.write(kit::log_entry{}, "h ", line(i));
        all += "h " + line(i);
        ASSERT_LE(fs::file_size(file), limit) << i;
        if (fs::exists(older))
            ASSERT_LE(fs::file_size(older), limit) << i;
    }
    // Lines 36 to 38 in the older file, 39 in the current one: nothing lost between them.
    EXPECT_EQ(ombi::testing::read_file(older) + ombi::testing::read_file(file),
              all.substr(all.size() - 4 * 30));
    // Counts the whole folder, so that a leftover of the thirteen moves under some other name
    // would be seen.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);

    // A line longer than the limit is written whole, in a file of its own.
    const std::string long_line(3 * limit, 'y');
    logger.write(kit::log_entry{}, "h ", long_line);
    EXPECT_EQ(ombi::testing::read_file(file), "h " + long_line + "\n");
    // The 303 bytes already exceed the limit, so even this short line moves them aside. The older
    // file is then larger than the limit, which is the one case where that happens.
    logger.write(kit::log_entry{}, "h ", "after\n");
    EXPECT_EQ(ombi::testing::read_file(older), "h " + long_line + "\n");
    EXPECT_EQ(ombi::testing::read_file(file), "h after\n");
}

// A file that is there already counts with its size; a link planted at the older name is
// replaced, never written through.
TEST(FileLogger, CountsWhatTheFileHeldAndReplacesALinkAtTheOlderName) {
    temp_dir dir;
    const fs::path file = dir.path() / "x.log";
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep\n";
    fs::create_symlink(victim, dir.path() / "x.log.1");
    // 98 bytes and the 7 of "h next\n" make 105, over the limit of 100. A logger that counted from
    // zero at opening would append instead.
    ASSERT_TRUE(ombi::testing::write_file(file, std::string(98, 'o')));
    kit::file_logger logger(5, dir.path(), file.lexically_relative(dir.path()), 100);
    logger.write(kit::log_entry{}, "h ", "next\n");
    EXPECT_EQ(ombi::testing::read_file(file), "h next\n");
    EXPECT_EQ(ombi::testing::read_file(dir.path() / "x.log.1"), std::string(98, 'o'));
    // Reading through a link gives the text of its target, so the comparison above cannot show by
    // itself that the link is gone.
    EXPECT_FALSE(fs::is_symlink(dir.path() / "x.log.1"));
    EXPECT_EQ(ombi::testing::read_file(victim), "keep\n");
}

// The temporary folder the log lives in, swapped for a link once the log is open: the lines, a
// file made again after it was removed, the log's folder made again, and the file moved aside
// at its limit all stay in the folder first opened; nothing appears in the link's target.
TEST(FileLogger, AFolderSwappedForALinkAfterTheFirstLineIsNotGoneThrough) {
    temp_dir dir;
    const fs::path temp = dir.path() / "tmp";
    const fs::path moved = dir.path() / "moved";
    const fs::path victim = dir.path() / "elsewhere";
    fs::create_directories(temp);
    fs::create_directories(victim);
    kit::file_logger logger(5, temp, "com.ombi.logs/x.log", 40);
    // This write creates com.ombi.logs and opens the file, which ties the logger to the folder
    // that temp names at this moment.
    logger.write(kit::log_entry{}, "h ", "one\n");
    ASSERT_EQ(ombi::testing::read_file(temp / "com.ombi.logs" / "x.log"), "h one\n");

    // A rename leaves the folder itself as it was, so whatever is held open now leads to moved,
    // while a fresh lookup of the old path would end in victim.
    fs::rename(temp, moved);
    fs::create_directory_symlink(victim, temp);
    logger.write(kit::log_entry{}, "h ", "two\n");
    EXPECT_EQ(ombi::testing::read_file(moved / "com.ombi.logs" / "x.log"), "h one\nh two\n");
    fs::remove(moved / "com.ombi.logs" / "x.log");
    logger.write(kit::log_entry{}, "h ", "three\n");
    EXPECT_EQ(ombi::testing::read_file(moved / "com.ombi.logs" / "x.log"), "h three\n");
    // The file holds 8 bytes and this line takes 34 with its header; 42 is over the limit of 40,
    // so the move to x.log.1 happens after the swap.
    logger.write(kit::log_entry{}, "h ", "a line that goes past the limit\n");
    EXPECT_EQ(ombi::testing::read_file(moved / "com.ombi.logs" / "x.log.1"), "h three\n");
    fs::remove_all(moved / "com.ombi.logs");
    logger.write(kit::log_entry{}, "h ", "four\n");
    EXPECT_EQ(ombi::testing::read_file(moved / "com.ombi.logs" / "x.log"), "h four\n");
    // Checked once at the end, since a stray file from any step above would still be there.
    EXPECT_TRUE(fs::is_empty(victim));
}
