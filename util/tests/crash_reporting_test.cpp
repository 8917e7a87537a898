/*
 * Checks the crash reporting facade, which formats printf-style messages and hands them to
 * whichever sink is installed. One sink records what it receives and another throws from each
 * method, covering delivery and failure. The installed sink is global state, so each test sets it
 * first and leaves none behind.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <ombi/crash_reporting/crash_reporting.h>

namespace cr = ombi::crash_reporting;

namespace {

// One shape for all three kinds of event, so a single vector also captures their order. Fields
// that a kind lacks stay empty.
struct recorded {
    std::string kind;
    std::int32_t level;
    std::string first;  // category or module
    std::string second; // exception type
    std::string message;
    bool operator==(const recorded& o) const {
        return kind == o.kind && level == o.level && first == o.first && second == o.second &&
               message == o.message;
    }
};

// Lets GoogleTest print readable events when the vectors differ.
std::ostream& operator<<(std::ostream& os, const recorded& r) {
    return os << r.kind << "(" << r.level << ", " << r.first << ", " << r.second << ", "
              << r.message << ")";
}

class test_sink : public cr::sink {
public:
    void breadcrumb(std::int32_t level, const std::string& category,
                    const std::string& message) override {
        seen.push_back({"breadcrumb", level, category, "", message});
    }
    void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                         const std::string& message) override {
        seen.push_back({"exception", level, module, type, message});
    }
    void simple_event(std::int32_t level, const std::string& module,
                      const std::string& message) override {
        seen.push_back({"simple", level, module, "", message});
    }
    // Readable after the sink is uninstalled, because the test holds its own shared pointer.
    std::vector<recorded> seen;
};

class throwing_sink : public cr::sink {
public:
    void breadcrumb(std::int32_t, const std::string&, const std::string&) override {
        throw std::runtime_error("x");
    }
    void exception_event(std::int32_t, const std::string&, const std::string&,
                         const std::string&) override {
        // An int does not derive from std::exception, so a handler for that type alone would let
        // it through.
        throw 1;
    }
    void simple_event(std::int32_t, const std::string&, const std::string&) override {
        throw std::bad_alloc();
    }
};

} // namespace

TEST(CrashReportingFacade, NothingHappensWithoutASink) {
    // Clears the sink explicitly, so the result does not depend on which tests ran before.
    cr::install_sink(nullptr);
    EXPECT_FALSE(cr::has_sink());
    EXPECT_NO_THROW(cr::breadcrumb(cr::LEVEL_ERROR, "settings", "text %s", "x"));
    EXPECT_NO_THROW(cr::exception_event(cr::LEVEL_ERROR, "settings", "std::exception", "text"));
    EXPECT_NO_THROW(cr::simple_event(cr::LEVEL_ERROR, "settings", "text"));
}

TEST(CrashReportingFacade, FormatsAndForwardsToTheInstalledSink) {
    auto sink = std::make_shared<test_sink>();
    cr::install_sink(sink);
    cr::breadcrumb(cr::LEVEL_ERROR, "settings",
                   "Critical error while reading the settings file from disk: %s", "bad");
    cr::exception_event(cr::LEVEL_ERROR, "router message handler", "std::runtime_error",
                        "message handler for %s raised an exception: %s", "/devices", "boom");
    cr::simple_event(cr::LEVEL_ERROR, "settings", "Settings write error: %d", 1);
    // Covers two edge cases at once: a null module arrives as an empty string, and a
    // 3000-character message arrives uncut.
    cr::simple_event(cr::LEVEL_DEBUG, nullptr, "%s", std::string(3000, 'y').c_str());
    cr::install_sink(nullptr);
    // Sent after the sink was removed, so it must be absent: five events are sent and four
    // expected.
    cr::simple_event(cr::LEVEL_FATAL, "after", "not seen");

    const std::vector<recorded> expected = {
        {"breadcrumb", 2, "settings", "",
         "Critical error while reading the settings file from disk: bad"},
        {"exception", 2, "router message handler", "std::runtime_error",
         "message handler for /devices raised an exception: boom"},
        {"simple", 2, "settings", "", "Settings write error: 1"},
        {"simple", -1, "", "", std::string(3000, 'y')},
    };
    // Compares number, order and content together, so an extra or repeated event fails as well.
    EXPECT_EQ(sink->seen, expected);
}

// Reporting must not disturb the code that reports, whatever type the sink throws.
TEST(CrashReportingFacade, ASinkThatThrowsNeverReachesTheCaller) {
    cr::install_sink(std::make_shared<throwing_sink>());
    EXPECT_NO_THROW(cr::breadcrumb(0, "c", "x"));
    EXPECT_NO_THROW(cr::exception_event(0, "m", "t", "x"));
    EXPECT_NO_THROW(cr::simple_event(0, "m", "x"));
    // Removes the throwing sink so that later tests do not report into it.
    cr::install_sink(nullptr);
}
