/*
 * Checks what the updater's log writes and when it writes at all. The line tests point the log at
 * a temporary file, write through the macros and search the text that comes back. The name test
 * feeds compiler-style signatures straight to the function that shortens them, and the last test
 * reads the enabling flag from a registry value. The log's stream and its Enable switch belong to
 * the whole process, so a test that redirects the stream has to put it back.
 */
#include "ombi/ferrin/log.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ombi/ferrin/entry.h"
#include "ombi/platform/registry_store.h"
#include "ombi/testing/test_root.h"

namespace {

// Redirects the log for as long as the object lives. The destructor detaches the stream before
// closing it; the other way round, the log would hold a closed FILE.
struct log_capture_file {
    std::FILE* file = std::tmpfile();
    log_capture_file() { ferrin::set_log_stream(file); }
    ~log_capture_file() {
        ferrin::set_log_stream(nullptr);
        std::fclose(file);
    }
    // The rewind lets the same stream be read after it was written, and the loop reads to the end,
    // so text() returns everything logged since construction.
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, file))
            out += buffer;
        return out;
    }
};

namespace log_test_scope {
struct widget {
    void act() const { FERRIN_LOG_INFO << "acting " << 5; }
    template <typename T>
    static int templated(T) {
        // The message brings its own line feed, to show that the log does not add a second one.
        FERRIN_LOG_DEBUG << "deep\n";
        return 0;
    }
};
} // namespace log_test_scope

} // namespace

TEST(FerrinLog, LineFormat) {
    log_capture_file capture;
    log_test_scope::widget().act();
    log_test_scope::widget::templated(1);
    FERRIN_LOG_ERROR << "";
    const std::string text = capture.text();
    // One line per object, each ending with exactly one line feed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // The search starts at the closing bracket, so what stands between the brackets is left
    // unchecked.
    EXPECT_NE(text.find("] INFO - {anonymous}::log_test_scope::widget::act() - acting 5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] DEBUG - "), std::string::npos) << text;
    EXPECT_NE(text.find("() - deep\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("deep\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind('[', 0), 0u);
}

TEST(FerrinLog, QualifiedFunctionNames) {
    struct row {
        const char* pretty;
        const char* name;
    };
    // Template arguments with spaces and commas must not split the name, a lambda is reported as
    // the function around it, and text without a parameter list comes back unchanged.
    const row rows[] = {
        {"bool ferrin::FerrinRequest::isValid() const", "ferrin::FerrinRequest::isValid"},
        {"ferrin::FerrinRequest::FerrinRequest(ferrin::RequestOptions, const string&)",
         "ferrin::FerrinRequest::FerrinRequest"},
        {"std::map<int, std::pair<int, int> > ferrin::a::b(int)", "ferrin::a::b"},
        {"ferrin::Ferrin::downloadUpdate()::<lambda(double)>", "ferrin::Ferrin::downloadUpdate"},
        {"int main()", "main"},
        // Clang's spelling of unnamed scopes and of a lambda's call operator.
        {"void (anonymous namespace)::scope::widget::act()", "{anonymous}::scope::widget::act"},
        {"auto (anonymous namespace)::w::act()::(anonymous class)::operator()(double) const",
         "{anonymous}::w::act"},
        {"static int (anonymous namespace)::w::t(T) [T = int]", "{anonymous}::w::t"},
        {"auto ferrin::Ferrin::downloadUpdate()::(anonymous class)::operator()(double) const",
         "ferrin::Ferrin::downloadUpdate"},
        {"no parameters here", "no parameters here"},
    };
    for (const row& r : rows)
        EXPECT_EQ(ferrin::qualified_function_name(r.pretty), r.name) << r.pretty;
}

TEST(FerrinLog, DisabledFormsNothing) {
    log_capture_file capture;
    ferrin::Enable(true);
    EXPECT_TRUE(ferrin::would_log(ferrin::LOG_DEBUG4)) << "every level passes the threshold";
    ferrin::Enable(false);
    EXPECT_FALSE(ferrin::would_log(ferrin::LOG_ERROR));
    int formed = 0;
    // The comma expression raises the counter only if the streamed operand is evaluated, so 0
    // proves the macro skipped it.
    FERRIN_LOG_ERROR << (++formed, "never");
    EXPECT_EQ(formed, 0) << "a line that is not written is not formed";
    EXPECT_EQ(capture.text(), "");
}

TEST(FerrinLog, ReleaseLogEnableValues) {
    struct row {
        const char* what;
        std::optional<ombi::platform::registry_value> value;
        bool enabled;
    };
    using ombi::platform::registry_value;
    // Only a non-zero DWORD enables the log. The type counts too: the string "1" and the bytes 1,
    // 0, 0, 0 both read as disabled.
    const row rows[] = {
        {"missing", std::nullopt, false},
        {"0", registry_value::from_dword(0), false},
        {"1", registry_value::from_dword(1), true},
        {"7", registry_value::from_dword(7), true},
        {"a string", registry_value::from_string("1"), false},
        {"binary", registry_value::from_binary({1, 0, 0, 0}), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        // The missing row writes nothing, and each row has a root of its own, so no value carries
        // over from the row before.
        if (r.value) {
            ombi::platform::registry_store store;
            ASSERT_TRUE(store.set_value(ombi::platform::registry_root::current_user,
                                        "SOFTWARE\\Ombrisk\\Log", "ReleaseLogEnable", *r.value));
        }
        EXPECT_EQ(updater::read_release_log_enable(), r.enabled);
    }
}
