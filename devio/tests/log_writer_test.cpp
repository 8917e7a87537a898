/*
 * Runs the real log writer against a private folder tree and registry file and checks what reaches
 * the log file, the console and the debugger output. The LogWriter fixture fixes clock, process
 * and thread through hooks and shuts the log thread down, so a line is in the file when xlog_print
 * returns. Tests store their settings before the first line is logged, because that line makes the
 * writer read them. The last two tests leave out the fixture: a child process logs through the
 * real buffer and thread, and its parent counts what reached the file.
 */
#include "ombi/testing/files.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/log/xlog.h"
#include "log/log_buffer.h"
#include "log/xlog_state.h"
#include "log/xlog_testing.h"
#include "log_test_data.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/registry_store.h"

// Handed to posix_spawn so that the child process inherits the temporary folder, the registry file
// and the child flag set in this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::platform::registry_value;

// 2021-12-14 08:29:28.042 UTC
constexpr std::uint64_t k_wall_us = 1639470568042123ull;
// Follows from the fixture's hooks: k_wall_us in UTC gives 20211214_082928, then come the process
// id 4312 and the base name of the program path. The process start is hooked to an hour earlier,
// so a name built from that would read 072928 instead.
constexpr const char* k_file_name = "xlog_20211214_082928_4312_OmbiQuen_devio.dblog";
constexpr const char* k_child_flag = "OMBI_XLOG_EXIT_CHILD";
// A multiple of three, so each of the child's three threads logs 10000 lines.
constexpr int k_child_lines = 30000;

// The key ends in the file name of the running test binary, not in the OmbiQuen of the
// program_path hook. The child of LogAtExit runs the same binary and so finds the settings its
// parent stored.
std::string settings_key() {
    return "SOFTWARE\\Ombrisk\\xLog\\devio\\" +
           ombi::platform::executable_path().filename().string();
}

using ombi::testing::read_file;

