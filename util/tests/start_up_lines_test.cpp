/*
 * Checks that warnings and errors logged before logging is set up are held and then written to the
 * log file. The fixture puts the process into its start-up state, the tests log early lines, and
 * set_up_and_read runs the set-up and returns the text of the log file for searching. The logger
 * manager, the feature flags, the held lines and descriptor 2 belong to the whole process, so
 * SetUp and TearDown must reset or restore them around each test.
 */
#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>
#include <ombi/util/logging_setup.h>

#include "start_up_lines.h"

namespace fs = std::filesystem;
namespace kit = ombi::platform::kit;
namespace logging = ombi::util::logging;
using ombi::util::feature_flags::features;

namespace {

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa". The parts searched for in these tests cannot overlap themselves.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A process at the start: no logger manager, feature flags not read, start-up lines held.
// The console goes to a file so that the released lines do not clutter the test output.
class StartUpLines : public ::testing::Test {
protected:
    void SetUp() override {
        kit::global_logger_mgr::reset();
        features::destroy();
        features::create();
        logging::start_up_lines::hold();
        // Text still buffered belongs to the real console, so it has to leave before descriptor 2
        // is redirected.
        std::fflush(stderr);
        // This duplicate is the only way back to the console once dup2 has replaced descriptor 2.
        saved_stderr_ = ::dup(2);
        const int fd =
            ::open((root_.path() / "stderr.txt").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    void TearDown() override {
        // Flushed while descriptor 2 still points to the file; later, the buffered lines would end
        // up on the console.
        std::fflush(stderr);
        ::dup2(saved_stderr_, 2);
        ::close(saved_stderr_);
        // Flags switched on by one test would otherwise decide whether the next one gets a log
        // file.
        features::destroy();
        kit::global_logger_mgr::reset();
        // Later tests of this program must not see this test's lines.
        logging::start_up_lines::discard();
    }

    // Sets logging up with a log file and returns its text.
    std::string set_up_and_read() {
        logging::setup_options options;
        options.product_name = "OmbiQuen";
        options.process_name = "ui";
        const auto result = logging::setup_logging(options);
        // An empty result stands for "no log file", which the test with logging off relies on.
        if (!result.file_enabled)
            return {};
        // The file is read back by path, so pending lines must be written out first.
        logging::flush();
        return ombi::testing::read_file(result.log_file);
    }

    // Called after the early lines are logged, so that those lines meet a process whose logging is
    // still off.
    void enable_logging() {
        features::instance()->set("logging_enabled", true);
        features::instance()->set("logging_to_file_enabled", true);
    }

    // Outlives TearDown, so descriptor 2 is back on the console before this object is destroyed.
    ombi::testing::test_root root_;
    int saved_stderr_ = -1;
};

} // namespace

// The logging flags come only from the features file in "a", as enable_logging is not called. A
// log file therefore also proves that load_from, given "a/b", reads the directory above it.
TEST_F(StartUpLines, AnIgnoredFeaturesFileIsReportedOnceLoggingIsUp) {
    const fs::path trusted = root_.path() / "a" / "features.cfg";
    const fs::path ignored = root_.path() / "a" / "b" / "features.cfg";
    fs::create_directories(ignored.parent_path());
    std::ofstream(trusted) << "logging_enabled = on\nlogging_to_file_enabled = on\n";
    // The modes are set explicitly below because the umask shapes those of new files. This file
    // gets 0666, writable by everyone, and is the one expected to be ignored.
    std::ofstream(ignored) << "api_tester_enabled = on\n";
    ::chmod(trusted.c_str(), 0644);
    ::chmod(ignored.c_str(), 0666);
    features::instance()->load_from(ignored.parent_path());
    ASSERT_EQ(features::instance()->files_ignored().size(), 1u);

    const std::string text = set_up_and_read();
    const auto at = text.find(ignored.string());
    ASSERT_NE(at, std::string::npos) << text;
    // Steps back from the path to the start of its line. With no newline before it the line starts
    // at 0, otherwise one past the newline. The 13 characters compared are the length of "util
    // Warning ".
    const auto line_start = text.rfind('\n', at);
    EXPECT_EQ(
        text.compare(line_start == std::string::npos ? 0 : line_start + 1, 13, "util Warning "), 0)
        << text;
}

TEST_F(StartUpLines, WarningsAndErrorsKeepTheirOrderAndChannel) {
    // The argument must be filled in by the time the line is written: the log is searched for
    // "first 1\n", not for the format.
    OMBI_LOG_WARNING("settings", "first %d\n", 1);
    OMBI_LOG_DEBUG("settings", "chatter\n");
    OMBI_LOG_INFO("settings", "information\n");
    OMBI_LOG_ERROR("router", "second\n");
    enable_logging();
    const std::string text = set_up_and_read();
    const auto first = text.find("settings Warning ");
    const auto second = text.find("router Error ");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    // Compares positions in the file, so the held lines must come out in the order in which they
    // were logged.
    EXPECT_LT(first, second);
    EXPECT_EQ(occurrences(text, "first 1\n"), 1u);
    EXPECT_EQ(occurrences(text, "second\n"), 1u);
    // Only what would matter later is held; the hold is no second log.
    EXPECT_EQ(text.find("chatter"), std::string::npos);
    EXPECT_EQ(text.find("information"), std::string::npos);
}

TEST_F(StartUpLines, TheHoldIsBounded) {
    const std::size_t extra = 7;
    for (std::size_t i = 0; i < logging::start_up_lines::limit + extra; ++i)
        OMBI_LOG_WARNING("util", "early line %zu.\n", i);
    enable_logging();
    const std::string text = set_up_and_read();
    // The summary of dropped lines says "start-up lines", so it does not add to this count.
    EXPECT_EQ(occurrences(text, "early line "), logging::start_up_lines::limit);
    EXPECT_NE(text.find("early line 0.\n"), std::string::npos);
    // The full stop ends the number, so that a longer number with the same first digits cannot
    // match.
    EXPECT_NE(text.find("early line " + std::to_string(logging::start_up_lines::limit - 1) + ".\n"),
              std::string::npos);
    EXPECT_NE(text.find(std::to_string(extra) +
                        " more start-up lines were dropped before logging was set up\n"),
              std::string::npos)
        << text;
}

TEST_F(StartUpLines, WithLoggingOffTheHeldLinesAreDroppedForGood) {
    OMBI_LOG_WARNING("util", "never written\n");
    // The flags are still off, so this set-up opens no file; it also ends the hold, which is why
    // the next warning is not kept either.
    EXPECT_EQ(set_up_and_read(), "");
    OMBI_LOG_WARNING("util", "nor this one\n");
    // A second set-up, now with logging on, finds nothing left over and nothing held since.
    enable_logging();
    const std::string text = set_up_and_read();
    EXPECT_EQ(text.find("never written"), std::string::npos) << text;
    EXPECT_EQ(text.find("nor this one"), std::string::npos) << text;
}
