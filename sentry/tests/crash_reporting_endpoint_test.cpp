// The "/crash_reporting/" routes through a running router, over a real settings store in a
// test root, the facade on a fake kit, and the background queue on a manual clock.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ombi/platform/clock.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/route_call.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "ombi/crash_reporting/crash_reporting_endpoint.h"
#include "ombi/crash_reporting/sentry.h"
#include "support/fake_kit_port.h"

namespace {

namespace pcr = ombi::protocol::crash_reporting;
using ombi::crash_reporting::sentry;
using ombi::crash_reporting::testing::fake_kit_port;
using ombi::crash_reporting::testing::fake_kit_state;
using ombi::protocol::Message;
using ombi::router::request_ptr;

// Each test gets a fresh root, clock and kit state. SetUp builds just the flags and the queue, so
// a test can still write settings.json or change the root before it calls start(), which brings up
// the rest. The helpers below go through the router as a client would, while kit_ lets a test see
// what reached the kit and answer the questions it holds.
class CrashReportingEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        ombi::util::feature_flags::features::create();
        // The queue takes its time from clock_, so a delayed job such as the consent restore
        // becomes due when a test advances the clock and not by waiting.
        ombi::util::create_background_queue(clock_);
    }
    // The order matters: the clock moves past the ten-second restore delay while router, settings
    // and controller still exist, then the router stops taking requests, and the controller goes
    // before the store and the queue.
    void TearDown() override {
        // Restores still waiting are run before the endpoint goes.
        clock_.advance(std::chrono::seconds(11));
        // instance() is used only if start() got to its end; a test that stopped earlier has no
        // running router to stop.
        if (started_)
            ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        // A question left unanswered holds the controller, which holds the fake kit, which
        // holds the question: answer it, as the router would have, so that all of it goes.
        kit_->answer_all(false);
        sentry::destroy();
        ombi::settings::destroy();
        ombi::util::destroy_background_queue();
    }
    // Brings up the store, then the controller, then the router with the endpoint. With an empty
    // text the settings file is left as it is, so a test may have written its own beforehand.
    void start(const std::string& settings_text = "") {
        if (!settings_text.empty()) {
            const auto file = root_.local_app_data() / "OmbiQuen" / "settings.json";
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream closes at the end of this statement, so the whole text is on
            // disk before the store below is created.
            std::ofstream(file) << settings_text;
        }
        ombi::settings::install(std::make_unique<ombi::settings>(ombi::settings::options{}));
        // The controller owns the fake port, but the port shares kit_ with the fixture, so a test
        // can read the running flag and the captured events from outside.
        sentry::install(
            std::make_unique<sentry>("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42",
                                     sentry::event_hook{}, std::make_unique<fake_kit_port>(kit_)));
        ombi::router::router_options ro;
        ro.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", ro);
        // The endpoint is registered between create() and start(), so its routes are there when
        // the router begins to serve.
        ombi::router::register_endpoint(ombi::crash_reporting::backend::make_endpoint());
        ombi::router::router::instance()->start();
        started_ = true;
    }
    // Returns null when no reply came. ADD_FAILURE marks the test as failed but does not stop it,
    // so callers must cope with null, as code() does.
    request_ptr call(Message::Verb verb, const std::string& path,
                     const google::protobuf::Message* payload = nullptr) {
        auto reply = ombi::testing::call_route(verb, path, payload);
        if (!reply)
            ADD_FAILURE() << "no reply on " << path;
        return reply;
    }
    // When the reply is missing or does not unpack, the default record comes back with its flags
    // false. An EXPECT_FALSE on it would then pass, but the failure recorded here still fails the
    // test.
    pcr::Status status() {
        pcr::Status out;
        const auto r = call(Message::GET, "/crash_reporting/status");
        EXPECT_TRUE(r && r->try_unpack_payload(out));
        return out;
    }
    // Sends the plain fields and not key_value entries, so both flags are replaced together. The
    // ASSERT returns from this helper alone; the calling test goes on after a failure.
    void set_status(bool enabled) {
        pcr::Status s;
        s.set_enabled(enabled);
        s.set_user_prompted(true);
        ASSERT_EQ(call(Message::SET, "/crash_reporting/status", &s)->message().result().code(), 1);
    }
    // A missing reply gives 0, which differs from the 1 of success and from the negative codes
    // expected below, so a comparison fails instead of dereferencing null.
    std::int32_t code(const request_ptr& r) { return r ? r->message().result().code() : 0; }
    request_ptr manual(pcr::ManualEvent::Action action, const std::string& text) {
        pcr::ManualEvent e;
        e.set_action(action);
        e.set_message(text);
        return call(Message::SET, "/crash_reporting/manual_event", &e);
    }
    // Runs the restore job, if one is scheduled, and waits for its effect.
    // A marker due after any restore scheduled so far tells when the queue has passed it.
    void pass_restore_delay() {
        // The promise is shared with the job because the job may still run after the wait below
        // has given up and this function has returned.
        auto passed = std::make_shared<std::promise<void>>();
        // 10 * 1000 * 1000 + 1 microseconds is one past the ten-second restore delay. The clock is
        // advanced by exactly the same amount, so the marker is just due.
        ombi::util::post_background_after(10LL * 1000 * 1000 + 1,
                                          [passed] { passed->set_value(); });
        clock_.advance(std::chrono::seconds(10) + std::chrono::microseconds(1));
        // This limit is real time, unlike the manual clock: a stuck queue fails the test instead
        // of hanging it.
        EXPECT_EQ(passed->get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready);
    }

    ombi::testing::test_root root_;
    ombi::testing::log_capture logs_;
    // The queue made in SetUp uses this clock, so the clock must outlive it; TearDown destroys the
    // queue before the members go.
    ombi::platform::manual_clock clock_;
    std::shared_ptr<fake_kit_state> kit_ = std::make_shared<fake_kit_state>();
    bool started_ = false;
};

