#include "support/corvel_logs.h"
#include "upload_queues.h"

#include <ombi/concurrent/logger.h>
#include <ombi/corvel/flags.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/network_adapters.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/process_counts.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPLOAD_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UPLOAD_TEST_UNDER_ASAN 1
#endif

namespace {

using namespace ombi::corvel;
using nlohmann::json;
using ombi::testing::loopback_answer;
using upload_result = generic_result<error_code, json>;

// The process's address space ("VmSize"), in KiB.
long upload_proc_address_space_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

class CorvelUploads : public ::testing::Test {
protected:
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override {
        requests_.reset();
        destroy_flag_stores();
    }

    // Uploads to the fixture's server, or to `server` (a row's own).
    corvel_requests& make(std::chrono::milliseconds timeout = 5000ms,
                          ombi::testing::loopback_http_server* server = nullptr) {
        corvel_requests::options o;
        o.timeout = timeout;
        o.clock = &clock_;
        o.wall = &wall_;
        o.adapters = &adapters_;
        requests_ = std::make_unique<corvel_requests>(o);
        requests_->set_url((server ? *server : server_).url(""));
        return *requests_;
    }
    static analytic_event sample() {
        analytic_event e;
        e.category = "app";
        e.id = "run";
        e.timestamp = "2021-12-14T08:28:00Z";
        e.data = R"({"dursec":5})";
        return e;
    }
    void add(const json& base = json{{"app", "wemb"}, {"consent", true}}) {
        requests_->add_request(base, {sample()}, [this](upload_result r) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(std::move(r));
        });
    }
    std::vector<upload_result> results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    bool results_reach(std::size_t n) {
        return ombi::testing::eventually([&] { return results().size() >= n; });
    }
    int count(const std::string& target) {
        int n = 0;
        for (const auto& r : server_.received())
            n += r.target == target;
        return n;
    }
    // Every request the server got has been answered and its outcome handled by the queues.
    void settle() { ASSERT_TRUE(server_.wait_until_answered()); }
    int logged(const std::string& level, const std::string& part) {
        int n = 0;
        for (const auto& line : logs_.at(level))
            n += line.find(part) != std::string::npos;
        return n;
    }
    // Waits until the hold's timer has been armed `n` times in all and waits for its time.
    void hold_armed(int n) {
        ASSERT_TRUE(ombi::testing::eventually([&] {
            return logged("debug", "The unfinished jobs go again in") >= n;
        })) << logs_.all();
        ASSERT_TRUE(clock_.wait_for_waiters(1));
    }
    int check_outcomes() {
        return logged("debug", "Resuming requests job queue.") +
               logged("debug", "Pausing corvel_requests.");
    }
    // A network change whose check the service answers with `status`: returns once the
    // check's outcome (resume or pause) has been carried out and every request so far answered.
    void network_change(int status) {
        const auto requests = static_cast<std::size_t>(server_.requests());
        const int outcomes = check_outcomes();
        server_.script(loopback_answer::with_status(status));
        adapters_.inject({ombi::platform::adapter_event::kind::changed, "wlan0"});
        ASSERT_TRUE(server_.wait_for_requests(requests + 1));
        ASSERT_TRUE(ombi::testing::eventually([&] { return check_outcomes() > outcomes; }))
            << logs_.all();
        settle();
    }

    ombi::platform::manual_clock clock_;
    ombi::platform::manual_wall_clock wall_{1639470499};
    ombi::platform::injected_adapter_events adapters_;
    ombi::testing::loopback_http_server server_{clock_};
    corvel_test::corvel_logs logs_;
    std::unique_ptr<corvel_requests> requests_;
    std::mutex mutex_;
    std::vector<upload_result> results_;
};

TEST_F(CorvelUploads, PingFirstThenTheBatchByteForByte) {
    auto& r = make();
    add();
    r.start();
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    const auto got = server_.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/ping");
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].target, "/ingest");
    EXPECT_EQ(got[1].body,
              R"({"app":"wemb","consent":true,"evts":[{"cat":"app","dursec":5,"id":"run",)"
              R"("ts":"2021-12-14T08:28:00Z","typ":"analytic"}],"sts":"2021-12-14T08:28:19Z"})");
    for (const auto& req : got) {
        EXPECT_EQ(req.header("content-type"), "application/json");
        EXPECT_EQ(req.header("cache-control"), "no-cache");
        EXPECT_EQ(req.header("user-agent"), "ombiunconfigured/1.0");
    }
    EXPECT_EQ(results()[0].code, error_code::success);
    EXPECT_EQ(r.unfinished_count(), 0u);
}