// Replaces from left to right and goes on behind the inserted text, so a replacement that contains
// the searched text is not replaced again. The searched text must not be empty, as an empty string
// would be found again at each step.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void expect_writer_golden(const std::string& name, const std::string& actual) {
    const fs::path path = log_test_data_path(name);
    if (std::getenv("OMBI_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A private tree for the writer's folders and registry store, with the environment and the
// writer's seams pointed at it.
class temp_tree {
public:
    temp_tree() {
        // An array rather than a pointer to a literal, because mkdtemp writes the name it chose
        // over the X characters.
        char pattern[] = "/tmp/devio-xlog.XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(temp());
        // Sets the mode outright, so the folder ends up as 0700 whatever the umask of the test
        // run.
        fs::permissions(temp(), fs::perms::owner_all, fs::perm_options::replace);
        save_and_set("OMBI_TEMP_DIR", temp().string());
        save_and_set("OMBI_REGISTRY_FILE", (root_ / "registry.json").string());
        save_and_set("TZ", "UTC");
        tzset();
    }
    ~temp_tree() {
        // The variables go back first and tzset runs after them, so that later tests in this
        // process see the old time zone again.
        for (const auto& [name, value] : saved_) {
            if (value.second) {
                setenv(name.c_str(), value.first.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        tzset();
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path temp() const { return root_ / "temp"; }
    fs::path log_folder() const { return temp() / "xlog_ombrisk"; }

    // Stores one setting in the private registry file. Being a fatal assertion in a helper, a
    // failed write is reported but does not stop the calling test.
    void set_number(const char* name, std::uint32_t value) {
        ASSERT_TRUE(registry_store().set_value(registry_root::current_user, settings_key(), name,
                                               registry_value::from_dword(value)));
    }
    void set_text(const char* name, const std::string& value) {
        ASSERT_TRUE(registry_store().set_value(registry_root::current_user, settings_key(), name,
                                               registry_value::from_string(value)));
    }
    void clear_registry() {
        (void)registry_store().delete_key(registry_root::current_user, settings_key());
    }

    std::vector<fs::path> log_files() const {
        std::vector<fs::path> files;
        // Tests ask for the files before a folder exists, and iterating over a missing folder
        // would throw. An empty list is the answer then.
        if (!fs::exists(log_folder()))
            return files;
        for (const auto& entry : fs::directory_iterator(log_folder()))
            files.push_back(entry.path());
        // Directory order is unspecified, so sorting gives the callers a stable first file.
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    // Keeps the old value along with whether there was one, so that the destructor can tell an
    // unset variable from an empty one. Call it once for each name: a second call would save the
    // test's own value as the old one.
    void save_and_set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The old text is copied before setenv runs, since that call may invalidate the pointer
        // from getenv.
        saved_[name] = {old ? old : "", old != nullptr};
        setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path root_;
    std::map<std::string, std::pair<std::string, bool>> saved_;
};

// Gives each test a writer that has not read any settings yet, with fixed answers for time,
// process and thread. The tree is a member, so it is built before SetUp and removed after
// TearDown, and the private registry is in place during both.
class LogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        console_ = std::tmpfile();
        devio::xlog_testing::hooks hooks;
        hooks.steady_us = [] { return 12345678901ull; };
        hooks.wall_us = [] { return k_wall_us; };
        hooks.process_id = [] { return 4312u; };
        hooks.thread_id = [] { return 77u; };
        hooks.program_path = [] { return std::string("/opt/ombi/OmbiQuen"); };
        // 3600000000 microseconds are one hour, so the process seems to have started at 07:29:28
        // UTC.
        hooks.process_start_us = [] {
            return std::optional<std::uint64_t>(k_wall_us - 3600000000ull);
        };
        hooks.console = console_;
        // The hook holds a pointer to this fixture and collects the debugger output in its string,
        // so it must be gone before the fixture is. TearDown sees to that with reset_hooks.
        hooks.debugger_output = [this](const std::string& line) { debugger_ += line; };
        devio::xlog_testing::set_hooks(hooks);
        devio::xlog_testing::reset_writer();
        // Without the log thread every file line is written before the call returns,
        // which lets these tests read the file at once.
        devio::LogBuffer::shutdown();
        // Stopping the log thread happened between the two resets. This one makes sure that the
        // test itself starts with unread settings.
        devio::xlog_testing::reset_writer();
    }
    void TearDown() override {
        devio::xlog_testing::reset_writer();
        // Settle the writer (disabled) while the private registry is still in place, so
        // that lines logged at exit do not read the real one.
        devio::xlog_print("Test", 2, "TearDown", "settle");
        // The hooks are dropped before the console stream is closed, because they still point at
        // it.
        devio::xlog_testing::reset_hooks();
        std::fclose(console_);
    }

    // Returns what was printed since SetUp, not since the last call. The flush and the rewind are
    // needed to change one stream from writing to reading. Reading up to the end leaves the
    // position there, so later output is added behind the old and the function can be called
    // again.
    std::string console_text() {
        std::fflush(console_);
        std::rewind(console_);
        std::string text;
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, console_)) > 0)
            text.append(chunk, got);
        return text;
    }
    void clear_console() {
        std::fclose(console_);
        console_ = std::tmpfile();
        devio::xlog_testing::hooks hooks;
    }

    // The count is checked without stopping the test. With no file the result is empty, so the
    // caller's own checks fail as well instead of reading past an empty list.
    std::string only_log_file() {
        const auto files = tree_.log_files();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : read_file(files.front());
    }

    temp_tree tree_;
    std::FILE* console_ = nullptr;
    std::string debugger_;
};

// Level 5 is one more than the file takes by default, so a test can check the limit from both
// sides. The level is repeated in the text to let the tests count each line by itself.
void log_every_level() {
    for (std::uint32_t level = 0; level <= 5; ++level) {
        devio::xlog_print("Device", level, "void devio::Device::connect()", "line at level %u",
                          level);
    }
}

TEST_F(LogWriter, StaysSilentWithoutRegistryUntilEnabled) {
    log_every_level();
    // A writer that is not enabled must not even create its folder.
    EXPECT_FALSE(fs::exists(tree_.log_folder()));

    devio::xlog_enable(true);
    log_every_level();
    const auto files = tree_.log_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().filename(), k_file_name);
    // Masking with the group and other bits leaves nothing if the file belongs to its owner alone.
    EXPECT_EQ(fs::status(files.front()).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    const std::string text = read_file(files.front());
    for (int level = 0; level <= 4; ++level) {
        EXPECT_EQ(count_of(text, "line at level " + std::to_string(level) + "\n"), 1u) << level;
    }
    EXPECT_EQ(count_of(text, "line at level 5"), 0u);
    EXPECT_EQ(console_text(), "");
    EXPECT_EQ(debugger_, "");
    // The root's name changes with each run, so a fixed marker takes its place before the text is
    // compared.
    expect_writer_golden("writer_enabled.dblog",
                         replace_all(text, tree_.root().string(), "<ROOT>"));
}

// Callers skip building a line whose level no output takes; they must never skip one that
// would be written.
TEST_F(LogWriter, TellsWhichLevelsSomeOutputTakes) {
    struct row {
        const char* name;
        std::uint32_t outputs; // "loggingoutput"; 0: no registry values, writer enabled by call
        bool enabled;
        std::vector<bool> wanted; // levels 0 to 5
    };
    // The rows without registry values must come first, as the loop does not clear the registry
    // between rows. The logTagLevel of 3 limits the console but not the memory output, which still
    // takes level 4.
    const row rows[] = {
        {"disabled", 0, false, {false, false, false, false, false, false}},
        {"enabled: file to level 4", 0, true, {true, true, true, true, true, false}},
        {"console only, to level 3", 1, true, {true, true, true, true, false, false}},
        {"memory only, to level 4", 8, true, {true, true, true, true, true, false}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        devio::xlog_testing::reset_writer();
        if (r.outputs != 0) {
            tree_.set_number("logging", 1);
            tree_.set_number("loggingoutput", r.outputs);
            tree_.set_number("logTagLevel", 3);
        }
        if (r.enabled)
            devio::xlog_enable(true);
        // Until the settings are read, every level may be wanted.
        EXPECT_TRUE(devio::xlog_level_wanted(5));
        // After this first line the settings are known, and the answers below must be exact for
        // each level rather than merely cautious.
        devio::xlog_print("Test", 2, "devio::Test::run", "reads the settings");
        for (std::uint32_t level = 0; level < 6; ++level)
            EXPECT_EQ(devio::xlog_level_wanted(level), r.wanted[level]) << "level " << level;
    }
}

TEST_F(LogWriter, RegistryLoggingZeroOverridesEnable) {
    // A stored 0 is not the same as a missing value: without the value, xlog_enable(true) turns
    // the writer on, as StaysSilentWithoutRegistryUntilEnabled shows.
    tree_.set_number("logging", 0);
    devio::xlog_enable(true);
    log_every_level();
    EXPECT_FALSE(fs::exists(tree_.log_folder()));
    EXPECT_EQ(console_text(), "");
}

TEST_F(LogWriter, SwitchingOffClosesTheFile) {
    devio::xlog_enable(true);
    devio::xlog_print("Device", 2, "devio::Device::connect", "before");
    devio::xlog_enable(false);
    devio::xlog_print("Device", 2, "devio::Device::connect", "after");
    const std::string text = only_log_file();
    EXPECT_EQ(count_of(text, "before\n"), 1u);
    EXPECT_EQ(count_of(text, "after\n"), 0u);
    // The file is read after the whole sequence of on and off, so the two tag filter lines must
    // have been written once each before it was closed.
    EXPECT_EQ(count_of(text, "disableTagFiltering freeing tag info\n"), 1u);
    EXPECT_EQ(count_of(text, "disableTagFiltering all tags enabled\n"), 1u);
}

TEST_F(LogWriter, ConsoleAndFileOfOneSessionMatchTheGoldenFiles) {
    tree_.set_number("logging", 1);
    // Sends lines to the console, the debugger output and the file at once, so that one session
    // can be compared across the three.
    tree_.set_number("loggingoutput", 1 | 2 | 4);
    tree_.set_number("logginglevel", 1);
    tree_.set_number("logTagLevel", 4);
    tree_.set_text("LogTags", "+Device +Feature -Timeout");

    devio::xlog_print("Device", 2, "void devio::Device::connect()", "connect started");
    devio::xlog_print("Timeout", 3, "devio::Device::wt_process_request",
                      "request timed out after %d ms", 500);
    // LogTags switches Timeout off, which holds back the level 3 line above from the console. This
    // one is at level 1, within logginglevel, and passes in spite of the rule.
    devio::xlog_print("Timeout", 1, "devio::Device::wt_process_request", "severe enough to pass");
    // The tag given is Untagged, while the format starts with an embedded -Feature- tag, which the
    // rules switch on.
    devio::xlog_print("Untagged", 3, "devio::Receiver::pair", "-Feature- passkey %s shown",
                      "123456");
    devio::xlog_print("Device", 4, "void devio::job_queue_impl::stop()", "stop enter");
    devio::xlog_print("Device", 2, "devio::Device::dump", "first\nsecond\n");
    const char* volatile no_text = nullptr;
    // A null tag, a null function and a null text argument in one call, followed by a null format
    // in the next. Each must give a line rather than a crash, and the golden files fix its form.
    devio::xlog_print(nullptr, 0, nullptr, "null %s", no_text);
    devio::xlog_print("Device", 2, "devio::Device::dump", nullptr);
    // The return value tells whether the assertion failed: false for a condition that holds, true
    // for one that does not.
    EXPECT_FALSE(devio::xAssert(true, "never", "device.cpp", 1));
    EXPECT_TRUE(devio::xAssert(false, "count > 1", "device.cpp", 42));

    expect_writer_golden("writer_session.dblog",
                         replace_all(only_log_file(), tree_.root().string(), "<ROOT>"));
    expect_writer_golden("writer_session_console.txt",
                         replace_all(console_text(), tree_.root().string(), "<ROOT>"));
    // The debugger output must match the console byte for byte. The comparison can read the
    // console a second time because console_text starts from the beginning.
    EXPECT_EQ(debugger_, console_text());
}

TEST_F(LogWriter, TagRulesChooseConsoleLinesButNeverFileLines) {
    struct row {
        const char* log_tags; // nullptr: no value
        std::uint32_t console_level;
        const char* tag;
        std::uint32_t level;
        bool embedded;
        bool on_console;
    };
    // Later rules win, so "-Device +Device" shows Device and "+Device -*" hides it. A tag without
    // a rule is shown when LogTags holds "-Device", but a tagged level 3 line is hidden when the
    // value is missing altogether. Level 1 passes in spite of the rules, an embedded tag can let a
    // line through, and a word without a sign, like "bogus", hides nothing. The console level
    // still limits lines that the rules let through.
    const row rows[] = {
        {nullptr, 4, "Device", 3, false, false},
        {nullptr, 4, "Device", 1, false, true},
        {nullptr, 4, "", 3, false, true},
        {"-* +Win32Device", 4, "Win32Device", 3, false, true},
        {"-* +Win32Device", 4, "Device", 3, false, false},
        {"-* +Win32Device", 4, "Device", 1, false, true},
        {"-* +Win32Device", 4, "Device", 3, true, true},
        {"-Device", 4, "Device", 3, false, false},
        {"-Device", 4, "Other", 3, false, true},
        {"-Device", 4, "Other", 4, false, true},
        {"-Device", 3, "Other", 4, false, false},
        {"-Device +Device", 4, "Device", 3, false, true},
        {"+Device -*", 4, "Device", 3, false, false},
        {"  -Device  ", 4, "Device", 3, false, false},
        {"bogus", 4, "Device", 3, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.log_tags ? r.log_tags : "(none)") + " / " + r.tag + " / " +
                     std::to_string(r.level));
        // Each row starts from nothing: the writer is reset before its folder and settings are
        // removed. A leftover file would break the check for exactly one log file, and a leftover
        // LogTags value would change the next row's rules.
        devio::xlog_testing::reset_writer();
        std::error_code ignored;
        fs::remove_all(tree_.log_folder(), ignored);
        tree_.clear_registry();
        tree_.set_number("logging", 1);
        tree_.set_number("loggingoutput", 1 | 4);
        tree_.set_number("logTagLevel", r.console_level);
        if (r.log_tags)
            tree_.set_text("LogTags", r.log_tags);
        // The console stream keeps the output of earlier rows, so its length is noted after the
        // reset and just the new part is searched below.
        const std::string before = console_text();

        // The embedded tag is taken from the format itself.
        if (r.embedded) {
            devio::xlog_print(r.tag, r.level, "devio::Probe::run", "-Win32Device- probe");
        } else {
            devio::xlog_print(r.tag, r.level, "devio::Probe::run", "probe");
        }

        const std::string printed = console_text().substr(before.size());
        EXPECT_EQ(count_of(printed, "probe\n"), r.on_console ? 1u : 0u) << printed;
        // The file gets the line whatever the tag rules say about the console.
        EXPECT_EQ(count_of(only_log_file(), "probe\n"), 1u);
    }
}

TEST_F(LogWriter, PurgesThisProgramsFilesAWeekOlderThanTheNewest) {
    fs::create_directories(tree_.log_folder());
    fs::permissions(tree_.log_folder(), fs::perms::owner_all, fs::perm_options::replace);
    // The real clock is used rather than k_wall_us, because ages are measured between file times,
    // and the log file opened below gets its time from the system.
    const auto now = std::chrono::system_clock::now();
    struct old_file {
        const char* name;
        std::chrono::hours age;
        bool survives;
    };
    // An hour on either side of seven days tests the limit and leaves room for the time the test
    // takes. The other names each miss one part: another program, a program name that merely ends
    // in OmbiQuen, another ending, and no xlog_ prefix. They stay although they are 30 days old.
    const old_file files[] = {
        {"xlog_20211101_000000_11_OmbiQuen_devio.dblog", std::chrono::hours(24 * 30), false},
        {"xlog_20211201_000000_12_OmbiQuen_devio.dblog", std::chrono::hours(24 * 7 + 1), false},
        {"xlog_20211202_000000_13_OmbiQuen_devio.dblog", std::chrono::hours(24 * 7 - 1), true},
        {"xlog_20211101_000000_14_OtherTool_devio.dblog", std::chrono::hours(24 * 30), true},
        {"xlog_20211101_000000_15_XOmbiQuen_devio.dblog", std::chrono::hours(24 * 30), true},
        {"xlog_20211101_000000_16_OmbiQuen_other.dblog", std::chrono::hours(24 * 30), true},
        {"notes_OmbiQuen_devio.dblog", std::chrono::hours(24 * 30), true},
    };
    for (const old_file& f : files) {
        const fs::path path = tree_.log_folder() / f.name;
        std::ofstream(path) << "old\n";
        const auto when =
            std::chrono::duration_cast<std::chrono::nanoseconds>((now - f.age).time_since_epoch());
        timespec times[2];
        // Splits the nanoseconds since the epoch into whole seconds and the remainder, and gives
        // the access and the modification time the same value.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.count() / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(when.count() % 1000000000);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    devio::xlog_enable(true);
    // The first line after enabling opens the log file, and the old files are purged along with
    // that.
    devio::xlog_print("Device", 2, "devio::Device::connect", "after purge");

    for (const old_file& f : files) {
        EXPECT_EQ(fs::exists(tree_.log_folder() / f.name), f.survives) << f.name;
    }
    const std::string text = read_file(tree_.log_folder() / k_file_name);
    const std::string folder = tree_.log_folder().string() + "/";
    // Ages are given in whole days, rounded down: 720 hours are 30 days, 169 hours are 7 and 167
    // hours are 6. The new file itself is the newest and has age 0.
    EXPECT_EQ(count_of(text, "Purging 30 day old log file " + folder + files[0].name), 1u);
    EXPECT_EQ(count_of(text, "Purging 7 day old log file " + folder + files[1].name), 1u);
    EXPECT_EQ(count_of(text, "Keeping 6 day old log file " + folder + files[2].name), 1u);
    EXPECT_EQ(count_of(text, "Keeping 0 day old log file " + folder + k_file_name), 1u);
    // Files of other programs are not just kept but not mentioned either.
    EXPECT_EQ(count_of(text, "OtherTool"), 0u);
}

TEST_F(LogWriter, RefusesALogFolderThatIsASymbolicLink) {
    const fs::path elsewhere = tree_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link leads to a folder that exists and could be written to, so it is the link itself
    // that the writer has to refuse.
    fs::create_directory_symlink(elsewhere, tree_.log_folder());
    tree_.set_number("logging", 1);
    tree_.set_number("loggingoutput", 1 | 4);

    devio::xlog_print("Device", 0, "devio::Device::connect", "must not land elsewhere");

    EXPECT_TRUE(fs::is_empty(elsewhere));
    // With the file refused, the reason goes to the console once, and the line itself still
    // appears there.
    EXPECT_EQ(count_of(console_text(), "ERROR - open_logfile Could not get path for log files\n"),
              1u);
    EXPECT_EQ(count_of(console_text(), "must not land elsewhere\n"), 1u);
}

// A log folder left open to others is narrowed to the user's own before a file is made in it.
TEST_F(LogWriter, NarrowsALogFolderOpenToOthers) {
    fs::create_directories(tree_.log_folder());
    // Opens the folder to everyone with mode 0777, set outright so that the umask does not narrow
    // it beforehand.
    fs::permissions(tree_.log_folder(), fs::perms::all, fs::perm_options::replace);
    devio::xlog_enable(true);
    log_every_level();
    ASSERT_EQ(tree_.log_files().size(), 1u);
    EXPECT_EQ(fs::status(tree_.log_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A second name of a user's file at the log file's name is neither emptied nor written: the
// file is opened as no other name of anything.
TEST_F(LogWriter, RefusesAHardLinkAtItsFileName) {
    fs::create_directories(tree_.log_folder());
    fs::permissions(tree_.log_folder(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path user_file = tree_.root() / "notes.txt";
    std::ofstream(user_file, std::ios::binary) << "the user's own words\n";
    // The link can be made in advance because the hooks fix the name the writer will choose.
    fs::create_hard_link(user_file, tree_.log_folder() / k_file_name);
    tree_.set_number("logging", 1);
    tree_.set_number("loggingoutput", 1 | 4);

    devio::xlog_print("Device", 0, "devio::Device::connect", "must not land in it");

    // The full text is compared, which shows both a file emptied on opening and a line added at
    // its end.
    EXPECT_EQ(read_file(user_file), "the user's own words\n");
    EXPECT_EQ(count_of(console_text(), "Could not create log file"), 1u);
}

TEST_F(LogWriter, KeepsAFileThatIsAlreadyOpen) {
    tree_.set_number("logging", 1);
    tree_.set_number("loggingoutput", 1 | 4);
    devio::xlog_print("Device", 0, "devio::Device::connect", "first");
    devio::xlog_enable(true); // reloads while the file stays open
    devio::xlog_print("Device", 0, "devio::Device::connect", "second");
    EXPECT_EQ(count_of(console_text(), "Logfile already open, not reopening\n"), 1u);
    // Both lines are in the same file, and only_log_file also checks that the reload did not make
    // a second one.
    const std::string text = only_log_file();
    EXPECT_EQ(count_of(text, "first\n"), 1u);
    EXPECT_EQ(count_of(text, "second\n"), 1u);
}

TEST_F(LogWriter, AFailingWriteClosesTheFileAndTheConsoleGoesOn) {
    tree_.set_number("logging", 1);
    tree_.set_number("loggingoutput", 1 | 4);
    devio::xlog_print("Device", 0, "devio::Device::connect", "while the disk has room");
    {
        // The disk fills up under the open log file.
        std::lock_guard<std::recursive_mutex> lock(devio::xlog_state::file_mutex());
        // A reference to the writer's own pointer, so the stream opened below takes the place of
        // the log file. The mutex is held while the pointer is exchanged, and the original stream
        // is closed first so that it does not leak.
        std::FILE*& file = devio::xlog_state::file().file;
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        // Opening /dev/full works, but writing to it fails with error 28, no space left on the
        // device. Since the stream is buffered, the failure appears at the flush, which is the
        // step the expected message names.
        file = std::fopen("/dev/full", "w");
        ASSERT_NE(file, nullptr);
    }
    devio::xlog_print("Device", 0, "devio::Device::connect", "lost with the file");
    devio::xlog_print("Device", 0, "devio::Device::connect", "console only");

    const std::string console = console_text();
    // Exactly one report: the third line finds no open file and so does not fail again.
    EXPECT_EQ(count_of(console, "ERROR - LogFpErrorAndClose fflush failed in insert, errno=28\n"),
              1u)
        << console;
    EXPECT_EQ(count_of(console, "console only\n"), 1u);
    std::lock_guard<std::recursive_mutex> lock(devio::xlog_state::file_mutex());
    EXPECT_EQ(devio::xlog_state::file().file, nullptr);
}

// Run as a child process by the test below: logs a burst through the real memory buffer
// and its log thread, then leaves with exit(), which must write everything out.
TEST(LogExitChild, LogsAndExits) {
    // The child flag decides, so an ordinary run of the whole test program skips this test instead
    // of ending in the exit call below.
    if (std::getenv(k_child_flag) == nullptr)
        GTEST_SKIP() << "runs only as a child process";
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            // Each thread starts at its own number and steps by three: 0, 3, 6 and 1, 4, 7 and 2,
            // 5, 8. Together they log each number below 30000 once.
            for (int i = t; i < k_child_lines; i += 3) {
                devio::xlog_print("Device", 2, "devio::Child::run", "child line %d", i);
            }
        });
    }
    // The threads must be done before exit, or lines could still arrive while the writer is being
    // taken down.
    for (auto& thread : threads)
        thread.join();
    // Leaves from inside the test. Exit handlers and destructors of static objects run, and they
    // are what has to empty the buffer. Status 0 is what the parent checks.
    std::exit(0);
}

TEST(LogAtExit, EverythingBufferedReachesTheFile) {
    // Changes the environment of this process, which the child then inherits. The settings below
    // must be stored before the child starts.
    temp_tree tree;
    tree.set_number("logging", 1);
    tree.set_number("loggingoutput", 4);

    const std::string exe = ombi::platform::executable_path().string();
    std::string filter = "--gtest_filter=LogExitChild.LogsAndExits";
    // The array points into exe and filter, so both strings must live until the spawn has
    // returned. The null pointer marks its end.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
    setenv(k_child_flag, "1", 1);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    // The flag is removed right after the spawn and before the first fatal assertion, so that it
    // does not stay set in this process if the spawn failed.
    unsetenv(k_child_flag);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from a death by signal. The exit status below has a meaning just in the
    // first case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto files = tree.log_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_file(files.front());
    const std::size_t written = count_of(text, "Child::run child line ");
    std::size_t lost = 0;
    const std::string report = "overrun detected by reader, lost ";
    // There may be several reports, each with the number lost since the one before, so they are
    // added up. Twelve characters are enough for the number, and stoul stops at the first
    // character that is not a digit.
    for (std::size_t at = text.find(report); at != std::string::npos;
         at = text.find(report, at + 1)) {
        lost += std::stoul(text.substr(at + report.size(), 12));
    }
    // Lines refused while the buffer was full are counted and reported; the count may also
    // include a few of the writer's own lines refused at the same time.
    EXPECT_GE(written + lost, static_cast<std::size_t>(k_child_lines));
    // If 29950 lines are in the file and the reports add up to 50, the sum is 30000. Up to three
    // more are accepted for the writer's own lines.
    EXPECT_LE(written + lost, static_cast<std::size_t>(k_child_lines) + 3);
    // The sum alone would also be right if each line had been refused, so at least one must really
    // have been written.
    EXPECT_GT(written, 0u);
    // The last lines of the shutdown are in the file too, once each, so the file was still open
    // when the log thread ended and the buffer's globals were destroyed.
    EXPECT_EQ(count_of(text, "logthreadproc log thread exiting\n"), 1u);
    EXPECT_EQ(count_of(text, "LogBuffer::Globals::~Globals exit\n"), 1u);
}

} // namespace