// The old version number stays in the answer after the reset, which is why the next start would
// reset the record again. A SET writes the current version, "2020.03", and ends that.
TEST_F(CrashReportingEndpoint, OldRecordIsResetAtEveryStartUntilAStatusIsSet) {
    start(R"({"crash_reporting":{"enabled":true,"userPrompted":true,"versionNumber":"2019.12"}})");
    const auto s = status();
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(s.user_prompted());
    EXPECT_EQ(s.version_number(), "2019.12");
    pcr::Status stored;
    // Reads the store directly, to show that the reset was written back and not just applied to
    // the answer.
    ASSERT_TRUE(ombi::settings::instance()->get_message("crash_reporting", stored));
    EXPECT_FALSE(stored.enabled());
    set_status(true);
    EXPECT_EQ(status().version_number(), "2020.03");
    EXPECT_TRUE(status().enabled());
    EXPECT_TRUE(kit_->running) << "the consent started the kit";
}

// A SET by entries, as the window sends the consent: only the fields named change and the rest
// stays as stored, also while a feedback has opted in for the time being (which lasts until its
// restore); a refused record changes nothing.
TEST_F(CrashReportingEndpoint, ASetByEntriesChangesOnlyTheFieldsItNames) {
    std::filesystem::create_directories(root_.local_app_data() / "OmbiQuen");
    std::ofstream(root_.local_app_data() / "OmbiQuen" / "settings.json")
        << R"({"crash_reporting":{"enabled":true,"versionNumber":"2020.03"}})";
    start();
    // Fills only the key_value list. The plain enabled and user_prompted fields stay at their
    // defaults, and the endpoint must not take those for a request to switch consent off.
    const auto entries = [](std::initializer_list<std::pair<const char*, bool>> values) {
        pcr::Status s;
        for (const auto& [key, value] : values) {
            auto* entry = s.add_key_value();
            entry->set_key(key);
            entry->set_bool_value(value);
        }
        return s;
    };
    // The whole record is compared as text, so an unexpected extra field fails as well. The JSON
    // library writes object keys in sorted order, which keeps the expected strings stable.
    const auto stored_text = [] {
        return ombi::settings::instance()->get_json("crash_reporting").dump();
    };
    const auto prompted = entries({{"user_prompted", true}});
    ASSERT_EQ(code(call(Message::SET, "/crash_reporting/status", &prompted)), 1);
    EXPECT_EQ(stored_text(), R"({"enabled":true,"userPrompted":true,"versionNumber":"2020.03"})");
    // The entries are a way to send changes; they must not be kept and come back in later answers.
    EXPECT_EQ(status().key_value_size(), 0);

    const auto off = entries({{"enabled", false}});
    ASSERT_EQ(code(call(Message::SET, "/crash_reporting/status", &off)), 1);
    ASSERT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), 1);
    ASSERT_TRUE(status().enabled()) << "the feedback's opt-in";
    // The key is spelled "userPrompted" here and "user_prompted" above; both name the same field.
    const auto not_prompted = entries({{"userPrompted", false}});
    ASSERT_EQ(code(call(Message::SET, "/crash_reporting/status", &not_prompted)), 1);
    // False flags are left out of the stored JSON, so with consent off and the prompt flag cleared
    // only the version remains. An "enabled":true here would mean the temporary opt-in had leaked
    // into the store.
    EXPECT_EQ(stored_text(), R"({"versionNumber":"2020.03"})")
        << "the feedback's opt-in was stored as the consent";
    EXPECT_TRUE(status().enabled()) << "the open feedback lost its opt-in";
    EXPECT_EQ(code(manual(pcr::ManualEvent::CANCEL, "")), 1);
    pass_restore_delay();
    EXPECT_FALSE(status().enabled());
    // The prompt flag was cleared while the feedback was open, so the restore must bring back the
    // record including that change, not the older copy with true.
    EXPECT_FALSE(status().user_prompted());

    for (const char* key : {"version_number", "needs_updating", "colour"}) {
        SCOPED_TRACE(key);
        // The valid "enabled" entry comes first, so a handler that applied entries one at a time
        // would have switched consent on before it met the refused key.
        const auto refused = entries({{"enabled", true}, {key, true}});
        const auto reply = call(Message::SET, "/crash_reporting/status", &refused);
        EXPECT_EQ(code(reply), ombi::protocol::Result::INVALID_ARG);
        EXPECT_NE(reply->result_what().find(key), std::string::npos) << reply->result_what();
        EXPECT_EQ(stored_text(), R"({"versionNumber":"2020.03"})");
        EXPECT_FALSE(status().enabled());
    }
}