TEST_F(CorvelUploads, APausingPingHoldsBatchesUntilACheckAnswers200) {
    server_.script(loopback_answer::with_status(204));
    auto& r = make();
    r.start();
    ASSERT_TRUE(server_.wait_for_requests(1));
    settle();
    ASSERT_TRUE(ombi::testing::eventually([&] { return logs_.has("error", "not alive"); }));
    add();
    EXPECT_EQ(r.unfinished_count(), 1u);
    adapters_.inject({ombi::platform::adapter_event::kind::changed, "eth0"});
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    EXPECT_EQ(count("/ping"), 2);
    EXPECT_EQ(count("/ingest"), 1);
    // The job queued while paused was flushed by the resume and queued again, once.
    EXPECT_TRUE(logs_.has("debug", "Request has been cancelled."));
    EXPECT_TRUE(logs_.has("debug", "HandleAdapterChanged"));
    EXPECT_EQ(results()[0].code, error_code::success);
}

// What the concurrency library says goes to standard error unless a sink takes it.
class concurrent_lines : public ombi::concurrent::LoggerSink {
public:
    void write(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text + "\n";
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A check that fails before any succeeded (the first start without a service) finds the
// request queue not yet running: nothing to pause, and nothing that reads like a fault. After
// a good check the same failure does pause the running queue.
TEST_F(CorvelUploads, AFailedFirstCheckPausesQuietlyAndALaterOneStopsTheQueue) {
    const struct {
        const char* name;
        std::vector<loopback_answer> checks; // the answers to the checks, in order
        const char* failure;                 // the error line of the last check
        bool refused;                        // the last check finds the port closed
    } rows[] = {
        {"first check not alive", {loopback_answer::with_status(204)}, "not alive", false},
        {"first check unanswered",
         {loopback_answer::closed_connection()},
         "Can't determine",
         false},
        {"first check refused", {}, "Can't determine", true},
        {"a good check, then not alive",
         {loopback_answer::with_status(200), loopback_answer::with_status(503)},
         "not alive",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto lines = std::make_shared<concurrent_lines>();
        const auto previous = ombi::concurrent::exchange_logger_sink(lines);
        corvel_test::corvel_logs logs;
        results_.clear();
        requests_.reset();
        ombi::testing::loopback_http_server server(clock_);
        if (row.refused)
            server.set_refusing(true);
        make(2000ms, &server);
        std::size_t checks = 0;
        for (const auto& answer : row.checks) {
            server.script(answer);
            if (checks == 0)
                requests_->start();
            else
                adapters_.inject({ombi::platform::adapter_event::kind::changed, "eth0"});
            ASSERT_TRUE(server.wait_for_requests(++checks));
            ASSERT_TRUE(server.wait_until_answered());
        }
        if (row.refused)
            requests_->start();
        ASSERT_TRUE(ombi::testing::eventually([&] { return logs.has("error", row.failure); }))
            << logs.all();
        ASSERT_TRUE(ombi::testing::eventually([&] { return logs.has("debug", "Pausing"); }));
        requests_.reset();
        ombi::concurrent::exchange_logger_sink(previous);
        EXPECT_FALSE(logs.has("error", "Cannot pause")) << logs.all();
        EXPECT_EQ(lines->text().find("ConcurrentException"), std::string::npos) << lines->text();
    }
}

// Only 2xx answers end a batch with success; answers asking to come back later, and no answer
// at all, keep it for the next successful check after the hold. (3xx and 5xx used to count as
// sent, and the events were deleted.)
TEST_F(CorvelUploads, FailuresKeepTheBatchUntilTheNextGoodCheck) {
    const struct {
        const char* name;
        loopback_answer answer;
        bool refuse;
    } rows[] = {
        {"500", loopback_answer::with_status(500, "oops"), false},
        {"503", loopback_answer::with_status(503), false},
        {"302", loopback_answer::with_status(302), false},
        {"408", loopback_answer::with_status(408), false},
        {"429", loopback_answer::with_status(429), false},
        {"silent", loopback_answer::no_answer(), false},
        {"closed", loopback_answer::closed_connection(), false},
        {"refused", loopback_answer::with_status(200), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        corvel_test::corvel_logs logs;
        results_.clear();
        requests_.reset();
        ombi::testing::loopback_http_server server(clock_);
        server.script(loopback_answer::with_status(200)); // first check
        // Long enough for a loaded machine under the sanitizers: the silent row waits it out.
        make(2000ms, &server);
        requests_->start();
        ASSERT_TRUE(server.wait_for_requests(1));
        ASSERT_TRUE(server.wait_until_answered());
        if (row.refuse)
            server.set_refusing(true);
        else
            server.script(row.answer);
        add();
        ASSERT_TRUE(results_reach(1)) << logs_.all();
        EXPECT_EQ(results()[0].code, error_code::transport_failure);
        EXPECT_EQ(requests_->unfinished_count(), 1u);
        if (row.refuse)
            server.set_refusing(false);
        server.script({loopback_answer::with_status(200), loopback_answer::with_status(200)});
        adapters_.inject({ombi::platform::adapter_event::kind::added, "wlan0"});
        // The check comes within the minute after the failure: the batch waits for its end.
        ASSERT_TRUE(ombi::testing::eventually([&] {
            return logs.has("info", "Holding the unfinished jobs back for 60 more");
        })) << logs.all();
        EXPECT_TRUE(logs.has("info", "A batch upload failed: the unfinished jobs wait 60 "));
        EXPECT_TRUE(logs.has("debug", "The unfinished jobs go again in 60 second(s)."));
        ASSERT_TRUE(clock_.wait_for_waiters(1));
        clock_.advance(60s);
        ASSERT_TRUE(results_reach(2)) << logs.all();
        ASSERT_TRUE(server.wait_until_answered());
        EXPECT_EQ(results()[1].code, error_code::success);
        EXPECT_EQ(requests_->unfinished_count(), 0u);
        int ingests = 0;
        for (const auto& req : server.received())
            ingests += req.target == "/ingest";
        EXPECT_EQ(ingests, row.refuse ? 1 : 2); // the failed try and exactly one more
        requests_.reset();
    }
}

// A failed batch goes again at the end of its hold with the network unchanged: no check
// comes, so the hold is timed from the failure. (Only a check armed it, and with no network
// change the batch waited for the next start.)
TEST_F(CorvelUploads, AFailedBatchGoesAgainAtTheEndOfItsHoldWithNoNetworkChange) {
    server_.script({loopback_answer::with_status(200), loopback_answer::with_status(503)});
    auto& r = make();
    add();
    r.start();
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    settle();
    EXPECT_EQ(results()[0].code, error_code::transport_failure);
    hold_armed(1);
    clock_.advance(59s);
    EXPECT_EQ(count("/ingest"), 1) << "sent again before the hold ended";
    clock_.advance(1s);
    ASSERT_TRUE(results_reach(2)) << logs_.all();
    settle();
    EXPECT_EQ(results()[1].code, error_code::success);
    EXPECT_EQ(count("/ingest"), 2);
    EXPECT_EQ(count("/ping"), 1) << "no network change, no check";
    EXPECT_EQ(r.unfinished_count(), 0u);
}

// A batch far larger than what the sockets' buffers hold.
analytic_event upload_large_sample() {
    analytic_event e;
    e.category = "app";
    e.id = "run";
    e.timestamp = "2021-12-14T08:28:00Z";
    e.data = R"({"blob":")" + std::string(8 * 1024 * 1024, 'x') + R"("})";
    return e;
}

// What the service took is delivered once, what it did not take goes again: a 200 that comes
// before the whole batch went out (the service read 64 KiB and closed) is no delivery, and the
// batch goes again at the end of the hold; a 200 after the whole batch is one, whatever
// follows it (a reset, or an answer past the 1 MiB the queues read), and the batch is not
// posted again. (The early 200 deleted the events; the 200 followed by a reset or a long
// answer posted them twice.)
TEST_F(CorvelUploads, A200CountsOnlyAfterTheWholeBatchAndWhateverFollowsIt) {
    const struct {
        const char* name;
        loopback_answer answer;
        bool delivered;
    } rows[] = {
        {"200 after 65,360 bytes, then closed", loopback_answer::early(200, 65360), false},
        {"204 before a byte of the body, then closed", loopback_answer::early(204, 0), false},
        {"200 after the batch, then a reset", loopback_answer::reset_after_status(200), true},
        {"200 after the batch with a 2 MiB answer",
         loopback_answer::with_status(200, std::string(2 * 1024 * 1024, 'a')), true},
    };
    const analytic_event large = upload_large_sample();
    // A row that fails ends only itself.
    const auto run = [&](const auto& row) {
        corvel_test::corvel_logs logs;
        results_.clear();
        requests_.reset();
        ombi::testing::loopback_http_server server(clock_);
        server.script({loopback_answer::with_status(200), row.answer}); // the check, the batch
        make(20000ms, &server);
        requests_->add_request(json{{"app", "wemb"}}, {large}, [this](upload_result res) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(std::move(res));
        });
        requests_->start();
        ASSERT_TRUE(results_reach(1)) << logs.all();
        ASSERT_TRUE(server.wait_until_answered());
        const auto ingests = [&] {
            std::vector<ombi::testing::loopback_request> out;
            for (const auto& req : server.received())
                if (req.target == "/ingest")
                    out.push_back(req);
            return out;
        };
        ASSERT_EQ(ingests().size(), 1u);
        if (row.delivered) {
            EXPECT_EQ(results()[0].code, error_code::success) << results()[0].value.dump();
            EXPECT_EQ(requests_->unfinished_count(), 0u);
            EXPECT_TRUE(ingests()[0].complete);
            EXPECT_FALSE(logs.has("info", "A batch upload failed"));
        } else {
            EXPECT_EQ(results()[0].code, error_code::transport_failure);
            EXPECT_EQ(requests_->unfinished_count(), 1u);
            EXPECT_FALSE(ingests()[0].complete);
            EXPECT_NE(results()[0].value.dump().find("before it had the whole request"),
                      std::string::npos)
                << results()[0].value.dump();
            // The end of the hold sends it again, whole, and the service takes it.
            ASSERT_TRUE(ombi::testing::eventually(
                [&] { return logs.has("debug", "The unfinished jobs go again in"); }));
            ASSERT_TRUE(clock_.wait_for_waiters(1));
            clock_.advance(60s);
            ASSERT_TRUE(results_reach(2)) << logs.all();
            ASSERT_TRUE(server.wait_until_answered());
            EXPECT_EQ(results()[1].code, error_code::success);
            EXPECT_EQ(requests_->unfinished_count(), 0u);
            ASSERT_EQ(ingests().size(), 2u);
            EXPECT_TRUE(ingests()[1].complete);
            EXPECT_GT(ingests()[1].body.size(), large.data.size());
        }
        requests_.reset();
        EXPECT_EQ(ingests().size(), row.delivered ? 1u : 2u) << "posted again";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        run(row);
    }
}

// A service that answers its checks but fails the uploads, behind a link that keeps coming and
// going: every network change checks again, and each good check used to send every unfinished
// batch at once. The hold after a failed round outlasts the changes; it doubles with every
// failed round, and the first final answer starts the count again.
TEST_F(CorvelUploads, TheHoldAfterAFailureOutlastsNetworkChanges) {
    constexpr int batches = 3;
    constexpr int flaps = 30;
    server_.set_default_answer(loopback_answer::with_status(503));
    server_.script(loopback_answer::with_status(200)); // the first check
    auto& r = make();
    for (int i = 0; i < batches; ++i)
        add();
    r.start();
    ASSERT_TRUE(results_reach(batches)) << logs_.all();
    settle();
    EXPECT_EQ(count("/ingest"), batches);
    for (int i = 0; i < flaps && !HasFatalFailure(); ++i)
        network_change(200);
    EXPECT_EQ(count("/ping"), flaps + 1);
    EXPECT_EQ(count("/ingest"), batches) << "sent again within the minute after the failure";
    EXPECT_EQ(r.unfinished_count(), static_cast<std::size_t>(batches));

    // The minute is up: they go once, fail again, and are held for two minutes.
    hold_armed(flaps);
    clock_.advance(60s);
    ASSERT_TRUE(results_reach(2 * batches)) << logs_.all();
    settle();
    EXPECT_EQ(count("/ingest"), 2 * batches);
    EXPECT_TRUE(logs_.has("info", "the unfinished jobs wait 120 second(s)"));
    for (int i = 0; i < 3 && !HasFatalFailure(); ++i)
        network_change(200);
    hold_armed(flaps + 3);
    clock_.advance(60s);
    ASSERT_TRUE(clock_.wait_for_waiters(1)) << "still held";
    EXPECT_EQ(count("/ingest"), 2 * batches);

    // The service is back: the end of the hold sends them, and they are done.
    server_.set_default_answer(loopback_answer::with_status(200));
    clock_.advance(60s);
    ASSERT_TRUE(results_reach(3 * batches)) << logs_.all();
    settle();
    EXPECT_EQ(count("/ingest"), 3 * batches);
    EXPECT_EQ(r.unfinished_count(), 0u);
    EXPECT_EQ(results().back().code, error_code::success);

    // Answered, the count starts again: the next failure holds for one minute.
    server_.set_default_answer(loopback_answer::with_status(503));
    add();
    ASSERT_TRUE(results_reach(3 * batches + 1)) << logs_.all();
    EXPECT_EQ(logged("info", "the unfinished jobs wait 60 second(s)"), 2);
}

// A hold that ends while the last check failed leaves the batches for the next good check,
// which sends them at once.
TEST_F(CorvelUploads, AHoldEndingWhilePausedLeavesTheBatchesForTheNextGoodCheck) {
    server_.set_default_answer(loopback_answer::with_status(503));
    server_.script(loopback_answer::with_status(200)); // the first check
    auto& r = make();
    add();
    r.start();
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    settle();
    network_change(200); // held: the timer is armed
    hold_armed(1);
    network_change(503); // paused
    // A second failed check finds the queue stopped: the first pause is done.
    network_change(503);
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return logs_.has("debug", "corvel_requests is paused already"); }));
    clock_.advance(60s);
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return logs_.has("debug", "has ended; the request queue is paused."); }));
    EXPECT_EQ(count("/ingest"), 1);
    server_.set_default_answer(loopback_answer::with_status(200));
    network_change(200);
    ASSERT_TRUE(results_reach(2)) << logs_.all();
    settle();
    EXPECT_EQ(count("/ping"), 5);
    EXPECT_EQ(count("/ingest"), 2);
    EXPECT_EQ(results().back().code, error_code::success);
    EXPECT_EQ(r.unfinished_count(), 0u);
}

