/*
 * Checks the text of log lines, from its pieces up to whole lines. Tables of inputs and expected
 * results cover shortened function names, messages, embedded tags, process names and the wall
 * clock column, while complete console and file lines are collected into one string and compared
 * with golden files. The clock test instead compares live readings with CLOCK_MONOTONIC. Tests
 * whose result depends on the time zone use the LogFormat fixture, which sets TZ to UTC and puts
 * the old value back afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/xlog_format.h"
#include "log/xlog_platform.h"
#include "log_test_data.h"

namespace {

namespace fmt = devio::xlog_format;

// Compares with a file of tests/data; OMBI_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = log_test_data_path(name);
    // The variable's mere presence counts, so even an empty value rewrites the file. Nothing is
    // compared in that mode, and the test passes with whatever the code printed.
    if (std::getenv("OMBI_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A fatal assertion leaves just this helper, not the test that called it. That is enough here,
    // because the comparison below has nothing to read without the file.
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}

// Pins local time to UTC for the length of one test. The old TZ is copied into a string, since the
// pointer from getenv may no longer be valid once setenv has replaced the value.
class LogFormat : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr)
            saved_tz_ = tz;
        // Kept apart from the text because an unset TZ and an empty TZ mean different things.
        // TearDown must unset the one and write back the other.
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library may keep the zone it read earlier, so each change of TZ is followed by
        // tzset before local times are formatted.
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", saved_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST(LogFunctionNames, AreShortenedForTheLine) {
    struct row {
        const char* function;
        const char* name;
        const char* method;
    };
    // The name loses the return type, the arguments, the "[with ...]" part and a leading devio::,
    // but no other namespace. The method is what follows the first "::" of the shortened name, so
    // ombi::util::post gives util::post, and a name without "::" gives an empty method.
    const row rows[] = {
        {"devio::job_queue_impl::thread_proc", "job_queue_impl::thread_proc", "thread_proc"},
        {"void devio::job_queue_impl::stop()", "job_queue_impl::stop", "stop"},
        {"static void devio::LogBuffer::shutdown()", "LogBuffer::shutdown", "shutdown"},
        {"bool devio::Device::send(std::shared_ptr<devio::DeviceRequest>, int (*)(int))",
         "Device::send", "send"},
        {"devio::future<T> devio::future<T>::then(F) [with F = int; T = void]", "future<T>::then",
         "then"},
        {"std::string devio::ErrorInfo::to_string() const", "ErrorInfo::to_string", "to_string"},
        {"int* devio::make_buffer()", "make_buffer", ""},
        {"void __cdecl devio::Win32Device::read_thread(void)", "Win32Device::read_thread",
         "read_thread"},
        {"ombi::util::post", "ombi::util::post", "util::post"},
        {"devio::x", "x", ""},
        {"main", "main", ""},
        {"", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.function);
        const fmt::short_function shortened = fmt::shorten_function(r.function);
        EXPECT_EQ(shortened.name, r.name);
        EXPECT_EQ(shortened.method, r.method);
    }
}

TEST(LogMessages, LoseARepeatedFunctionName) {
    struct row {
        const char* function;
        const char* message;
        const char* shortened;
    };
    // The method or the whole short name is dropped from the front, also when one follows the
    // other, as in "stop job_queue_impl::stop enter". It must match as a whole word: "stopped
    // early" and "logfile=x" stay as they are, and a name later in the message is kept.
    const row rows[] = {
        {"devio::job_queue_impl::stop", "stop enter", "enter"},
        {"devio::job_queue_impl::stop", "job_queue_impl::stop enter", "enter"},
        {"devio::job_queue_impl::stop", "stop job_queue_impl::stop enter", "enter"},
        {"devio::job_queue_impl::stop", "stopped early", "stopped early"},
        {"devio::job_queue_impl::stop", "stop", ""},
        {"devio::job_queue_impl::stop", "sto", "sto"},
        {"devio::job_queue_impl::stop", "enter stop", "enter stop"},
        {"devio::open_logfile", "open_logfile failed", "failed"},
        {"devio::open_logfile", "logfile=x", "logfile=x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(fmt::shorten_message(r.message, fmt::shorten_function(r.function)), r.shortened);
    }
}

TEST(LogEmbeddedTags, NeedDashWordDashBlank) {
    struct row {
        const char* text;
        const char* tag;
        const char* rest;
    };
    // If any part of the pattern is missing, the tag is empty and the rest is the unchanged text.
    // The closing dash needs its blank, so "-Pairing-started" has no tag, while "-Pairing- " has
    // one and leaves an empty rest.
    const row rows[] = {
        {"-Pairing- started", "Pairing", "started"},
        {"-Pairing- ", "Pairing", ""},
        {"-Pairing-started", "", "-Pairing-started"},
        {"-Pair ing- x", "", "-Pair ing- x"},
        {"-- x", "", "-- x"},
        {"-Pairing", "", "-Pairing"},
        {"Pairing- x", "", "Pairing- x"},
        {"- x", "", "- x"},
        {"", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(fmt::embedded_tag(r.text), r.tag);
        EXPECT_EQ(fmt::after_embedded_tag(r.text), r.rest);
    }
}

TEST(LogMessageFormatting, CutsWhatDoesNotFit) {
    char buffer[fmt::line_buffer_size];
    const std::string long_text(3000, 'a');

    std::size_t length = fmt::format_message_printf(buffer, "%s", long_text.c_str());
    EXPECT_EQ(length, 1023u);
    // The marker is part of the limit: 1010 letters and the 13 characters of " (truncated) " make
    // 1023. When the format ends in a newline, as in the next case, the newline takes the place of
    // the marker's last blank, so a cut line still ends its line.
    EXPECT_EQ(std::string(buffer, length), std::string(1010, 'a') + " (truncated) ");

    length = fmt::format_message_printf(buffer, "%s\n", long_text.c_str());
    EXPECT_EQ(length, 1023u);
    EXPECT_EQ(std::string(buffer, length), std::string(1010, 'a') + " (truncated)\n");

    // Exactly 1023 characters is the longest text that goes through without a marker.
    const std::string fits(1023, 'b');
    length = fmt::format_message_printf(buffer, "%s", fits.c_str());
    EXPECT_EQ(std::string(buffer, length), fits);

    // A lone surrogate has no multibyte form, so the %ls conversion fails and vsnprintf reports an
    // error instead of a length. The result must still be bounded and end in the 19 characters of
    // the error note, newline included.
    const wchar_t unconvertible[] = {0xD800, 0};
    length = fmt::format_message_printf(buffer, "abc%ls\n", unconvertible);
    const std::string failed(buffer, length);
    EXPECT_EQ(failed.substr(failed.size() - 19), " (vsnprintf error)\n");
    EXPECT_LE(length, 1023u);

    // The volatile pointer keeps the compiler from seeing a constant null for %s while it builds
    // the test.
    const char* volatile no_text = nullptr;
    length = fmt::format_message_printf(buffer, "value %s", no_text);
    EXPECT_EQ(std::string(buffer, length), "value (null)");
}

TEST(LogProcessNames, KeepLettersAndDigitsUpToTheFirstDot) {
    struct row {
        const char* path;
        const char* name;
    };
    // Both kinds of slash end a folder name, and a dot in a folder does not count, so "/a.b/c"
    // gives "c". Dashes and underscores are dropped, and the result stops at 19 characters, here
    // at the letter s.
    const row rows[] = {
        {"C:\\Program Files\\Ombi\\OmbiQuen.exe", "OmbiQuen"},
        {"/opt/ombi/OmbiQuen", "OmbiQuen"},
        {"/opt/ombi/ombi-quen_test.bin", "ombiquentest"},
        {"/usr/bin/abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrs"},
        {"/a.b/c", "c"},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(fmt::process_name_of(r.path), r.name);
    }
}

// The monotonic column of a line may come from the processor's counter; it must move with
// CLOCK_MONOTONIC, never back, also across the counter's re-anchoring (every 100 ms), on a
// fresh thread (whose rate is not known yet) as on a long-lived one.
TEST(LogClock, TheMonotonicColumnFollowsTheSystemClockAndNeverGoesBack) {
    const auto system_us = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    };
    // Takes readings for 300 ms on whichever thread calls it. Each reading is bracketed by two of
    // the system clock, so a thread that is paused between them widens the bracket rather than
    // failing the test.
    const auto check = [&] {
        std::uint64_t last = 0;
        const std::uint64_t end = system_us() + 300000; // past two re-anchorings
        std::uint64_t worst = 0;
        for (std::uint64_t before = system_us(); before < end; before = system_us()) {
            const std::uint64_t line = devio::xlog_platform::now().steady_us;
            const std::uint64_t after = system_us();
            // Equal readings are allowed, as two can fall within the same microsecond. A failure
            // ends just this lambda, so the second run still takes place.
            ASSERT_GE(line, last);
            last = line;
            // Within 1 ms of the system clock around the reading.
            if (line + 1000 < before || line > after + 1000)
                worst = std::max(worst, line > after ? line - after : before - line);
        }
        EXPECT_EQ(worst, 0u) << "off by " << worst << " us";
    };
    // The calling thread goes first and the new thread second, one after the other, so the two
    // runs do not disturb each other's timing.
    check();
    std::thread fresh(check);
    fresh.join();
}

TEST(LogConsoleLines, MatchTheGoldenFile) {
    struct row {
        std::uint32_t level;
        const char* function;
        std::string message;
    };
    // Besides plain lines, the rows hold a message of dashes alone, newlines at the end and in the
    // middle, levels above 4 and a message longer than 1023 characters.
    const std::vector<row> rows = {
        {0, "void devio::job_queue_impl::stop()", "stop enter"},
        {1, "devio::Device::connect", "-Pairing- passkey shown"},
        {2, "devio::xlog_info", "----------------------------------------"},
        {3, "devio::Feature::start", "ends in a newline\n"},
        {4, "devio::x::y", "two\nlines"},
        {5, "devio::x::y", "level without a name"},
        {7, "devio::x::y", "-Tag- level 7 with a tag"},
        {2, "devio::x::y", std::string(1100, 'z')},
    };
    std::string all;
    for (const row& r : rows)
        all += fmt::console_line(r.level, r.function, r.message);
    expect_golden("console_lines.txt", all);
}

// The seconds of the wall column are kept from line to line; the milliseconds and a new
// time zone must still show.
TEST_F(LogFormat, TheWallColumnFollowsMillisecondsSecondsAndTheTimeZone) {
    // 2021-12-14 08:29:28 UTC
    const std::uint64_t second = 1639470568ull * 1000000u;
    struct row {
        const char* tz;
        std::uint64_t wall_us;
        const char* text;
    };
    // The order matters, because a kept second shows up as a wrong text in the next row. The rows
    // stay in one second, move on, step back, and then change the zone for the same instant: EST5
    // is five hours behind, so 08 becomes 03. Microseconds are cut, not rounded, so 999999 gives
    // .999 and 7 gives .000.
    const row rows[] = {
        {"UTC", second + 42000, "2021/12/14 08:29:28.042"},
        {"UTC", second + 999999, "2021/12/14 08:29:28.999"},
        {"UTC", second + 1000000, "2021/12/14 08:29:29.000"},
        {"UTC", second + 7, "2021/12/14 08:29:28.000"},
        {"EST5", second + 42000, "2021/12/14 03:29:28.042"},
        {"UTC", second + 42000, "2021/12/14 08:29:28.042"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.tz) + " " + std::to_string(r.wall_us));
        setenv("TZ", r.tz, 1);
        tzset();
        EXPECT_EQ(fmt::local_time_with_millis(r.wall_us), r.text);
    }
}

TEST_F(LogFormat, FileLinesMatchTheGoldenFile) {
    fmt::process_identity identity;
    identity.pid = 4312;
    identity.process_name = "OmbiQuen";
    // 2021-12-14 08:29:28.042 UTC
    const std::uint64_t wall = 1639470568042123ull;

    struct row {
        std::uint64_t steady_us;
        std::uint32_t thread_id;
        std::uint32_t level;
        const char* tag_column;
        const char* function;
        std::string message;
    };
    const std::vector<row> rows = {
        {12345678901ull, 77, 2, "-Device-", "void devio::Device::connect()", "connect started"},
        {5, 123456, 0, "-Untagged-", "devio::job_queue_impl::stop", "stop enter"},
        {1000000, 8, 1, "-Device-", "devio::Receiver::pair", "-Pairing- passkey shown"},
        {1000001, 8, 3, "-xlog-", "devio::x::y", "first\nsecond\nthird\n"},
        {1000002, 8, 9, "-VeryLongTagNameOfMoreThanTwenty-", "devio::x::y", "level nine"},
        {1000003, 8, 4, "-Untagged-", "devio::x::y", ""},
        {1000004, 8, 4, "-Untagged-", "devio::x::y", std::string(1100, 'q')},
    };
    std::string all;
    for (const row& r : rows) {
        fmt::file_record record;
        record.steady_us = r.steady_us;
        record.wall_us = wall;
        record.thread_id = r.thread_id;
        record.level = r.level;
        record.tag_column = r.tag_column;
        record.function = r.function;
        record.message = r.message;
        // One record may reach the callback in several pieces, so each piece is appended by its
        // length.
        fmt::file_lines(record, identity, [&all](const char* line, std::size_t length) {
            all.append(line, length);
            // A full piece of 1023 characters without a newline would run into the next one. The
            // marker makes the place of the cut visible in the golden file.
            if (length == 1023 && line[length - 1] != '\n')
                all += "<cut>\n";
        });
    }
    expect_golden("file_lines.txt", all);
}

} // namespace
