/*
 * Runs the whole client, from add_event through the store on disk to the upload, against a
 * loopback HTTP server. The fixture configures the singleton client and collects its announcements
 * in a list that the tests filter by type. An event is stored first and sent once enough have
 * gathered, and its file goes when the service has answered; a synchronous event skips the store.
 * Because the client works on its own threads, most tests wait for a request or an announcement
 * before they look at the results.
 */
#include "../src/client_config.h"
#include "../src/client_core.h"

#include "support/corvel_logs.h"

#include <ombi/corvel/client.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/network_adapters.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

using namespace ombi::corvel;
namespace ge = ombi::corvel::global_events;
using ombi::testing::loopback_answer;

// Timestamp and data are fixed, so two events differ only in category, id and the synchronous
// mark. The data has to be JSON text, as the other event payloads here are.
analytic_event core_event(const std::string& category, const std::string& id,
                          bool synchronous = false) {
    analytic_event e;
    e.category = category;
    e.id = id;
    e.timestamp = "2021-12-14T08:28:19Z";
    e.data = R"({"dursec":5})";
    e.synchronous = synchronous;
    return e;
}

// The client over a real store in a test root and the scripted server, on the test's clocks.
class CorvelCore : public ::testing::Test {
protected:
    void SetUp() override { configure(std::chrono::milliseconds(5000)); }
    // The client made anew with requests of this time-out.
    void configure(std::chrono::milliseconds timeout) {
        // The order matters: the old client ends while its environment is still in place, then the
        // new environment is set, and only after that is the singleton asked for again.
        corvel_client::destroy();
        client_environment env;
        env.clock = &clock_;
        env.wall = &wall_;
        env.adapters = &adapters_;
        env.timeout = timeout;
        set_client_environment(env);
        server_.set_default_answer(loopback_answer::with_status(200));
        auto& c = client();
        c.set_option_flag(option_flag::ingester_url, server_.url(""));
        c.set_option_flag(option_flag::storage_root_folder, folder_.string());
        c.set_option_flag(option_flag::default_client_config,
                          std::string(client_config::default_client_config_text()));
        c.set_option_flag(option_flag::app_id, std::string("wemb"));
        // Two events fill a batch. The manual clock is not moved by these tests, so reaching this
        // number is what makes an upload due; with one stored event nothing would be sent.
        c.set_status_flag(status_flag::maximum_events_per_request, std::uint32_t(2));
        // The callback can come from the client's own threads while a test reads the list, hence
        // the lock. It holds the fixture's address, so the client has to be destroyed before the
        // fixture, which TearDown does.
        c.set_global_events_callback([this](std::shared_ptr<ge::global_corvel_event> e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        });
    }
    // The environment points at members of this fixture. The client is destroyed first, while
    // those clocks and adapters still exist, and the empty environment then leaves no pointer to
    // them behind.
    void TearDown() override {
        corvel_client::destroy();
        set_client_environment({});
    }
    static corvel_client& client() { return corvel_client::instance(); }
    void consent(bool on) { client().set_option_flag(option_flag::consent, on); }

    // Copies the matching announcements under the lock, in the order they arrived. A caller may
    // then index the result while new ones keep coming in.
    template <typename T>
    std::vector<std::shared_ptr<T>> announced() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : events_)
            if (auto t = std::dynamic_pointer_cast<T>(e))
                out.push_back(t);
        return out;
    }
    // Counts by path because the client also sends a check when it starts. That request would
    // otherwise make every count one too high.
    int ingests() const {
        int n = 0;
        for (const auto& r : server_.received())
            n += r.target == "/ingest";
        return n;
    }
    // With the error code, a batch folder that was not made yet gives the end iterator at once, so
    // the result is 0 and not an exception.
    std::size_t event_files() const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_ / "batch", ec);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            n += it->is_regular_file();
        return n;
    }

    corvel_test::corvel_logs logs_;
    ombi::testing::test_root root_;
    // Initialised from root_, which must therefore stay declared above it. The same holds for
    // server_, which takes clock_.
    std::filesystem::path folder_ = root_.program_data() / "analytics";
    ombi::platform::manual_clock clock_;
    ombi::platform::manual_wall_clock wall_{1700000000};
    ombi::platform::injected_adapter_events adapters_;
    ombi::testing::loopback_http_server server_{clock_};
    // Guards events_, which the client's callback fills. Mutable, so that the const readers can
    // lock it.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ge::global_corvel_event>> events_;
};