// Every network change checks the service again, and each good check cycles the request
// queue as well: a program on a laptop that changes networks for years must not grow by it.
TEST_F(CorvelUploads, NetworkChangesLeaveThreadsMappingsAndAddressSpaceFlat) {
    constexpr int changes = 300;
    auto& r = make();
    add();
    r.start();
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    settle();
    for (int i = 0; i < 10 && !HasFatalFailure(); ++i)
        network_change(200); // the thread library's and the allocator's caches fill
    const long threads = ombi::testing::process_thread_count();
    const long mappings = ombi::testing::process_mapping_count();
    const long address_space = upload_proc_address_space_kib();
    for (int i = 0; i < changes && !HasFatalFailure(); ++i)
        network_change(200);
    EXPECT_EQ(count("/ping"), 1 + 10 + changes);
    // The program's bounds: 5 % more threads, 50 more mappings, 100 MiB more address space.
    // Under the address sanitizer its allocator maps more as its quarantine of freed blocks
    // fills; ended workers left unjoined would still show far beyond that (two mappings and
    // 8 MiB each, 20 per change).
#if defined(UPLOAD_TEST_UNDER_ASAN)
    constexpr long mapping_allowance = 300;
    constexpr long address_space_allowance_kib = 1024 * 1024;
#else
    constexpr long mapping_allowance = 50;
    constexpr long address_space_allowance_kib = 100 * 1024;
#endif
    EXPECT_LE(ombi::testing::process_thread_count(), threads + threads * 5 / 100)
        << threads << " before";
    EXPECT_LE(ombi::testing::process_mapping_count(), mappings + mapping_allowance)
        << mappings << " before";
    EXPECT_LE(upload_proc_address_space_kib(), address_space + address_space_allowance_kib)
        << address_space << " KiB before";
}

