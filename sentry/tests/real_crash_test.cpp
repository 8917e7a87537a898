// A real crash of a program that runs the router, the crash-reporting endpoint and the
// controller over the real kit: a child test process asks for it with SET
// "/crash_reporting/crash" ("crash_route_enabled" on). With consent the crash reaches the
// loopback service as one fatal envelope with the stack and the scrubbed breadcrumbs; without
// consent, with "sentry_disabled" or without a DSN nothing is sent. The child always dies by
// its own signal.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/child_process.h>
#include <ombi/testing/crash_envelope.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/route_call.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "ombi/crash_reporting/crash_reporting_endpoint.h"
#include "ombi/crash_reporting/scrub.h"
#include "ombi/crash_reporting/sentry.h"

namespace {

using ombi::crash_reporting::sentry;
using ombi::protocol::Message;
using ombi::router::request_ptr;

const std::string k_route_crash_key = "c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr const char* k_crumb_category = "route_crash_test";

// Personal data of every kind the scrubbing removes, one breadcrumb each, in this order.
const std::vector<std::string>& planted_breadcrumbs() {
    static const std::vector<std::string> texts = {
        "1 login password=hunter2 for the receiver",
        "2 mail from alice@example.com",
        "3 opened C:\\Users\\alice\\x",
        "4 opened /Users/alice/x",
        "5 opened /home/alice/x",
    };
    return texts;
}

// The program's pieces as the agent puts them together, in the test root the parent made
// (the environment is inherited): features.cfg, settings.json and the handler beside the
// executable are the parent's.
TEST(SentryRouteCrashChild, CrashesThroughTheRoute) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "started by SentryRouteCrash";
    ombi::util::feature_flags::features::create();
    ombi::util::feature_flags::features::instance()->load();
    ombi::util::create_background_queue();
    ombi::settings::install(std::make_unique<ombi::settings>(ombi::settings::options{}));
    sentry::install(std::make_unique<sentry>(std::getenv("OMBI_ROUTE_CRASH_DSN")));
    ombi::router::router_options ro;
    ro.watchdog_period = std::chrono::milliseconds(0);
    ombi::router::router::create("OmbiQuen", ro);
    ombi::router::register_endpoint(ombi::crash_reporting::backend::make_endpoint());
    ombi::router::router::instance()->start();

    if (std::string(std::getenv("OMBI_ROUTE_CRASH_CONSENT")) == "1") {
        ombi::protocol::crash_reporting::Status consent;
        consent.set_enabled(true);
        consent.set_user_prompted(true);
        const auto set =
            ombi::testing::call_route(Message::SET, "/crash_reporting/status", &consent);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->message().result().code(), 1);
    }
    for (const auto& text : planted_breadcrumbs())
        ombi::crash_reporting::breadcrumb(0, k_crumb_category, "%s", text.c_str());

    // The answer never comes: the endpoint's queue dies with the process.
    const auto reply = ombi::testing::call_route(Message::SET, "/crash_reporting/crash");
    FAIL() << "still alive after SET /crash_reporting/crash"
           << (reply ? ", answered " + std::to_string(reply->message().result().code()) : "");
}

struct route_crash_run {
    int status = 0;
    std::vector<ombi::testing::loopback_request> requests;
};

struct route_crash_setup {
    bool consent = true;
    bool sentry_disabled = false;
    bool with_dsn = true;
    // Where the kit is not running ASan would take the SIGSEGV and exit instead of dying.
    bool leave_segv_to_the_kit = true;
};

// Runs the child in `root` (made by the caller, so that each child gets its own flags and
// handler link) against `server` and waits for it to end.
route_crash_run run_route_crash_child(const ombi::testing::test_root& root,
                                      const ombi::testing::loopback_http_server& server,
                                      const route_crash_setup& setup) {
    std::filesystem::create_symlink(OMBI_CRASH_HANDLER_PATH,
                                    root.exe_dir() / "ombi_crashpad_handler");
    std::ofstream(root.exe_dir() / "features.cfg")
        << "crash_route_enabled = on\n"
        << (setup.sentry_disabled ? "sentry_disabled = on\n" : "");
    std::filesystem::create_directories(root.local_app_data() / "OmbiQuen");
    std::ofstream(root.local_app_data() / "OmbiQuen" / "settings.json") << "{}";
    const std::string dsn =
        "http://" + k_route_crash_key + "@127.0.0.1:" + std::to_string(server.port()) + "/42";
    std::map<std::string, std::string> env = {
        {"OMBI_ROUTE_CRASH_DSN", setup.with_dsn ? dsn : ""},
        {"OMBI_ROUTE_CRASH_CONSENT", setup.consent ? "1" : "0"}};
    if (!setup.leave_segv_to_the_kit) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
    }
    const int pid = ombi::testing::start_self("SentryRouteCrashChild.CrashesThroughTheRoute", env);
    route_crash_run out;
    ::waitpid(pid, &out.status, 0);
    out.requests = server.received();
    return out;
}

TEST(SentryRouteCrash, WithConsentTheCrashReachesTheServiceScrubbed) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    server.set_default_answer(ombi::testing::loopback_answer::with_status(200));
    const auto run = run_route_crash_child(root, server, {});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);

    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/42/envelope/");
    EXPECT_NE(
        requests[0].header("X-Sentry-Auth").value_or("").find("sentry_key=" + k_route_crash_key),
        std::string::npos);
    const std::string& body = requests[0].body;
    for (const char* secret : {"alice", "hunter2", "example.com"})
        EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;

    const auto envelope = ombi::testing::parse_envelope(body);
    ASSERT_TRUE(envelope);
    const auto event = envelope->event();
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["level"], "fatal");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
    const auto& frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    // The service lists the innermost frame last.
    EXPECT_NE(frames.back().value("function", "").find("crash_reporting_diagnostic_crash"),
              std::string::npos)
        << frames.dump();

    std::vector<std::string> crumbs;
    for (const auto& crumb : event["breadcrumbs"]["values"])
        if (crumb.value("category", "") == k_crumb_category)
            crumbs.push_back(crumb.value("message", ""));
    std::vector<std::string> expected;
    for (const auto& text : planted_breadcrumbs())
        expected.push_back(ombi::crash_reporting::scrub_text(text));
    EXPECT_EQ(crumbs, expected);

    bool settings_attached = false;
    for (const auto& item : envelope->items)
        settings_attached =
            settings_attached || (item.header.value("type", "") == "attachment" &&
                                  item.header.value("filename", "") == "settings.json");
    EXPECT_TRUE(settings_attached);
}

TEST(SentryRouteCrash, WithoutConsentFlagOrDsnNothingIsSentAndTheChildStillDies) {
    struct row {
        const char* name;
        route_crash_setup setup;
    };
    const row rows[] = {
        {"no consent", {false, false, true, false}},
        {"sentry_disabled", {true, true, true, false}},
        {"empty DSN", {true, false, false, true}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ombi::testing::test_root root;
        ombi::testing::loopback_http_server server;
        const auto run = run_route_crash_child(root, server, r.setup);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
        // No handler program was started, so once the child is gone nothing can send.
        EXPECT_TRUE(run.requests.empty());
    }
}

} // namespace