TEST_F(CorvelCore, StoredEventsAreUploadedWhenDueAndRemovedWhenAnswered) {
    consent(true);
    client().start();
    client().add_event(core_event("app", "run"));
    client().add_event(core_event("ui", "click"));
    ASSERT_TRUE(ombi::testing::eventually([&] { return ingests() == 1; }));
    ASSERT_TRUE(server_.wait_until_answered());
    // The deletion is the last step of the chain. Once it has been announced, the additions, the
    // queueing and the submission have been announced too and can be counted without another wait.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::batch_events_deleted>().size() == 1; }));
    EXPECT_EQ(announced<ge::analytic_event_added>().size(), 2u);
    EXPECT_EQ(announced<ge::batch_events_queued>().size(), 1u);
    ASSERT_EQ(announced<ge::batch_events_submitted>().size(), 1u);
    EXPECT_EQ(announced<ge::batch_events_deleted>()[0]->successes().size(), 2u);
    EXPECT_EQ(event_files(), 0u);
    // The check at start is in the same list of requests and is skipped; only the upload has a
    // body with events.
    for (const auto& r : server_.received())
        if (r.target == "/ingest") {
            const auto body = nlohmann::json::parse(r.body);
            EXPECT_EQ(body.at("evts").size(), 2u);
            EXPECT_EQ(body.at("app"), "wemb");
            EXPECT_EQ(body.at("consent"), true);
        }
}

TEST_F(CorvelCore, AnUnansweredBatchStaysOnDisk) {
    consent(true);
    server_.set_default_answer(loopback_answer::with_status(503));
    // A scripted answer is used up before the default applies: the check gets 200, the upload
    // after it 503. Without this line the check itself would be refused.
    server_.script(loopback_answer::with_status(200)); // the check at start
    client().start();
    client().add_event(core_event("app", "run"));
    client().add_event(core_event("ui", "click"));
    ASSERT_TRUE(ombi::testing::eventually([&] { return ingests() == 1; }));
    ASSERT_TRUE(server_.wait_until_answered());
    // A 503 counts as no answer to the batch. Both files stay, and nothing is announced as
    // submitted, since that would claim the service had dealt with the events.
    EXPECT_EQ(event_files(), 2u);
    EXPECT_TRUE(announced<ge::batch_events_submitted>().empty());
    // The next start sends the kept job again.
    client().stop();
    // Changed while the client is stopped, so that the resend after the next start cannot still
    // meet the 503.
    server_.set_default_answer(loopback_answer::with_status(200));
    client().start();
    ASSERT_TRUE(ombi::testing::eventually([&] { return event_files() == 0; }));
}

TEST_F(CorvelCore, ConsentDecidesWhatIsKept) {
    consent(false);
    client().start();
    client().add_event(core_event("ui", "click")); // not allowed without consent
    client().add_event(core_event("app", "install"));
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::analytic_event_added>().size() == 2; }));
    const auto added = announced<ge::analytic_event_added>();
    // The two announcements may arrive in either order, so the one that was not added is looked up
    // by its flag and not by its position.
    const auto& rejected = added[0]->added() ? added[1] : added[0];
    const auto& kept = added[0]->added() ? added[0] : added[1];
    EXPECT_EQ(rejected->message(), "rejected unconsented event");
    EXPECT_FALSE(rejected->saved());
    EXPECT_TRUE(rejected->group_id().empty());
    // The rejected event's data has its id at the top level, whereas the kept one comes with a
    // batch part beside the event; hence the different paths in these checks.
    EXPECT_EQ(nlohmann::json::parse(rejected->event_data()).at("id"), "click");
    EXPECT_TRUE(kept->saved());
    // What is kept without consent says so itself: the consent recorded at the time goes to disk
    // with the event.
    EXPECT_EQ(nlohmann::json::parse(kept->event_data()).at("batch").at("consent"), false);
}

