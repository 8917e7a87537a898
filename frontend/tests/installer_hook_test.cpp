// The installer hook: the event read from the command line and its one synchronous request.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/clock.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/log_capture.h>

#include "command_line.h"

using namespace std::chrono_literals;
using ombi::router::request;
using ombi::router::request_ptr;

namespace {

std::shared_ptr<ombi::protocol::corvel::Event>
hook_parse(const std::vector<std::string>& arguments) {
    // Holds pointers into the strings of the arguments, which must stay alive and unchanged during
    // the call. No null pointer follows the last one, so the count passed along is the one limit
    // the parser has.
    std::vector<const char*> argv;
    for (const auto& a : arguments)
        argv.push_back(a.c_str());
    return ombi::frontend::parse_command_line_for_analytic_event_to_log(
        static_cast<int>(argv.size()), argv.data(), "--log-analytic-event");
}

} // namespace

// Each row is one command line with the event data and the error line expected from it. Durations
// are read leniently: "abc" gives 0, "12s" gives 12, and numbers out of range end at the nearest
// 64-bit limit.
TEST(InstallerHook, EventsFromTheCommandLine) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* data;      // null: no event
        const char* log_error; // empty: no error line
    } rows[] = {
        {"install with every value",
         {"OmbiQuen", "--log-analytic-event", "install", "admin", "12", "bundleX"},
         "{\"dursec\":12,\"parent_bundle\":\"bundleX\",\"role\":\"admin\"}",
         ""},
        {"uninstall, values in part",
         {"OmbiQuen", "--log-analytic-event", "uninstall", "user"},
         "{\"role\":\"user\"}",
         ""},
        {"update", {"OmbiQuen", "--log-analytic-event", "update", "b1"}, "{\"bundle\":\"b1\"}", ""},
        {"update with its duration",
         {"OmbiQuen", "--log-analytic-event", "update", "b1", "7"},
         "{\"bundle\":\"b1\",\"dursec\":7}",
         ""},
        {"a name alone", {"OmbiQuen", "--log-analytic-event", "install"}, "null", ""},
        {"a duration that is no number",
         {"OmbiQuen", "--log-analytic-event", "install", "admin", "abc"},
         "{\"dursec\":0,\"role\":\"admin\"}",
         ""},
        {"digits then text",
         {"OmbiQuen", "--log-analytic-event", "update", "b", "12s"},
         "{\"bundle\":\"b\",\"dursec\":12}",
         ""},
        {"a duration past the largest number",
         {"OmbiQuen", "--log-analytic-event", "install", "admin", "99999999999999999999999"},
         "{\"dursec\":9223372036854775807,\"role\":\"admin\"}",
         ""},
        {"a duration past the smallest number",
         {"OmbiQuen", "--log-analytic-event", "update", "b", "-99999999999999999999999"},
         "{\"bundle\":\"b\",\"dursec\":-9223372036854775808}",
         ""},
        {"extra arguments are left out",
         {"OmbiQuen", "--log-analytic-event", "update", "b1", "3", "extra", "more"},
         "{\"bundle\":\"b1\",\"dursec\":3}",
         ""},
        {"extra arguments after install",
         {"OmbiQuen", "--log-analytic-event", "install", "a", "1", "p", "extra"},
         "{\"dursec\":1,\"parent_bundle\":\"p\",\"role\":\"a\"}",
         ""},
        {"text that is no UTF-8",
         {"OmbiQuen", "--log-analytic-event", "update", "b\xff"},
         "{\"bundle\":\"b\xef\xbf\xbd\"}",
         ""},
        {"options before the hook",
         {"OmbiQuen", "--silent", "--log-analytic-event", "update", "x"},
         "{\"bundle\":\"x\"}",
         ""},
        {"no id",
         {"OmbiQuen", "--log-analytic-event"},
         nullptr,
         "Log analytic event argument found but no event id was specified.\n"},
        {"an empty id", {"OmbiQuen", "--log-analytic-event", ""}, nullptr, ""},
        {"an unsupported name",
         {"OmbiQuen", "--log-analytic-event", "remove", "x"},
         nullptr,
         "Log analytic event \"remove\" is unsupported. Analytic event will not be sent.\n"},
        {"names are exact",
         {"OmbiQuen", "--log-analytic-event", "Install"},
         nullptr,
         "Log analytic event \"Install\" is unsupported. Analytic event will not be sent.\n"},
        {"no hook", {"OmbiQuen", "--startup"}, nullptr, ""},
        {"the program alone", {"OmbiQuen"}, nullptr, ""},
        {"the option text must match whole",
         {"OmbiQuen", "--log-analytic-events", "install"},
         nullptr,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Made anew for each row, so that the count of error lines further down belongs to this
        // row alone.
        ombi::testing::log_capture log;
        const auto event = hook_parse(row.arguments);
        // A null pointer here means that no event is expected. The text "null" is something else:
        // an event is made, but it has no values, as for "install" with nothing after it.
        if (!row.data) {
            EXPECT_EQ(event, nullptr);
        } else {
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->category(), ombi::protocol::corvel::Event::APP);
            // The id is the argument right after the option: index 2 as a rule, index 3 when
            // "--silent" stands before it. Another row with options in front would need this
            // choice extended.
            EXPECT_EQ(
                event->id(),
                row.arguments[row.arguments.size() > 2 && row.arguments[1] == "--silent" ? 3 : 2]);
            EXPECT_EQ(event->data(), row.data);
            EXPECT_TRUE(
                log.has("frontend", 4,
                        "Log analytic event \"" + event->id() + "\", data: " + row.data + "\n"));
        }
        int errors = 0;
        for (const auto& line : log.lines())
            errors += line.level == 1;
        // The count catches errors in rows that expect none, such as the empty id, which gives
        // neither an event nor an error line.
        EXPECT_EQ(errors, *row.log_error ? 1 : 0);
        if (*row.log_error)
            EXPECT_TRUE(log.has("frontend", 1, row.log_error));
    }
}

