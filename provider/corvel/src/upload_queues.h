#pragma once

#include "requests.h"
#include "store_limits.h"

#include <ombi/corvel/analytic_event.h>
#include <ombi/platform/clock.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ombi::platform {
class wall_clock;
class adapter_events_source;
} // namespace ombi::platform
namespace ombi::platform::http {
class cancellation;
}
namespace ombi::concurrent {
class JobQueue;
}

// The uploads to the ingest service: batches on "corvel_job_queue" (kept until the service
// answers them, sent again after each successful connectivity check), single synchronous
// events on "corvel_urgent_job_queue", and the connectivity check on "corvel_network_checker",
// run at start and on every change of the network adapters.
//
// After a try without a final answer the unfinished batches are held back for a while (one
// minute, doubling with each further failed round up to an hour): a successful check within
// that time, as every network change brings, does not send them early; they go when the hold
// ends, provided the queue runs then, or else at the next successful check after it. The hold
// is timed from the failure itself, so that the batches go again with no network change.
//
// stop() (and the destructor) never waits for the service: the exchanges under way and the test
// delay are given up at once, and a batch whose answer had not come stays stored for the next
// start.

namespace ombi::corvel {

enum class error_code : std::int32_t {
    success = 0,
    transport_failure = 1,
    bad_events = 4,
    server_error = 5,
};

template <typename Code, typename Value>
struct generic_result {
    Code code;
    Value value;
};

class corvel_requests {
public:
    struct request_result {
        std::int32_t status = 0;
        std::int32_t error = 0; // 0, or why no answer came (see upload_error)
        nlohmann::json document;
        std::string text;
    };
    // Why an exchange got no HTTP answer.
    enum upload_error : std::int32_t {
        UPLOAD_NO_ANSWER = 1,
        UPLOAD_TIMED_OUT = 2,
        UPLOAD_BODY_TOO_LONG = 3,
        // A 2xx that came before the whole request had gone out.
        UPLOAD_EARLY_ANSWER = 4,
    };
    using result_callback = std::function<void(request_result)>;
    using submit_callback = std::function<void(generic_result<error_code, nlohmann::json>)>;

    struct options {
        std::chrono::milliseconds timeout{30000};
        // Answers are read up to this size; a longer one is a transport failure, unless its
        // status already told a delivery.
        std::size_t max_answer_bytes = 1024 * 1024;
        platform::clock* clock = nullptr;     // the test delay and the hold; real clock when null
        platform::wall_clock* wall = nullptr; // "sts"; real wall clock when null
        platform::adapter_events_source* adapters = nullptr; // the system's when null
        // The hold after the first failed round, and the most it grows to.
        std::chrono::milliseconds retry_hold{60 * 1000};
        std::chrono::milliseconds retry_hold_limit{60 * 60 * 1000};
        // What the bodies of the uploads under way hold together (one alone may go past it).
        std::uint64_t upload_bodies_bytes = corvel::upload_bodies_bytes;
    };

    corvel_requests();
    explicit corvel_requests(options opts);
    ~corvel_requests();
    corvel_requests(const corvel_requests&) = delete;
    corvel_requests& operator=(const corvel_requests&) = delete;

    void set_url(const std::string& url);
    void set_user_agent(const std::string& agent);
    // Throws std::runtime_error "URL is undefined. Configure with set_url()" when unset.
    std::string get_url() const;
    std::string get_user_agent() const;

    void start();
    void pause();
    void resume();
    void stop();
    void evaluate_network_connection();

    void add_request(const nlohmann::json& base, const std::vector<analytic_event>& events,
                     submit_callback done);
    // A batch upload made by its caller (a stored_batch_request, which reads its events only
    // when it goes out), kept and sent again as add_request's are.
    void add_request(std::shared_ptr<corvel_request> request, submit_callback done);
    void send_urgent_request(const nlohmann::json& properties, const analytic_event& event);
    void expedite_request(std::shared_ptr<corvel_request> request, result_callback done);

    // The number of batch requests not yet answered by the service.
    std::size_t unfinished_count() const;
    // What those requests hold in memory while they wait (corvel_request::held_bytes).
    std::uint64_t unfinished_held_bytes() const;

    class request_job;
    // What stop() gives up: the exchanges and the test delay of every job.
    struct give_up_signal;

private:
    struct unfinished_entry {
        std::string url, agent;
        std::shared_ptr<corvel_request> request;
        result_callback done;
    };

    std::unique_ptr<request_job> make_job(const std::string& url, const std::string& agent,
                                          std::shared_ptr<corvel_request> request,
                                          result_callback done) const;
    void on_batch_result(const std::shared_ptr<corvel_request>& request,
                         const submit_callback& done, request_result result);
    platform::clock& hold_clock() const;
    // Under the table lock: a try got no final answer. The first such answer after the hold
    // ended starts a longer one; returns it (zero when the hold already runs).
    platform::clock::duration note_failure_locked();
    // Under the batch-queue lock: drains the batch queue and re-enters every unfinished job
    // unless the hold runs, then starts the queue. Returns what is left of the hold (zero when
    // the jobs were entered).
    platform::clock::duration refill_locked();
    // Times the end of the hold that runs (`hold_until_`). It never waits: a batch job arms it
    // at its failure while the hold's alarm may be waiting for that job (a refill waits for the
    // running jobs).
    void arm_hold();
    // The hold's alarm: the jobs go in now if the queue runs.
    void on_hold_ended();
    void hold_alarm_main();
    void stop_hold_alarm();
    // The first step of stop() and of the destructor: what runs ends, nothing new goes out.
    void give_up();

    options opts_;
    std::shared_ptr<give_up_signal> give_up_;
    mutable std::mutex settings_mutex_;
    std::string user_agent_;
    std::string url_;
    std::mutex batch_mutex_;
    // The batch queue runs only after a check answered; until then there is nothing to pause.
    std::unique_ptr<concurrent::JobQueue> batch_;
    std::mutex urgent_mutex_;
    std::unique_ptr<concurrent::JobQueue> urgent_;
    std::mutex check_mutex_;
    std::unique_ptr<concurrent::JobQueue> check_;
    bool checks_started_ = false; // guarded by check_mutex_
    mutable std::mutex unfinished_mutex_;
    std::map<const corvel_request*, unfinished_entry> unfinished_;
    unsigned failed_rounds_ = 0;               // guarded by unfinished_mutex_
    platform::clock::time_point hold_until_{}; // guarded by unfinished_mutex_
    int subscription_ = 0;
    // The hold's alarm: a thread that waits on the clock for `hold_due_`, then calls
    // on_hold_ended(). Stopped (and joined) by stop(), before the queues its alarm fills go.
    std::mutex hold_alarm_mutex_;
    std::condition_variable hold_alarm_wake_;
    std::optional<platform::clock::time_point> hold_due_; // guarded by hold_alarm_mutex_
    std::uint64_t hold_arming_ = 0;                       // guarded by hold_alarm_mutex_
    bool hold_alarm_stopping_ = false;                    // guarded by hold_alarm_mutex_
    std::thread hold_alarm_;
};

// How an answer's status counts for a batch: kept for another try, or final.
bool upload_status_is_final(std::int32_t status);

} // namespace ombi::corvel