TEST_F(CorvelCore, ASynchronousEventGoesAtOnceAndIsNotStored) {
    consent(true);
    client().start();
    ASSERT_TRUE(ombi::testing::eventually([&] { return server_.requests() >= 1; })); // the check
    ASSERT_TRUE(server_.wait_until_answered());
    client().add_event(core_event("app", "run", true));
    // Returned once its job ended: the server has it already.
    EXPECT_EQ(ingests(), 1);
    EXPECT_EQ(event_files(), 0u);
    EXPECT_TRUE(announced<ge::analytic_event_added>().empty());
}

// A stop never waits for the service: a batch and a synchronous event that a silent service
// holds are given up at once (the time-out is far longer than the test waits), the batch stays
// on disk, and the next start sends it. (The synchronous send held the uploads, and with them
// the stop, for the whole time-out.)
TEST_F(CorvelCore, AStopGivesUpWhatTheServiceHoldsAndTheNextStartSendsTheBatch) {
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "a synchronous event" : "a batch");
        // Each turn has its own server and clock, because the fixture's server answers 200 by
        // default and this one has to stay silent after the first request.
        ombi::platform::manual_clock clock;
        ombi::testing::loopback_http_server server(clock);
        server.script(loopback_answer::with_status(200)); // the check at start
        server.set_default_answer(loopback_answer::no_answer());
        // Makes the client anew, which also points it at the fixture's server again. The address
        // is therefore set to the silent server afterwards, and the announcements of the previous
        // turn are cleared.
        configure(std::chrono::milliseconds(120000));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.clear();
        }
        client().set_option_flag(option_flag::ingester_url, server.url(""));
        consent(true);
        client().start();
        ASSERT_TRUE(server.wait_for_requests(1));
        ASSERT_TRUE(server.wait_until_answered());
        std::future<void> sending;
        if (synchronous) {
            // A synchronous add_event returns when its job has ended. Called on this thread, it
            // would block the test before the stop could be issued.
            sending = std::async(std::launch::async,
                                 [&] { client().add_event(core_event("app", "run", true)); });
        } else {
            client().add_event(core_event("app", "run"));
            client().add_event(core_event("ui", "click"));
        }
        // The number is a total since the server began: the check is the first request and the
        // held one the second. Reaching 2 proves that the service holds something when the stop
        // comes.
        ASSERT_TRUE(server.wait_for_requests(2));
        auto stopped = std::async(std::launch::async, [&] { client().stop(); });
        // The 20 seconds lie far below the 120 of the time-out, so a stop that waited for the
        // service cannot pass. A future from std::async waits in its destructor, which means a
        // hanging stop would still delay the end of a failed test.
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the stop waited for the service";
        if (sending.valid())
            ASSERT_EQ(sending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(announced<ge::batch_events_submitted>().empty());
        // A synchronous event is not stored, so this turn has no files to look at and nothing to
        // send again.
        if (synchronous)
            continue;
        EXPECT_EQ(event_files(), 2u);
        server.set_default_answer(loopback_answer::with_status(200));
        client().start();
        ASSERT_TRUE(ombi::testing::eventually([&] { return event_files() == 0; }));
        // The client is stopped before the end of the turn destroys the server it talks to.
        client().stop();
    }
}