namespace {

// Stands for the analytics endpoint: answers "/corvel/event" at once, or keeps the request
// open like an endpoint that hangs.
class hook_corvel_endpoint : public ombi::router::endpoint_base {
public:
    explicit hook_corvel_endpoint(bool answers)
        : endpoint_base("hook test corvel"), answers_(answers) {}
    void on_register() override {
        register_set(
            "/corvel/event",
            [this](const request_ptr& r) -> request::status {
                // The handler and release() can run on different threads, and both touch the held
                // request.
                std::lock_guard<std::mutex> lock(mutex);
                // Unpacked before the answer is given, so a caller that waited for the answer can
                // read the received event straight away.
                r->try_unpack_payload(received);
                if (answers_)
                    return r->complete();
                // Keeps the request within reach of release(), which is what answers it in the
                // end. Detaching lets the handler return without an answer.
                held = r;
                return r->detach();
            },
            std::make_shared<ombi::protocol::corvel::Event>());
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        // May be called with nothing held, or twice, as the timeout test and TearDown both do. The
        // reset below turns the second call into nothing.
        if (held)
            held->complete();
        held.reset();
    }
    std::mutex mutex;
    ombi::protocol::corvel::Event received;
    request_ptr held;

private:
    const bool answers_;
};

// Runs a real router on a clock that moves when the test says so. A test calls start() first, and
// TearDown takes the router down again before the clock and the log capture are destroyed.
class InstallerHookRequest : public ::testing::Test {
protected:
    // An endpoint that answers, one that does not, or none.
    void start(std::optional<bool> answers) {
        ombi::router::router_options options;
        options.clock = &clock_;
        ombi::router::router::create("OmbiQuen", options);
        if (answers) {
            auto endpoint = std::make_unique<hook_corvel_endpoint>(*answers);
            // The pointer is taken before ownership moves away. It is for looking in from the test
            // and must not be used once the router has been destroyed.
            endpoint_ = endpoint.get();
            ombi::router::register_endpoint(std::move(endpoint));
        }
        ombi::router::router::instance()->start();
    }
    void TearDown() override {
        // A request still held is answered before the router is stopped, so none is left open
        // behind it.
        if (endpoint_)
            endpoint_->release();
        if (ombi::router::router::instance()) {
            ombi::router::router::instance()->stop();
            ombi::router::router::destroy();
        }
    }
    std::shared_ptr<ombi::protocol::corvel::Event> event() const {
        auto e = std::make_shared<ombi::protocol::corvel::Event>();
        e->set_category(ombi::protocol::corvel::Event::APP);
        // The synchronous field is left unset, so a test that finds it true knows that the call
        // under test set it.
        e->set_id("install");
        return e;
    }

