// The envelopes of a message event and of an exception event, byte for byte as the loopback
// service receives them: the scope, the attachment and the layout of the items. The clock is
// fixed; the event id (random) becomes 32 zeros, so that the item lengths still add up, and
// the DSN (it holds the server's port) "<dsn>".

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/crash_kit.h"
#include "ombi/platform/wall_clock.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"

namespace crash = ombi::platform::crash_kit;

namespace {

std::string replace_every(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(CrashKitGolden, MessageAndExceptionEnvelopes) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    server.set_default_answer(ombi::testing::loopback_answer::with_status(200));
    const ombi::platform::manual_wall_clock clock(1765880000);
    const auto settings_file = root.local_app_data() / "settings.json";
    std::ofstream(settings_file) << "{\"crash_reporting\":{\"enabled\":true}}";

    crash::options options;
    options.dsn =
        "http://0a1b2c3d4e5f60718293a4b5c6d7e8f9@127.0.0.1:" + std::to_string(server.port()) +
        "/42";
    options.database_path = root.local_app_data() / "sentry_db_platform_tests";
    options.handler_path = OMBI_CRASH_HANDLER_PATH;
    options.release = "1.2.3";
    options.environment = "Production";
    options.attachments = {settings_file};
    options.clock = &clock;
    const auto started = crash::init(options);
    ASSERT_TRUE(started.ok()) << started.text;
    crash::set_user({"machine-1", ""});
    crash::set_context("os", {{"name", "Linux"}, {"version", "6.1.0-test"}});
    crash::add_breadcrumb({"default", "Sentry started", "sentry_singleton", "info", 0});
    crash::add_breadcrumb({"default", "paired \xff device", "device", "warning", 1765879990.5});

    auto message = crash::message_event(1, "sentry_singleton", "Settings file was reset");
    message.transaction = "settings";
    message.release = "1.2.4";
    crash::event exception;
    exception.level = 2;
    exception.exception =
        crash::exception_value{"std::runtime_error", "route handler threw", "router"};
    struct row {
        const char* golden;
        crash::event event;
    };
    const row rows[] = {{"crash_kit/message_envelope.txt", message},
                        {"crash_kit/exception_envelope.txt", exception}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].golden);
        const auto captured = crash::capture_event(rows[i].event);
        ASSERT_TRUE(captured.ok()) << captured.text;
        ASSERT_TRUE(server.wait_for_requests(i + 1, std::chrono::seconds(30)));
        std::string body = server.received().at(i).body;
        body = replace_every(body, captured.event_id, std::string(32, '0'));
        body = replace_every(body, options.dsn, "<dsn>");
        ombi::testing::expect_matches_golden(rows[i].golden, body);
    }
    crash::close();
}

} // namespace