TEST_F(CorvelUploads, RejectionsAreFinalWithTheirDetail) {
    const struct {
        const char* name;
        loopback_answer answer;
        error_code code;
        const char* value;
    } rows[] = {
        {"bad events", loopback_answer::with_status(400, "bad events:\n{\"bad\":[1]}"),
         error_code::bad_events, R"({"bad":[1]})"},
        {"other 400", loopback_answer::with_status(400, "nope"), error_code::server_error,
         R"({"code":400,"detail":null,"error":"nope","origin":"server"})"},
        {"404", loopback_answer::with_status(404, "bad events:"), error_code::bad_events, "null"},
        {"204", loopback_answer::with_status(204), error_code::success, "null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        results_.clear();
        requests_.reset();
        server_.script({loopback_answer::with_status(200), row.answer});
        auto& r = make();
        add();
        r.start();
        ASSERT_TRUE(results_reach(1)) << logs_.all();
        EXPECT_EQ(results()[0].code, row.code);
        EXPECT_EQ(results()[0].value.dump(), row.value);
        EXPECT_EQ(r.unfinished_count(), 0u);
    }
}

TEST_F(CorvelUploads, TestDelayOnBatchesNeverOnPings) {
    option_flags().set_number(option_flag::delay_requests_msecs, 250);
    auto& r = make();
    add();
    r.start();
    // The job queued before the check is flushed by the resume: it sleeps its delay, then
    // finds itself cancelled; its replacement sleeps again before it sends.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    ASSERT_TRUE(server_.wait_for_requests(1));
    EXPECT_EQ(count("/ping"), 1);
    clock_.advance(250ms);
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return logs_.has("debug", "Request has been cancelled."); }));
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    EXPECT_EQ(count("/ingest"), 0);
    clock_.advance(249ms);
    EXPECT_EQ(count("/ingest"), 0);
    clock_.advance(1ms);
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    EXPECT_TRUE(logs_.has("info", "Delaying request for 250 millisecond(s). "));
}