    ombi::platform::manual_clock clock_;
    ombi::testing::log_capture log_;
    hook_corvel_endpoint* endpoint_ = nullptr;
};

} // namespace

TEST_F(InstallerHookRequest, AnAnsweredEventIsSentSynchronously) {
    start(true);
    EXPECT_TRUE(ombi::frontend::set_synchronous_analytics_event(event()));
    EXPECT_TRUE(endpoint_->received.synchronous());
    EXPECT_EQ(endpoint_->received.id(), "install");
    EXPECT_TRUE(log_.has("frontend", 3, "SET_ANALYTICS_EVENT_START => route: /corvel/event\n"));
    EXPECT_TRUE(log_.has("frontend", 3,
                         "SET_ANALYTICS_EVENT_END => route: /corvel/event, result_code: 1\n"));
    // A null event is refused with false, so the result of the parser can be passed on without a
    // check.
    EXPECT_FALSE(ombi::frontend::set_synchronous_analytics_event(nullptr));
}

// Nothing built answers "/corvel/event" yet.
TEST_F(InstallerHookRequest, WithoutAnAnalyticsEndpointTheEventIsRefused) {
    start(std::nullopt);
    // With no endpoint for the route the call comes back at once with -3. The manual clock is not
    // advanced here, so a wait for the time limit could not end.
    EXPECT_FALSE(ombi::frontend::set_synchronous_analytics_event(event()));
    EXPECT_TRUE(log_.has("frontend", 3,
                         "SET_ANALYTICS_EVENT_END => route: /corvel/event, result_code: -3\n"));
}

// An endpoint that never answers must not hold the program: the wait ends after 30 s, as a
// request that could not be delivered.
TEST_F(InstallerHookRequest, AnUnansweredEventIsGivenUpAfterThirtySeconds) {
    start(false);
    // The router's watchdog waits on the same clock.
    ASSERT_TRUE(clock_.wait_for_waiters(1, 10s));
    // Counted once the watchdog is waiting. Were it counted earlier, the watchdog's arrival could
    // be mistaken for that of the request.
    const std::size_t others = clock_.waiters();
    // The call blocks until it is answered or the clock moves, and this thread has to move the
    // clock, so the call needs a thread of its own.
    auto sent = std::async(std::launch::async, [this] {
        return ombi::frontend::set_synchronous_analytics_event(event());
    });
    // Should the call wait for ever, the held request is answered before the test leaves, so
    // that the test fails instead of hanging.
    struct hook_release {
        hook_corvel_endpoint* endpoint;
        // Declared after the future and so destroyed before it. The order matters because the
        // destructor of a future from std::async waits for its task, which may need this release
        // to finish.
        ~hook_release() { endpoint->release(); }
    } release_on_exit{endpoint_};
    // The clock may move only after the request has begun to wait. Otherwise its 30 s would start
    // from the later time and the steps below would fall short.
    ASSERT_TRUE(clock_.wait_for_waiters(others + 1, 10s));
    clock_.advance(29999ms);
    // Seeing the extra waiter again shows that the request went back to waiting after the clock
    // moved to one millisecond before the limit.
    ASSERT_TRUE(clock_.wait_for_waiters(others + 1, 10s));
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout);
    clock_.advance(1ms);
    // The two steps add up to 30000 ms, which ends the wait. The 10 s here are real time, a limit
    // for the other thread to finish in.
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "still waiting after 30 s";
    EXPECT_FALSE(sent.get());
    // The code is -9, unlike the -3 for a route that nobody serves, so the log tells a silent
    // endpoint from an absent one.
    EXPECT_TRUE(log_.has("frontend", 3,
                         "SET_ANALYTICS_EVENT_END => route: /corvel/event, result_code: -9\n"));
}
