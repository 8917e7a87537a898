/*
 * Checks the text the logger produces, where it goes and which levels it accepts. Messages reach a
 * replaceable sink, or standard error by default, and constructing a ConcurrentException logs a
 * line by itself. The sink is shared by the whole process, so tests that replace it put the
 * earlier one back at the end.
 */
#include "ombi/concurrent/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ombi/concurrent/concurrent_exception.h"

using ombi::concurrent::ConcurrentException;
using ombi::concurrent::exchange_logger_sink;
using ombi::concurrent::log_message;
using ombi::concurrent::LoggerSink;

namespace {

// Keeps each message as it arrives, so a test can compare whole lines.
struct recording_sink : LoggerSink {
    std::vector<std::string> lines;
    void write(const std::string& text) override { lines.push_back(text); }
};

} // namespace

TEST(ConcurrentLogger, ExceptionWritesItsLineToStandardError) {
    testing::internal::CaptureStderr();
    ConcurrentException e("x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "DEBUG  : ConcurrentException: x\n\n");
    EXPECT_STREQ(e.what(), "x");
}

// Level names are padded to seven characters, the length of "WARNING", so the colons line up.
// Levels outside 0 to 4 throw.
TEST(ConcurrentLogger, LevelPrefixes) {
    auto sink = std::make_shared<recording_sink>();
    auto old = exchange_logger_sink(sink);
    struct row {
        int level;
        const char* line; // null: the level is refused
    };
    const std::vector<row> rows = {
        {0, "INFO   : n=7"}, {1, "DEBUG  : n=7"}, {2, "WARNING: n=7"}, {3, "ERROR  : n=7"},
        {4, "FATAL  : n=7"}, {5, nullptr},        {-1, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        sink->lines.clear();
        if (r.line) {
            log_message(r.level, "n=%d", 7);
            EXPECT_EQ(sink->lines, std::vector<std::string>{r.line});
        } else {
            try {
                log_message(r.level, "n=%d", 7);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid Log Level");
            }
            // A refused level must throw before anything reaches the sink.
            EXPECT_TRUE(sink->lines.empty());
        }
    }
    exchange_logger_sink(old);
}

TEST(ConcurrentLogger, NothingIsWrittenOnceTheSinkIsGone) {
    auto sink = std::make_shared<recording_sink>();
    auto old = exchange_logger_sink(sink);
    // Drops the last owning pointer while the sink is still installed; messages must then vanish
    // without falling back to standard error.
    sink.reset();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log_message(1, "%s", "lost"));
    EXPECT_NO_THROW(ConcurrentException("lost too"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    exchange_logger_sink(old);
}