// stop() and the destructor never wait for the service: an exchange that the service holds
// (a batch, the connectivity check, an urgent event) and a job in its test delay are given up
// at once, report no outcome, and the batch stays in the table, unfinished. The time-out is far
// longer than the test waits. (The stop waited for the running upload's whole time-out.)
TEST_F(CorvelUploads, StopGivesUpWhatRunsInsteadOfWaitingForTheService) {
    enum class what { batch, check, urgent, delay };
    const struct {
        const char* name;
        what running;
        bool by_destructor;
    } rows[] = {
        {"a batch the service holds, stopped", what::batch, false},
        {"a batch the service holds, destroyed", what::batch, true},
        {"a check the service holds", what::check, false},
        {"an urgent event the service holds", what::urgent, false},
        {"a batch in its test delay", what::delay, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::platform::manual_clock clock;
        ombi::testing::loopback_http_server server(clock);
        results_.clear();
        requests_.reset();
        option_flags().set_number(option_flag::delay_requests_msecs,
                                  row.running == what::delay ? 60000 : 0);
        server.script(row.running == what::check ? loopback_answer::no_answer()
                                                 : loopback_answer::with_status(200));
        server.set_default_answer(loopback_answer::no_answer());
        auto& r = make(120000ms, &server);
        std::future<void> urgent;
        if (row.running == what::batch || row.running == what::delay)
            add();
        r.start();
        if (row.running == what::urgent) {
            ASSERT_TRUE(server.wait_for_requests(1));
            urgent = std::async(std::launch::async, [&] {
                r.send_urgent_request(json{{"app", "wemb"}}, sample());
            });
        }
        if (row.running == what::delay)
            ASSERT_TRUE(ombi::testing::eventually(
                [&] { return logs_.has("info", "Delaying request for 60000 millisecond(s)"); }));
        else
            ASSERT_TRUE(server.wait_for_requests(row.running == what::check ? 1 : 2));
        auto stopped = std::async(std::launch::async, [&] {
            if (row.by_destructor)
                requests_.reset();
            else
                r.stop();
        });
        ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "waited for the service";
        if (urgent.valid())
            ASSERT_EQ(urgent.wait_for(20s), std::future_status::ready) << "the urgent send waits";
        EXPECT_TRUE(results().empty()) << "an outcome for what was given up";
        if (!row.by_destructor && (row.running == what::batch || row.running == what::delay))
            EXPECT_EQ(r.unfinished_count(), 1u);
        if (row.running == what::delay)
            EXPECT_EQ(count("/ingest"), 0);
        requests_.reset();
    }
    option_flags().set_number(option_flag::delay_requests_msecs, 0);
}

// The hold's threads ("corvel_upload_hold", cut to the 15 bytes a thread's name keeps).
int upload_hold_threads() {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind("corvel_upload_h", 0) == 0;
    }
    return n;
}