// Calls the handler directly, without a start or a request, to try results the scripted server
// would not easily give. The key has the form job/group: "j/g" gives job j and group g, a third
// piece as in "j/g/x" is ignored, and "jg" has no group, so nothing is announced. A refusal by the
// service still counts as submitted, since the service did answer; a transport failure does not.
TEST_F(CorvelCore, BatchResultsByCodeAndKey) {
    struct row {
        const char* name;
        error_code code;
        const char* key;
        bool submitted;
        // Null where nothing is announced; the comparison below is reached only for submitted
        // rows.
        const char* errors;
    };
    const row rows[] = {
        {"accepted", error_code::success, "j/g", true, ""},
        {"bad events", error_code::bad_events, "j/g", true, R"({"bad":1})"},
        {"refused", error_code::server_error, "j/g", true, ""},
        {"no answer", error_code::transport_failure, "j/g", false, nullptr},
        {"three pieces", error_code::success, "j/g/x", true, ""},
        {"no slash", error_code::success, "jg", false, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.clear();
        }
        // Every row passes the same detail, yet only the bad_events row expects it back. That
        // shows it is dropped for the other codes.
        nlohmann::json detail = nlohmann::json::parse(R"({"bad":1})");
        corvel_client_impl::handle_batch_result({r.code, detail}, {}, {"d1"}, r.key);
        const auto submitted = announced<ge::batch_events_submitted>();
        ASSERT_EQ(submitted.size(), r.submitted ? 1u : 0u);
        if (r.submitted) {
            EXPECT_EQ(submitted[0]->job_id(), "j");
            EXPECT_EQ(submitted[0]->group_id(), "g");
            EXPECT_EQ(submitted[0]->errors(), r.errors);
            EXPECT_EQ(submitted[0]->discarded_event_ids(), std::vector<std::string>{"d1"});
        }
    }
    EXPECT_TRUE(logs_.has("error", "This key does not contain job id and/or group id: jg."));
    EXPECT_TRUE(logs_.has("debug", "Analytic event not pushed; reason unknown. Key is j/g."));
}

// This client was never started, which is treated like a stopped one. The stored and the
// synchronous path end in different places, so each has its own log line.
TEST_F(CorvelCore, AStoppedClientDropsEventsWithALogLine) {
    consent(true);
    client().add_event(core_event("app", "run"));
    client().add_event(core_event("app", "run", true));
    EXPECT_TRUE(
        logs_.has("error", "Cannot add analytics event. Event aggregator is already destroyed."));
    EXPECT_TRUE(
        logs_.has("error", "Cannot send analytics event. corvel_requests is already destroyed."));
}

TEST_F(CorvelCore, TheFacadeRefusesProtectedFlags) {
    std::string host;
    ASSERT_TRUE(client().get_option_flag(option_flag::host_id, host));
    // Setting a protected flag does not throw or report back to the caller. The log line and the
    // unchanged value are the only signs of the refusal.
    client().set_option_flag(option_flag::host_id, std::string("other"));
    std::string after;
    ASSERT_TRUE(client().get_option_flag(option_flag::host_id, after));
    EXPECT_EQ(after, host);
    EXPECT_TRUE(logs_.has("error", "Cannot modify value of a protected flag (8)"));
    std::uint32_t events = 0;
    EXPECT_TRUE(client().get_status_flag(status_flag::maximum_events_per_request, events));
    EXPECT_EQ(events, 2u);
}

TEST_F(CorvelCore, WithoutAStorageRootTheCurrentFolderIsUsed) {
    // Drops the client that SetUp configured, and with it the storage folder set there. The next
    // one starts without a root.
    corvel_client::destroy();
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is moved into the test root so that the
    // fallback folder is made there, and the checks up to its return are EXPECT ones, which do not
    // leave the test early.
    std::filesystem::current_path(root_.temp());
    client().start();
    std::string folder;
    EXPECT_TRUE(client().get_option_flag(option_flag::storage_root_folder, folder));
    EXPECT_EQ(std::filesystem::path(folder), root_.temp() / "analytics");
    EXPECT_TRUE(std::filesystem::is_directory(root_.temp() / "analytics"));
    EXPECT_TRUE(logs_.has("warning", "option_flag::storage_root_folder was not defined."));
    EXPECT_TRUE(logs_.has("error", "Cannot start the uploads."));
    client().stop();
    std::filesystem::current_path(cwd);
}

} // namespace