TEST_F(CrashReportingEndpoint, StoredValueThatDoesNotParseGivesConsentOff) {
    // Both values have the wrong type. Unlike the old record above, which keeps "2019.12", an
    // unreadable one is replaced by defaults with the current version.
    start(R"({"crash_reporting":{"enabled":"maybe","versionNumber":7}})");
    const auto s = status();
    EXPECT_FALSE(s.enabled());
    EXPECT_EQ(s.version_number(), "2020.03");
    kit_->answer_all(false);
    EXPECT_FALSE(kit_->running);
}

TEST_F(CrashReportingEndpoint, FeedbackStatesThroughTheRestore) {
    std::filesystem::create_directories(root_.local_app_data() / "OmbiQuen");
    std::ofstream(root_.local_app_data() / "OmbiQuen" / "settings.json") << "{}";
    start();
    set_status(false);
    // The GET has side effects: it opens the feedback, switches consent on for its duration and
    // prepares the report whose path is offered as an attachment.
    const auto first = call(Message::GET, "/crash_reporting/manual_event");
    ASSERT_EQ(code(first), 1);
    pcr::ManualEvent offered;
    ASSERT_TRUE(first->try_unpack_payload(offered));
    ASSERT_EQ(offered.attachments_size(), 1);
    EXPECT_NE(offered.attachments(0).find("ombi_error_report"), std::string::npos);
    EXPECT_TRUE(status().enabled()) << "consent is on while the feedback is open";
    EXPECT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), -7);

    // The text must have 1 to 512 characters: 0 and 513 are refused, 512 is accepted below. A
    // refusal leaves the feedback open, so the user can try again.
    EXPECT_EQ(code(manual(pcr::ManualEvent::SEND, "")), -1);
    EXPECT_EQ(code(manual(pcr::ManualEvent::SEND, std::string(513, 'x'))), -1);
    EXPECT_EQ(code(manual(pcr::ManualEvent::INVALID, "x")), -1);
    EXPECT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), -7) << "still open";
    EXPECT_EQ(code(manual(pcr::ManualEvent::SEND, std::string(512, 'x'))), 1);
    kit_->answer_all(true);
    ASSERT_EQ(kit_->captured.size(), 1u);
    // The limit counts the user's text alone; with the 15 characters of the prefix the captured
    // message has 527.
    EXPECT_EQ(kit_->captured[0].message, "User Feedback: " + std::string(512, 'x'));

    // A new feedback within the ten seconds: the pending restore does nothing.
    ASSERT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), 1);
    pass_restore_delay();
    EXPECT_TRUE(status().enabled());
    EXPECT_EQ(code(manual(pcr::ManualEvent::CANCEL, "")), 1);
    EXPECT_TRUE(status().enabled()) << "until the restore";
    pass_restore_delay();
    EXPECT_FALSE(status().enabled()) << "the consent from before the first feedback";
    EXPECT_FALSE(kit_->running);
}