// stop() called while the hold's alarm runs returns only once the alarm has ended, and leaves
// no hold thread: the alarm is held at its last step until stop() has returned, or for a few
// seconds, far more than stop() takes otherwise. (Left to end by itself, the alarm ran on
// after stop() had returned, into an object that was then destroyed.)
TEST_F(CorvelUploads, StopWaitsForTheHoldsAlarmUnderWayAndLeavesNoHoldThread) {
    server_.script({loopback_answer::with_status(200), loopback_answer::with_status(503)});
    auto& r = make();
    add();
    r.start();
    ASSERT_TRUE(results_reach(1)) << logs_.all();
    settle();
    hold_armed(1);
    EXPECT_EQ(upload_hold_threads(), 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool alarm_held = false, stop_returned = false, alarm_went_on = false;
    bool alarm_had_gone_on = false; // when stop() returned
    int threads_at_return = -1;
    ombi::corvel::set_debug_log_callback([&](const std::string& line) {
        if (line.find("The hold's alarm has run.") == std::string::npos)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        alarm_held = true;
        changed.notify_all();
        changed.wait_for(lock, 3s, [&] { return stop_returned; });
        alarm_went_on = true;
    });
    clock_.advance(60s);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return alarm_held; }));
    }
    auto stopped = std::async(std::launch::async, [&] {
        r.stop();
        std::lock_guard<std::mutex> lock(mutex);
        threads_at_return = upload_hold_threads();
        alarm_had_gone_on = alarm_went_on;
        stop_returned = true;
        changed.notify_all();
    });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(alarm_had_gone_on) << "stop() returned while the alarm ran";
    EXPECT_EQ(threads_at_return, 0) << "a hold thread is left";
    ombi::corvel::set_debug_log_callback(nullptr);
}

TEST_F(CorvelUploads, UrgentSendReturnsWhenItsJobHasEnded) {
    auto& r = make();
    r.start();
    r.send_urgent_request(json{{"app", "wemb"}}, sample());
    EXPECT_EQ(count("/ingest"), 1);
    EXPECT_EQ(r.unfinished_count(), 0u);
    r.stop();
    r.send_urgent_request(json{{"app", "wemb"}}, sample()); // queue gone: returns at once
    EXPECT_TRUE(logs_.has("debug", "urgent request queue is gone"));
}

TEST_F(CorvelUploads, NoUrlOrAStoppedMachinery) {
    corvel_requests bare;
    EXPECT_EQ(bare.get_user_agent(), "ombiunconfigured/1.0");
    EXPECT_THROW(bare.add_request(json::object(), {sample()}, [](upload_result) {}),
                 std::runtime_error);
    EXPECT_EQ(bare.unfinished_count(), 0u);
    auto& r = make();
    r.stop();
    r.start();
    EXPECT_TRUE(logs_.has("error", "Cannot start corvel_requests after it has been stopped."));
}

} // namespace
