/*
 * Checks what the logging set-up decides from feature flags, a logging.json and the folders it
 * finds, and where messages go afterwards. A typical fixture test sets flags and files first,
 * calls run(), logs through the macros, then compares the returned result with captured standard
 * error and the log file. The logger manager, the feature flags, the environment and descriptor 2
 * are shared by the whole process, so the fixture clears the manager and the flags before and
 * after each test. Tests outside the fixture check file names, JSON forms and long messages
 * directly.
 */
#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>
#include <ombi/util/logging_setup.h>

#include <ombi/testing/test_root.h>

#include "ombi/testing/fifo_guard.h"

namespace fs = std::filesystem;
namespace kit = ombi::platform::kit;
namespace logging = ombi::util::logging;
using ombi::util::feature_flags::features;

namespace {

// 1639470435 is 2021-12-14 08:27:15 UTC, which gives the stamp 20211214T082715 in
// expected_file_name() and the time in the header test.
const std::chrono::system_clock::time_point fixed_time =
    std::chrono::system_clock::from_time_t(1639470435);

// Standard error goes to a file while the object lives.
class stderr_capture {
public:
    // Works on descriptor 2 itself, so output is caught whether it goes through stdio or straight
    // to the descriptor. Text still buffered is flushed first, or it would land in the capture
    // file.
    explicit stderr_capture(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        // O_TRUNC lets a test that loops reuse one path: each new capture starts empty.
        const int fd = ::open(file_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // The flush has to come before descriptor 2 is put back, otherwise late buffered text would
    // escape to the real standard error.
    ~stderr_capture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // May be called repeatedly while the capture is running; it reads the file by its path and
    // leaves the redirection in place. The result is everything since construction, not just what
    // is new since the last call.
    std::string text() const {
        std::fflush(stderr);
        return ombi::testing::read_file(file_);
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// Kept at namespace scope because the set-up is given a plain function pointer, which can carry no
// state. Two flags are needed to tell "not called" from "called with false"; SetUp clears both.
bool switch_called = false;
bool switch_value = false;
void device_switch(bool on) {
    switch_called = true;
    switch_value = on;
}

class LoggingSetup : public ::testing::Test {
protected:
    // Leaves an empty set of flags and no logger manager, so features::instance() can be used at
    // once and nothing from an earlier test decides the outcome.
    void SetUp() override {
        kit::global_logger_mgr::reset();
        features::destroy();
        features::create();
        switch_called = false;
        switch_value = false;
    }
    void TearDown() override {
        features::destroy();
        kit::global_logger_mgr::reset();
    }

    // Flags, environment and logging.json must be in place before this call. The fixed start time
    // makes the log file's name predictable; product and process names must agree with
    // log_folder() and expected_file_name().
    logging::setup_result run() {
        logging::setup_options options;
        options.product_name = "OmbiQuen";
        options.process_name = "ui";
        options.start_time = fixed_time;
        options.start_time_set = true;
        options.device_log_switch = &device_switch;
        return logging::setup_logging(options);
    }

    void write_logging_json(const std::string& text) {
        fs::create_directories(root_.program_data() / "Ombi");
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before run() looks for it.
        std::ofstream(root_.program_data() / "Ombi" / "logging.json") << text;
    }

    fs::path log_folder() const { return root_.temp() / "com.ombi.OmbiQuen.ui.logs"; }
    // run() passes no process id, so the real one of the test process is expected in the name.
    std::string expected_file_name() const {
        return "20211214T082715-ui-" + std::to_string(::getpid()) + ".log";
    }

    ombi::testing::test_root root_;
};

} // namespace

TEST(LogFileName, CompactUtcStampProcessAndId) {
    struct row {
        std::time_t time;
        const char* process;
        long pid;
        const char* name;
    };
    // The first two rows differ only in process id, which keeps two processes started in the same
    // second apart. The others take the epoch itself and 29 February 2000, a leap day in a century
    // year.
    const row rows[] = {
        {1639470435, "ui", 4242, "20211214T082715-ui-4242.log"},
        {1639470435, "ui", 4243, "20211214T082715-ui-4243.log"},
        {0, "updater", 1, "19700101T000000-updater-1.log"},
        {951782400, "ui", 7, "20000229T000000-ui-7.log"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(logging::log_file_name(std::chrono::system_clock::from_time_t(r.time), r.process,
                                         r.pid),
                  r.name);
    EXPECT_EQ(logging::log_folder_name("OmbiQuen", "ui"), "com.ombi.OmbiQuen.ui.logs");
}

TEST(LoggingJson, ConsoleChannelForms) {
    using list = std::vector<std::string>;
    struct row {
        const char* text;
        list channels;
    };
    // An array, a single string and an object are all accepted; of an object the values count, so
    // "x" and "y" do not appear in the result. A null or absent "console" means no channels and is
    // not an error.
    const row rows[] = {
        {R"({"console": ["api", "router"]})", {"api", "router"}},
        {R"({"console": "api"})", {"api"}},
        {R"({"console": {"x": "api", "y": "frontend"}})", {"api", "frontend"}},
        {R"({"console": null})", {}},
        {R"({"other": 1})", {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(logging::console_channels_from_json(r.text), r.channels) << r.text;

    // Besides text that does not parse, this covers valid JSON of the wrong shape: a top-level
    // array, a number among the channels and a number in their place.
    const char* refused[] = {"", "not json", "[\"api\"]", R"({"console": [1]})",
                             R"({"console": 5})"};
    for (const char* text : refused)
        EXPECT_ANY_THROW(logging::console_channels_from_json(text)) << text;
}

TEST_F(LoggingSetup, NothingHappensWithoutLoggingEnabled) {
    // File logging is asked for and a good logging.json is present, so logging_enabled is the one
    // thing lacking.
    features::instance()->set("logging_to_file_enabled", true);
    write_logging_json(R"({"console": "api"})");
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    // Error level on a channel named in logging.json and on one that is not: neither may get
    // through. The empty capture below also shows that the set-up itself printed nothing.
    OMBI_LOG_ERROR("api", "must not show\n");
    OMBI_LOG_ERROR("util", "must not show\n");
    EXPECT_FALSE(result.enabled);
    EXPECT_FALSE(fs::exists(log_folder()));
    EXPECT_FALSE(switch_called);
    EXPECT_EQ(err.text(), "");
}

TEST_F(LoggingSetup, CreatesTheFeatureFlagsWhenMissing) {
    // Undoes the fixture's create(), so the set-up starts with no flags object. It has to make
    // one, in which logging_enabled is not set, hence the disabled result.
    features::destroy();
    const auto result = run();
    EXPECT_FALSE(result.enabled);
    EXPECT_NE(features::instance(), nullptr);
}

TEST_F(LoggingSetup, ConsoleOnlyCreatesTheFolderButNoFile) {
    features::instance()->set("logging_enabled", true);
    features::instance()->set("devio_logging_enabled", true);
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    ASSERT_TRUE(result.enabled);
    EXPECT_FALSE(result.file_enabled);
    EXPECT_TRUE(switch_called);
    EXPECT_TRUE(switch_value);
    EXPECT_TRUE(fs::is_directory(log_folder()));
    // The path is filled in even though no file is written, so file_enabled, not log_file, tells
    // whether there is a log to open.
    EXPECT_EQ(result.log_file, log_folder() / expected_file_name());
    OMBI_LOG_INFO("util", "after\n");
    EXPECT_FALSE(fs::exists(result.log_file));
    const std::string text = err.text();
    EXPECT_NE(text.find("util Info "), std::string::npos) << text;
    // No file is named where none is written.
    EXPECT_EQ(text.find("Logging to: "), std::string::npos) << text;
    EXPECT_EQ(text.find(expected_file_name()), std::string::npos) << text;
    EXPECT_NE(text.find("Logging to standard error only (logging_to_file_enabled is off)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("after\n"), std::string::npos);
}

TEST_F(LoggingSetup, ChannelsReachTheirOutputs) {
    features::instance()->set("logging_enabled", true);
    features::instance()->set("logging_to_file_enabled", true);
    write_logging_json(R"({"console": ["api"]})");
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    ASSERT_TRUE(result.file_enabled);
    EXPECT_NE(err.text().find("Logging to: " + result.log_file.string() +
                              " (past 10 MiB its earlier lines move to " +
                              result.log_file.string() + ".1)\n"),
              std::string::npos)
        << err.text();
    EXPECT_EQ(result.console_channels, std::vector<std::string>{"api"});
    // devio_logging_enabled was not set in this test, so the switch must not have been turned on.
    EXPECT_FALSE(switch_value);

    struct row {
        const char* channel;
        std::uint32_t level;
        bool console;
        bool file;
    };
    // Every row reaches the file. On the console, router and provider_applications appear at
    // warning and error but not at info or debug, while "api" shows even development messages
    // because logging.json names it. "frontend" does so too, though it is not in logging.json or
    // in console_channels.
    const row rows[] = {
        {"router", logging::LEVEL_INFO, false, true},
        {"router", logging::LEVEL_WARNING, true, true},
        {"provider_applications", logging::LEVEL_DEBUG, false, true},
        {"provider_applications", logging::LEVEL_ERROR, true, true},
        {"api", logging::LEVEL_DEVELOPMENT, true, true},
        {"frontend", logging::LEVEL_DEVELOPMENT, true, true},
    };
    int n = 0;
    for (const auto& r : rows) {
        // Both outputs keep the lines of earlier rows, so each row needs its own marker; with a
        // shared one, row 0's line in the file would satisfy the later rows.
        const std::string marker = "marker-" + std::to_string(n++) + "\n";
        OMBI_LOG(r.channel, r.level, "%s", marker.c_str());
        EXPECT_EQ(err.text().find(marker) != std::string::npos, r.console)
            << r.channel << " " << r.level;
        EXPECT_EQ(ombi::testing::read_file(result.log_file).find(marker) != std::string::npos,
                  r.file)
            << r.channel << " " << r.level;
    }
}

TEST_F(LoggingSetup, FileLinesCarryTheConfiguredHeader) {
    features::instance()->set("logging_enabled", true);
    features::instance()->set("logging_to_file_enabled", true);
    const auto result = run();
    ASSERT_TRUE(result.file_enabled);
    // Replaced after run(), since the global manager must exist first. The values show in the
    // header as follows: 61500 ms becomes "1m 1s 500ms", and thread 1234 is padded to five digits,
    // "01234".
    kit::log_source source;
    source.wall_now = [] { return fixed_time; };
    source.uptime = [] { return std::chrono::milliseconds(61500); };
    source.process_id = [] { return 4242u; };
    source.thread_id = [] { return 1234u; };
    kit::global_logger_mgr::instance()->set_source(source);
    // The header's clock time depends on the time zone, so it is pinned to UTC to read 08:27:15 on
    // any machine. tzset() makes the C library take up the changed variable, here and again after
    // it is removed.
    setenv("TZ", "UTC", 1);
    tzset();
    // Begun after run(), so the set-up's own messages are not in it and the captured text can be
    // compared whole. The file may hold earlier lines and is searched instead.
    stderr_capture err(root_.path() / "stderr.txt");
    OMBI_LOG_WARNING("settings", "value %d of %s\n", 3, "x");
    unsetenv("TZ");
    tzset();
    const std::string file = ombi::testing::read_file(result.log_file);
    const std::string line =
        "settings Warning Tue Dec 14 2021 08:27:15 [4242:01234] [1m 1s 500ms] value 3 of x\n";
    EXPECT_NE(file.find(line), std::string::npos) << file;
    EXPECT_EQ(err.text(), line);
}

// Another user who takes the shared temporary folder's name first does not turn file logging
// off: the log goes to a private folder, and the log says which.
TEST_F(LoggingSetup, ASquattedTemporaryFolderStillGivesALogFile) {
    features::instance()->set("logging_enabled", true);
    features::instance()->set("logging_to_file_enabled", true);
    ::unsetenv("OMBI_TEMP_DIR");
    // Built like a system temporary folder: sticky and writable by all, with the name "ombi-<user
    // id>" already taken. The taken folder really belongs to the test's user; its 0777 mode is
    // what makes it unfit. Modes are set with chmod because the umask would trim those given at
    // creation.
    const fs::path shared = root_.path() / "shared_tmp";
    fs::create_directories(shared / ("ombi-" + std::to_string(::geteuid())));
    ::chmod(shared.c_str(), 01777);
    ::chmod((shared / ("ombi-" + std::to_string(::geteuid()))).c_str(), 0777);
    root_.set_env("TMPDIR", shared.string());
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    ASSERT_TRUE(result.file_enabled);
    // The fallback lies under the runtime folder, with the usual folder and file names. The change
    // of place is reported as one problem, yet file logging stays on.
    EXPECT_EQ(result.log_file,
              root_.runtime() / "com.ombi.OmbiQuen.ui.logs" / expected_file_name());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("instead"), std::string::npos) << result.problems[0];
    EXPECT_NE(ombi::testing::read_file(result.log_file).find("temporary folder: "),
              std::string::npos);
}

TEST_F(LoggingSetup, ALoggingJsonThatIsNoFileIsLeftOutWithoutWaiting) {
    features::instance()->set("logging_enabled", true);
    const fs::path config = root_.program_data() / "Ombi" / "logging.json";
    make_fifo(config);
    stderr_capture err(root_.path() / "stderr.txt");
    // Opening a FIFO for reading normally blocks until a writer comes, so the whole set-up runs
    // under the guard. An ASSERT that fails in the lambda leaves the lambda, not the test.
    expect_no_wait_on_fifos({config}, [&] {
        const auto result = run();
        EXPECT_TRUE(result.console_channels.empty());
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_NE(result.problems[0].find("logging.json not used"), std::string::npos);
    });
}

// The program's own file: a link in its place is not read through, even to a good file.
TEST_F(LoggingSetup, ALinkInPlaceOfLoggingJsonIsLeftOut) {
    features::instance()->set("logging_enabled", true);
    const fs::path config = root_.program_data() / "Ombi" / "logging.json";
    fs::create_directories(config.parent_path());
    const fs::path elsewhere = root_.path() / "elsewhere.json";
    // The target is valid and names "api", so a followed link would show up as a console channel.
    ASSERT_TRUE(ombi::testing::write_file(elsewhere, R"({"console": "api"})"));
    fs::create_symlink(elsewhere, config);
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    EXPECT_TRUE(result.console_channels.empty());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("logging.json not used"), std::string::npos);
    EXPECT_NE(result.problems[0].find("a link"), std::string::npos) << result.problems[0];
}

// Its folder is one of the program's: a link at the default program-data folder (another user's,
// where the data folder is open to others) or at "Ombi" is not gone through, even to a good file;
// the program-data folder the user names is followed.
TEST_F(LoggingSetup, LoggingJsonIsReadOnlyThroughTheProgramsOwnFolders) {
    const fs::path elsewhere = root_.path() / "elsewhere";
    ASSERT_TRUE(
        ombi::testing::write_file(elsewhere / "Ombi" / "logging.json", R"({"console": "api"})"));
    const fs::path data = root_.local_app_data();
    // With the variable unset, the default folder is "ombi-programdata" in the local data folder.
    // The second row names a real folder and puts the link one level below it; the third makes the
    // named folder itself the link, the one case where "api" is expected.
    const struct {
        const char* what;
        bool named; // OMBI_PROGRAM_DATA_DIR names the link
        fs::path link;
        fs::path target;
        bool read;
    } rows[] = {
        {"a link at the default folder", false, data / "ombi-programdata", elsewhere, false},
        {"a link at Ombi", true, root_.program_data() / "Ombi", elsewhere / "Ombi", false},
        {"the named folder a link", true, root_.path() / "named", elsewhere, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        features::instance()->set("logging_enabled", true);
        fs::create_directories(row.link.parent_path());
        fs::create_directory_symlink(row.target, row.link);
        // For the link at "Ombi" the variable must name its parent, the real program-data folder;
        // for the last row it names the link.
        if (row.named)
            root_.set_env("OMBI_PROGRAM_DATA_DIR", row.link == root_.program_data() / "Ombi"
                                                       ? root_.program_data().string()
                                                       : row.link.string());
        else
            ::unsetenv("OMBI_PROGRAM_DATA_DIR");
        stderr_capture err(root_.path() / "stderr.txt");
        const auto result = run();
        if (row.read) {
            EXPECT_EQ(result.console_channels, std::vector<std::string>{"api"});
            // The streamed problems[0] is evaluated only if the expectation fails, which means the
            // list has an element.
            EXPECT_TRUE(result.problems.empty()) << result.problems[0];
        } else {
            EXPECT_TRUE(result.console_channels.empty());
            ASSERT_EQ(result.problems.size(), 1u);
            EXPECT_NE(result.problems[0].find("logging.json not used"), std::string::npos);
            // The problem must name the link that stopped the reading, not just logging.json.
            EXPECT_NE(result.problems[0].find(row.link.string()), std::string::npos)
                << result.problems[0];
        }
        // Removes the link and not its target, so "elsewhere" is still there for the next row. The
        // manager is reset as well, so each row's set-up starts without one.
        fs::remove(row.link);
        kit::global_logger_mgr::reset();
    }
}

TEST_F(LoggingSetup, AnOversizedLoggingJsonIsLeftOut) {
    features::instance()->set("logging_enabled", true);
    // The text is valid JSON with a good "console" entry, padded with 5 << 20 = 5,242,880
    // characters, so its size is the reason for refusal, not its syntax.
    write_logging_json(R"({"console":["api"],"pad":")" + std::string(5 << 20, 'x') + "\"}");
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    EXPECT_TRUE(result.console_channels.empty());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("logging.json not used"), std::string::npos);
}

TEST_F(LoggingSetup, ABrokenLoggingJsonIsLeftOut) {
    features::instance()->set("logging_enabled", true);
    write_logging_json("{ not json");
    stderr_capture err(root_.path() / "stderr.txt");
    const auto result = run();
    EXPECT_TRUE(result.console_channels.empty());
    ASSERT_EQ(result.problems.size(), 1u);
    // Here the complaint is looked for on standard error as well, where a user would see it, and
    // not just in the returned problems.
    EXPECT_NE(err.text().find("logging.json not used"), std::string::npos);
}

TEST(LogStatement, LongMessagesAreNotCut) {
    // This test does not use the fixture, so it clears the global manager itself, before and
    // after.
    kit::global_logger_mgr::reset();
    const auto mgr = kit::global_logger_mgr::create(5, 0, "t");
    auto sink = std::make_shared<kit::recording_logger>(5);
    mgr->add_default_logger(sink);
    // With "|42" and the newline the message is 5004 characters long. It must arrive as one line
    // with its tail intact, which a fixed-size format buffer smaller than that would cut off.
    const std::string long_text(5000, 'x');
    OMBI_LOG_INFO("util", "%s|%d\n", long_text.c_str(), 42);
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(sink->lines()[0].message, long_text + "|42\n");
    EXPECT_TRUE(logging::would_log(5));
    kit::global_logger_mgr::reset();
    // Without a manager nothing would be logged, so even level 4, more severe than the 5 accepted
    // just above, is turned down.
    EXPECT_FALSE(logging::would_log(4));
}