// Without an open feedback a SEND or CANCEL leaves the consent alone (the restore would put
// an empty record over it), and a SEND still queues its event.
TEST_F(CrashReportingEndpoint, SendOrCancelWithoutFeedbackKeepsTheConsent) {
    // The consent comes from the store: the saved copy is still empty.
    start(R"({"crash_reporting":{"enabled":true,"userPrompted":true,"versionNumber":"2020.03"}})");
    // Answers what the start left waiting; the second answer_all below lets the event of the SEND
    // through.
    kit_->answer_all(true);
    EXPECT_EQ(code(manual(pcr::ManualEvent::SEND, "hello")), 1);
    EXPECT_EQ(code(manual(pcr::ManualEvent::CANCEL, "")), 1);
    pass_restore_delay();
    EXPECT_TRUE(status().enabled());
    EXPECT_EQ(status().version_number(), "2020.03");
    EXPECT_TRUE(kit_->running);
    kit_->answer_all(true);
    // One event, from the SEND; the CANCEL captures nothing.
    EXPECT_EQ(kit_->captured.size(), 1u);
    EXPECT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), 1) << "still idle";
}

// A report that cannot be prepared leaves neither the feedback open nor consent forced on.
TEST_F(CrashReportingEndpoint, FailedPreparationResetsFeedbackAndConsent) {
    start();
    set_status(false);
    // A plain file takes the name of the report folder, so the folder cannot be created.
    const auto blocker = root_.temp() / "ombi_error_report";
    std::ofstream(blocker) << "not a folder";
    EXPECT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), -8);
    EXPECT_FALSE(status().enabled());
    EXPECT_FALSE(kit_->running);
    std::filesystem::remove(blocker);
    // An answer of -7 here would mean that the failed attempt had left the feedback open.
    EXPECT_EQ(code(call(Message::GET, "/crash_reporting/manual_event")), 1)
        << "the feedback was left idle";
}

TEST_F(CrashReportingEndpoint, UserInfoAndDiagnosticRoutesNeedTheFlag) {
    start();
    pcr::UserInfo info;
    const auto r = call(Message::GET, "/crash_reporting/user_info");
    ASSERT_TRUE(r && r->try_unpack_payload(info));
    EXPECT_FALSE(info.user_id().empty());
    EXPECT_EQ(info.user_name(), "");
    // The fixture does not switch on the flag for this route. A missing reply would give 0 and
    // pass this check, but call() has then already recorded a failure.
    EXPECT_NE(code(call(Message::SET, "/crash_reporting/crash")), 1) << "not registered";
}

} // namespace
