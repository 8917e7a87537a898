// The controller and the endpoint over the real crash-report kit: with consent, a message
// event goes as an envelope to the loopback service the DSN names, scrubbed.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/platform/crash_kit.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "ombi/crash_reporting/crash_reporting_endpoint.h"
#include "ombi/crash_reporting/sentry.h"

namespace {

using ombi::crash_reporting::sentry;
using ombi::protocol::Message;
using ombi::router::request_ptr;

TEST(SentryRealKit, ConsentedEventReachesTheServiceScrubbed) {
    ombi::testing::test_root root;
    ombi::testing::log_capture log;
    ombi::testing::loopback_http_server server;
    server.set_default_answer(ombi::testing::loopback_answer::with_status(200));
    // The handler program must be beside the executable of the test root before the consent below
    // starts the kit.
    std::filesystem::create_symlink(OMBI_CRASH_HANDLER_PATH,
                                    root.exe_dir() / "ombi_crashpad_handler");
    ombi::util::feature_flags::features::create();
    // No clock is passed, unlike in the endpoint tests, so this queue runs on real time.
    ombi::util::create_background_queue();
    ombi::settings::install(std::make_unique<ombi::settings>(ombi::settings::options{}));
    // The part before the '@' is the key that comes back in the X-Sentry-Auth header, and the last
    // path segment, 42, becomes the project in "/api/42/envelope/". The port is the one the
    // loopback server got for this run.
    const std::string dsn =
        "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) +
        "/42";
    sentry::install(std::make_unique<sentry>(dsn));
    ombi::router::router_options ro;
    ro.watchdog_period = std::chrono::milliseconds(0);
    ombi::router::router::create("OmbiQuen", ro);
    ombi::router::register_endpoint(ombi::crash_reporting::backend::make_endpoint());
    ombi::router::router::instance()->start();

    ombi::protocol::crash_reporting::Status consent;
    consent.set_enabled(true);
    Message envelope;
    envelope.set_verb(Message::SET);
    envelope.set_path("/crash_reporting/status");
    envelope.mutable_payload()->PackFrom(consent);
    // Shared with the callback, which may run after a timeout has ended this test function.
    auto done = std::make_shared<std::promise<void>>();
    ombi::router::router::instance()->send_message(
        envelope, [done](const request_ptr&) { done->set_value(); });
    // The kit starts while the SET is handled, so started() can be relied on only once the reply
    // is in.
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(sentry::instance()->started());

    // The breadcrumb comes before the event because an event carries the breadcrumbs collected so
    // far. "alice" is planted in both, so its absence below covers both ways into the envelope.
    ombi::crash_reporting::breadcrumb(0, "test", "opened /home/alice/x");
    ombi::crash_reporting::simple_event(3, "test", "failed for alice@example.com password=hunter2");
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
    const auto got = server.received().at(0);
    EXPECT_EQ(got.target, "/api/42/envelope/");
    EXPECT_NE(got.header("X-Sentry-Auth").value_or("").find("0123456789abcdef0123456789abcdef"),
              std::string::npos);
    EXPECT_EQ(got.body.find("alice"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.find("hunter2"), std::string::npos);
    // A text that must be present shows that the body is readable and holds breadcrumbs; without
    // it the two absence checks above would also pass on an empty or compressed body.
    EXPECT_NE(got.body.find("Sentry started"), std::string::npos);

    // The router stops first, so no request can reach the controller while it is destroyed.
    // Destroying the controller must also shut the kit down, which is checked before the store and
    // the queue go.
    ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    sentry::destroy();
    EXPECT_FALSE(ombi::platform::crash_kit::is_started());
    ombi::settings::destroy();
    ombi::util::destroy_background_queue();
    ombi::util::feature_flags::features::destroy();
}

} // namespace
