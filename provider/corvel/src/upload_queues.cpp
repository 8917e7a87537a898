#include "upload_queues.h"

#include "store_limits.h"

#include <ombi/concurrent/concurrent_exception.h>
#include <ombi/concurrent/job_queue.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/http.h>
#include <ombi/platform/kit/run_loop.h>
#include <ombi/platform/network_adapters.h>
#include <ombi/platform/wall_clock.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

namespace ombi::corvel {

namespace {

using upload_queue = concurrent::JobQueue;

std::unique_ptr<upload_queue> upload_make_queue(const char* name) {
    auto q = std::make_unique<upload_queue>(upload_queue::StartupState::Activated,
                                            upload_queue::ExecutorBackend::Default);
    q->set_name(name);
    return q;
}

// Answers are logged in part: a service may send anything, and the log is no place for it.
std::string upload_log_cut(const std::string& text) {
    constexpr std::size_t limit = 1024;
    return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

} // namespace

bool upload_status_is_final(std::int32_t status) {
    if (status >= 200 && status < 300)
        return true;
    if (status == 408 || status == 429)
        return false;
    return status >= 400 && status < 500;
}

struct corvel_requests::give_up_signal {
    std::shared_ptr<platform::http::cancellation> http =
        std::make_shared<platform::http::cancellation>();
    std::mutex mutex;
    std::condition_variable wake;
    bool given_up = false; // guarded by mutex
    // The stored bytes read for the bodies of the uploads under way, and their number.
    std::uint64_t bodies_limit = upload_bodies_bytes;
    std::condition_variable bodies_wake;
    std::uint64_t bodies_bytes = 0; // guarded by mutex
    unsigned bodies = 0;            // guarded by mutex
};

namespace {

// A share of the bound of the bodies in memory, taken for one upload while its body is made and
// sent. An upload waits for the others' to end when its own would go past the bound; it waits
// for no service itself (the uploads under way end within their time-out, or at a stop).
class upload_body_share {
public:
    upload_body_share(corvel_requests::give_up_signal& signal, std::uint64_t bytes)
        : signal_(signal), bytes_(bytes) {
        if (bytes_ == 0) {
            taken_ = true;
            return;
        }
        std::unique_lock<std::mutex> lock(signal_.mutex);
        signal_.bodies_wake.wait(lock, [&] {
            return signal_.given_up || signal_.bodies == 0 ||
                   signal_.bodies_bytes + bytes_ <= signal_.bodies_limit;
        });
        if (signal_.given_up)
            return;
        signal_.bodies_bytes += bytes_;
        ++signal_.bodies;
        taken_ = true;
    }
    ~upload_body_share() {
        if (!taken_ || bytes_ == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(signal_.mutex);
            signal_.bodies_bytes -= bytes_;
            --signal_.bodies;
        }
        signal_.bodies_wake.notify_all();
    }
    upload_body_share(const upload_body_share&) = delete;
    upload_body_share& operator=(const upload_body_share&) = delete;
    bool taken() const { return taken_; }

private:
    corvel_requests::give_up_signal& signal_;
    std::uint64_t bytes_;
    bool taken_ = false;
};

} // namespace

class corvel_requests::request_job : public concurrent::Job {
public:
    request_job(std::string url, std::string agent, std::shared_ptr<corvel_request> request,
                result_callback done, const options& opts, std::shared_ptr<give_up_signal> give_up)
        : concurrent::Job("corvel_request_job"), url_(std::move(url)), agent_(std::move(agent)),
          request_(std::move(request)), done_(std::move(done)), opts_(opts),
          give_up_(std::move(give_up)) {}

    void run(bool cancelled) override {
        platform::http::request req;
        req.headers["content-type"] = "application/json";
        req.headers["cache-control"] = "no-cache";
        req.headers["user-agent"] = agent_;
        req.url = url_ + "/" + request_->path();
        req.timeout = opts_.timeout;
        req.max_body_bytes = opts_.max_answer_bytes;
        req.cancel = give_up_->http;
        bool given_up = false;
        if (!request_->skips_delay()) {
            std::uint32_t delay = 0;
            if (option_flags().get_number(option_flag::delay_requests_msecs, delay) && delay != 0) {
                log_info("Delaying request for %d millisecond(s). \n", static_cast<int>(delay));
                auto& clock = opts_.clock ? *opts_.clock : platform::real_clock();
                // Ended early by stop(): the delay holds no quit.
                std::unique_lock<std::mutex> lock(give_up_->mutex);
                given_up = clock.wait_for(lock, give_up_->wake, std::chrono::milliseconds(delay),
                                          [this] { return give_up_->given_up; });
            }
        }
        if (cancelled) {
            log_debug("Request has been cancelled.\n");
            return;
        }
        if (given_up || give_up_->http->cancelled()) {
            log_debug("Request given up before it went out: the uploads stop.\n");
            return;
        }
        // Held until the exchange has ended: the body is in memory until then.
        upload_body_share share(*give_up_, request_->body_read_bytes());
        if (!share.taken()) {
            log_debug("Request given up before it went out: the uploads stop.\n");
            return;
        }
        switch (request_->method()) {
        case corvel_request::METHOD_POST:
            log_debug("POSTing to server...\n");
            req.verb = platform::http::method::post;
            // A batch reads its stored events here: a read that fails or ends at a stop is no
            // try, and the batch stays for the next one.
            try {
                req.body = request_->body();
            } catch (const std::exception& e) {
                log_error("Cannot make the body of a request to /%s: %s.\n",
                          request_->path().c_str(), e.what());
                return;
            }
            break;
        case corvel_request::METHOD_GET:
            log_debug("GET-ting from server...\n");
            req.verb = platform::http::method::get;
            break;
        default: log_error("Received an unknown request type. \n"); return;
        }
        const auto res = platform::http::perform(req);
        // Given up by stop() or the program's quit before its answer came: no outcome, so that
        // a batch stays stored (and in the table) for the next start, as an unanswered one.
        if (res.cancelled && !platform::http::is_delivery(res)) {
            log_info("A request to /%s was given up: the uploads stop.\n",
                     request_->path().c_str());
            return;
        }
        request_result out;
        // A 2xx that came after the whole batch went out is its delivery, whatever followed
        // it (a reset, an answer past the limit): taken for a failure, the batch would be
        // posted twice. One that came before the whole batch went out is no delivery, though
        // the exchange ended well: the service has not read what it answered for.
        const bool delivered = platform::http::is_delivery(res);
        const bool early = !res.request_sent && res.status >= 200 && res.status < 300;
        const bool answered = delivered || (res.ok && res.status != 0 && !early);
        out.status = answered ? static_cast<std::int32_t>(res.status) : 0;
        out.error = answered            ? 0
                    : early             ? UPLOAD_EARLY_ANSWER
                    : res.body_too_long ? UPLOAD_BODY_TOO_LONG
                    : res.timed_out     ? UPLOAD_TIMED_OUT
                                        : UPLOAD_NO_ANSWER;
        out.text = answered && res.ok ? res.body : std::string();
        const std::string why = early ? "the service answered " + std::to_string(res.status) +
                                            " before it had the whole request"
                                      : res.error;
        log_debug("Request sent; status code is %d; message is %s; error code is %d; error message "
                  "is \"%s\".\n",
                  out.status, upload_log_cut(out.text).c_str(), out.error, why.c_str());
        if (answered) {
            out.document = {{"code", out.status}, {"origin", "server"}};
            const auto parsed = request_->parse_response(out.text);
            if (parsed.is_object())
                for (const auto& [k, v] : parsed.items())
                    out.document[k] = v;
        } else {
            out.document = {{"code", out.error}, {"origin", "cpr_lib"}, {"message", why}};
        }
        done_(std::move(out));
    }

private:
    std::string url_, agent_;
    std::shared_ptr<corvel_request> request_;
    result_callback done_;
    options opts_;
    std::shared_ptr<give_up_signal> give_up_;
};

corvel_requests::corvel_requests() : corvel_requests(options{}) {}

corvel_requests::corvel_requests(options opts)
    : opts_(opts), give_up_(std::make_shared<give_up_signal>()) {
    give_up_->bodies_limit = opts_.upload_bodies_bytes;
    {
        std::lock_guard<std::mutex> lock(batch_mutex_);
        batch_ = upload_make_queue("corvel_job_queue");
    }
    {
        std::lock_guard<std::mutex> lock(urgent_mutex_);
        urgent_ = upload_make_queue("corvel_urgent_job_queue");
    }
    {
        std::lock_guard<std::mutex> lock(check_mutex_);
        check_ = upload_make_queue("corvel_network_checker");
    }
    hold_alarm_ = std::thread([this] { hold_alarm_main(); });
    log_debug("Creating corvel requests.\n");
}

corvel_requests::~corvel_requests() {
    log_debug("Destroying corvel requests.\n");
    // Before the subscription goes: a check that a network change runs waits for its ping.
    give_up();
    if (subscription_ != 0) {
        auto& adapters = opts_.adapters ? *opts_.adapters : platform::system_adapter_events();
        adapters.unsubscribe(subscription_);
        subscription_ = 0;
        log_debug("Unregistered from network adapter changes.\n");
    }
    stop();
}

void corvel_requests::set_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    url_ = url;
    log_debug("Ingester URL set to \"%s\". \n", url.c_str());
}

void corvel_requests::set_user_agent(const std::string& agent) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    user_agent_ = agent;
    log_debug("User-Agent string set to \"%s\". \n", agent.c_str());
}

std::string corvel_requests::get_url() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (url_.empty()) {
        log_error("URL is undefined. get_url() will throw exception. \n");
        throw std::runtime_error("URL is undefined. Configure with set_url()");
    }
    return url_;
}

std::string corvel_requests::get_user_agent() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return user_agent_.empty() ? "ombiunconfigured/1.0" : user_agent_;
}

std::unique_ptr<corvel_requests::request_job>
corvel_requests::make_job(const std::string& url, const std::string& agent,
                          std::shared_ptr<corvel_request> request, result_callback done) const {
    return std::make_unique<request_job>(url, agent, std::move(request), std::move(done), opts_,
                                         give_up_);
}

void corvel_requests::start() {
    log_debug("Starting corvel_requests.\n");
    {
        std::scoped_lock lock(batch_mutex_, urgent_mutex_, check_mutex_);
        if (!batch_ && !urgent_ && !check_) {
            log_error("Cannot start corvel_requests after it has been stopped.\n");
            return;
        }
    }
    if (subscription_ == 0) {
        auto& adapters = opts_.adapters ? *opts_.adapters : platform::system_adapter_events();
        subscription_ = adapters.subscribe([this](const platform::adapter_event& e) {
            try {
                switch (e.what) {
                case platform::adapter_event::kind::added:
                    log_debug("corvel_requests::HandleAdapterAdded, name: %s.\n", e.name.c_str());
                    break;
                case platform::adapter_event::kind::deleted:
                    log_debug("corvel_requests::HandleAdapterDeleted, name: %s.\n", e.name.c_str());
                    break;
                case platform::adapter_event::kind::changed:
                    log_debug("corvel_requests::HandleAdapterChanged.\n");
                    break;
                }
                evaluate_network_connection();
            } catch (const std::exception& ex) {
                log_error("Cannot check the connection after an adapter change: %s.\n", ex.what());
            }
        });
        log_debug("Registered for network adapter changes.\n");
    }
    evaluate_network_connection();
    {
        std::lock_guard<std::mutex> lock(urgent_mutex_);
        try {
            if (urgent_)
                urgent_->start();
        } catch (const concurrent::ConcurrentException& e) {
            log_error("Failed to start urgent request queue. Exception message: %s.\n", e.what());
        }
    }
    {
        std::lock_guard<std::mutex> lock(check_mutex_);
        try {
            if (check_) {
                checks_started_ = true;
                check_->start();
            }
        } catch (const concurrent::ConcurrentException& e) {
            log_error("Failed to start ping request queue. Exception message: %s.\n", e.what());
        }
    }
}

void corvel_requests::evaluate_network_connection() {
    log_info("I've been told to evaluate the network connection state with the analytics "
             "server.\n");
    std::lock_guard<std::mutex> lock(check_mutex_);
    if (!check_) {
        log_debug("We won't be able to PING the analytics server for connectivity. "
                  "corvel_requests was stopped.\n");
        return;
    }
    log_debug("Stopping pending PING requests.\n");
    check_->deactivate();
    check_->activate();
    // Deactivating also stopped the queue: once the machinery has started, a check queued
    // into a queue left unstarted would never run, and the uploads would wait for ever.
    if (checks_started_) {
        try {
            check_->start();
        } catch (const concurrent::ConcurrentException& e) {
            log_error("Failed to start ping request queue. Exception message: %s.\n", e.what());
        }
    }
    auto job = make_job(get_url(), get_user_agent(), std::make_shared<ping_request>(),
                        [this](request_result r) {
                            if (r.status == 200) {
                                log_debug("Analytics server is alive and well.\n");
                                resume();
                            } else if (r.status != 0) {
                                log_error("Analytics server is not alive, or so it seems.\n");
                                log_error("Ping result (HTTP %d) error message: %s.\n", r.status,
                                          upload_log_cut(r.text).c_str());
                                pause();
                            } else {
                                log_error("Can't determine if the analytics server is alive.\n");
                                log_error("Ping result (CPR %d) error message: %s.\n", r.error,
                                          r.document.value("message", std::string()).c_str());
                                pause();
                            }
                        });
    if (check_->enqueue(std::move(job)))
        log_debug("Queued a job to PING the analytics server for connectivity.\n");
    else
        log_debug("Failed to queue a job to PING the analytics server for connectivity.\n");
}

void corvel_requests::pause() {
    log_debug("Pausing corvel_requests.\n");
    std::lock_guard<std::mutex> lock(batch_mutex_);
    if (!batch_) {
        log_debug("Cannot pause corvel_requests. The request queue is gone. corvel_requests "
                  "could be destructing.\n");
        return;
    }
    if (!batch_->started()) {
        log_debug("corvel_requests is paused already: the request queue has not started.\n");
        return;
    }
    try {
        batch_->stop();
    } catch (const concurrent::ConcurrentException& e) {
        log_error("Cannot pause corvel_requests. Exception message: %s.\n", e.what());
    }
}

void corvel_requests::resume() {
    log_debug("Resuming corvel_requests.\n");
    platform::clock::duration left{};
    {
        std::lock_guard<std::mutex> lock(batch_mutex_);
        if (!batch_) {
            log_debug("Cannot resume corvel_requests. The request queue is gone. corvel_requests "
                      "could be destructing.\n");
            return;
        }
        left = refill_locked();
    }
    // Armed with the batch lock released: a restart waits for an alarm that may be waiting
    // for that lock.
    if (left.count() > 0)
        arm_hold();
}

platform::clock::duration corvel_requests::refill_locked() {
    log_debug("Stopping request queue to avoid inserting duplicate jobs.\n");
    try {
        batch_->deactivate();
        batch_->activate();
    } catch (const std::exception&) {
        log_debug("Request queue already stopped.\n");
    }
    std::map<const corvel_request*, unfinished_entry> copy;
    platform::clock::duration left{};
    {
        std::lock_guard<std::mutex> table(unfinished_mutex_);
        const auto now = hold_clock().now();
        if (now < hold_until_)
            left = hold_until_ - now;
        else
            copy = unfinished_;
    }
    if (left.count() > 0) {
        log_info("Holding the unfinished jobs back for %d more second(s) after a failed "
                 "upload.\n",
                 static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()));
    } else {
        log_debug("Re-entering %d unfinished jobs into the request queue.\n",
                  static_cast<int>(copy.size()));
        for (auto& [key, entry] : copy)
            batch_->enqueue(make_job(entry.url, entry.agent, entry.request, entry.done));
    }
    log_debug("Resuming requests job queue.\n");
    try {
        batch_->start();
    } catch (const concurrent::ConcurrentException& e) {
        log_error("Cannot resume the request queue. Exception message: %s.\n", e.what());
    }
    return left;
}

platform::clock& corvel_requests::hold_clock() const {
    return opts_.clock ? *opts_.clock : platform::real_clock();
}

platform::clock::duration corvel_requests::note_failure_locked() {
    const auto now = hold_clock().now();
    if (now < hold_until_)
        return {}; // another failure of the round that set the hold
    if (failed_rounds_ < 32)
        ++failed_rounds_;
    platform::clock::duration hold = platform::clock::saturated(opts_.retry_hold);
    const platform::clock::duration limit = platform::clock::saturated(opts_.retry_hold_limit);
    for (unsigned round = 1; round < failed_rounds_ && hold < limit; ++round)
        hold = hold > limit / 2 ? limit : hold * 2;
    hold = std::min(hold, limit);
    hold_until_ = platform::clock::later(now, hold);
    return hold;
}

void corvel_requests::arm_hold() {
    // Timed to the hold's end itself, not to what was left of it when the caller looked: a
    // caller that is slow to arm must not push the end back.
    platform::clock::time_point due;
    {
        std::lock_guard<std::mutex> table(unfinished_mutex_);
        due = hold_until_;
    }
    const auto left = due - hold_clock().now();
    {
        std::lock_guard<std::mutex> lock(hold_alarm_mutex_);
        if (hold_alarm_stopping_)
            return;
        hold_due_ = due;
        ++hold_arming_;
    }
    hold_alarm_wake_.notify_all();
    log_debug("The unfinished jobs go again in %d second(s).\n",
              static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()));
}

void corvel_requests::hold_alarm_main() {
    platform::kit::set_current_thread_name("corvel_upload_hold");
    std::unique_lock<std::mutex> lock(hold_alarm_mutex_);
    while (!hold_alarm_stopping_) {
        if (!hold_due_) {
            // Unarmed, it waits on no clock: a test's count of the clock's waiters sees the
            // hold only while it runs.
            hold_alarm_wake_.wait(lock, [this] { return hold_alarm_stopping_ || hold_due_; });
            continue;
        }
        const auto due = *hold_due_;
        const auto arming = hold_arming_;
        // Stopped or armed again: the loop takes the new state.
        if (hold_clock().wait_until(lock, hold_alarm_wake_, due,
                                    [&] { return hold_alarm_stopping_ || hold_arming_ != arming; }))
            continue;
        hold_due_.reset();
        lock.unlock();
        try {
            on_hold_ended();
        } catch (const std::exception& e) {
            log_error("The end of the hold after a failed upload failed: %s.\n", e.what());
        }
        log_debug("The hold's alarm has run.\n");
        lock.lock();
    }
}

void corvel_requests::stop_hold_alarm() {
    {
        std::lock_guard<std::mutex> lock(hold_alarm_mutex_);
        hold_alarm_stopping_ = true;
        hold_due_.reset();
    }
    hold_alarm_wake_.notify_all();
    // Waits for an alarm under way; stop() is never called from the alarm.
    if (hold_alarm_.joinable())
        hold_alarm_.join();
}

void corvel_requests::on_hold_ended() {
    platform::clock::duration left{};
    {
        std::lock_guard<std::mutex> lock(batch_mutex_);
        // Paused (the last check failed) or stopped: the next successful check sends them.
        if (!batch_ || !batch_->started()) {
            log_debug("The hold after a failed upload has ended; the request queue is paused.\n");
            return;
        }
        log_debug("The hold after a failed upload has ended.\n");
        left = refill_locked();
    }
    if (left.count() > 0)
        arm_hold();
}

void corvel_requests::give_up() {
    give_up_->http->cancel();
    {
        std::lock_guard<std::mutex> lock(give_up_->mutex);
        give_up_->given_up = true;
    }
    give_up_->wake.notify_all();
    give_up_->bodies_wake.notify_all();
}

void corvel_requests::stop() {
    log_debug("Stopping corvel_requests.\n");
    // First: every wait below (a queue's end, a lock a check holds) waits for a running job,
    // and a job waits for the service.
    give_up();
    {
        std::lock_guard<std::mutex> lock(check_mutex_);
        check_.reset();
    }
    // With no check left to arm it again, the hold's alarm ends (waiting for an alarm under
    // way) before the queue that its alarm fills.
    stop_hold_alarm();
    bool had_batch = false;
    {
        std::lock_guard<std::mutex> lock(batch_mutex_);
        if (batch_) {
            had_batch = true;
            batch_->deactivate();
            batch_.reset();
        }
    }
    if (had_batch) {
        std::lock_guard<std::mutex> lock(urgent_mutex_);
        if (urgent_) {
            urgent_->deactivate();
            urgent_.reset();
        }
    }
}

void corvel_requests::on_batch_result(const std::shared_ptr<corvel_request>& request,
                                      const submit_callback& done, request_result result) {
    const bool final = upload_status_is_final(result.status);
    platform::clock::duration hold{};
    {
        std::lock_guard<std::mutex> table(unfinished_mutex_);
        if (final) {
            unfinished_.erase(request.get());
            failed_rounds_ = 0; // the hold that runs stays: others of its round may fail yet
        } else {
            hold = note_failure_locked();
        }
    }
    if (hold.count() > 0) {
        log_info("A batch upload failed: the unfinished jobs wait %d second(s) before they are "
                 "sent again.\n",
                 static_cast<int>(std::chrono::ceil<std::chrono::seconds>(hold).count()));
        // Timed from here: with the network unchanged no check would come to time it.
        arm_hold();
    }
    if (!final) {
        // No answer, or one that asks to come back later (3xx, 408, 429, 5xx): the batch stays
        // for the end of the hold, or the first successful check after it.
        nlohmann::json why = result.status == 0 ? result.document.value("message", nlohmann::json())
                                                : result.document;
        done({error_code::transport_failure, std::move(why)});
        return;
    }
    if (result.status >= 400) {
        const auto err = result.document.find("error");
        if (err != result.document.end() && err->is_string() && *err == "bad events:") {
            done({error_code::bad_events, result.document.value("detail", nlohmann::json())});
        } else {
            done({error_code::server_error, result.document});
        }
        return;
    }
    done({error_code::success, nullptr});
}

void corvel_requests::add_request(const nlohmann::json& base,
                                  const std::vector<analytic_event>& events, submit_callback done) {
    auto& wall = opts_.wall ? *opts_.wall : platform::real_wall_clock();
    add_request(std::make_shared<analytic_event_request>(events, base, wall), std::move(done));
}

void corvel_requests::add_request(std::shared_ptr<corvel_request> request, submit_callback done) {
    auto shared_done = std::make_shared<submit_callback>(std::move(done));
    std::weak_ptr<corvel_request> weak = request;
    result_callback wrapped = [this, weak, shared_done](request_result r) {
        if (auto req = weak.lock())
            on_batch_result(req, *shared_done, std::move(r));
    };
    const std::string url = get_url();
    const std::string agent = get_user_agent();
    // The entry and its job go in under the batch lock together: a resume between the two
    // would queue the entry once from the table and then once more from here.
    std::lock_guard<std::mutex> lock(batch_mutex_);
    {
        std::lock_guard<std::mutex> table(unfinished_mutex_);
        unfinished_[request.get()] = {url, agent, request, wrapped};
    }
    if (!batch_) {
        log_debug("Cannot add request to request queue. The request queue is gone. "
                  "corvel_requests could be destructing.\n");
        return;
    }
    if (batch_->enqueue(make_job(url, agent, request, wrapped)))
        log_info("Added a request to the request queue; endpoint is %s. \n",
                 request->path().c_str());
    else
        log_error("Failed to add a request to the request queue; endpoint is %s. \n",
                  request->path().c_str());
}

void corvel_requests::expedite_request(std::shared_ptr<corvel_request> request,
                                       result_callback done) {
    const std::string url = get_url();
    const std::string agent = get_user_agent();
    std::lock_guard<std::mutex> lock(urgent_mutex_);
    if (!urgent_) {
        log_debug("Cannot add request to urgent request queue. The urgent request queue is gone. "
                  "corvel_requests could be destructing.\n");
        return;
    }
    const std::string path = request->path();
    if (urgent_->enqueue(make_job(url, agent, std::move(request), std::move(done))))
        log_info("Expedited a request to urgent request queue; endpoint is %s. \n", path.c_str());
    else
        log_error("Failed to expedite a request to urgent request queue; endpoint is %s. \n",
                  path.c_str());
}

namespace {

// Released when the job's completion is destroyed, called or not: the sender never waits for
// a job that will not answer.
struct upload_urgent_slot {
    std::promise<void> promise;
    ~upload_urgent_slot() { promise.set_value(); }
};

} // namespace

void corvel_requests::send_urgent_request(const nlohmann::json& properties,
                                          const analytic_event& event) {
    auto& wall = opts_.wall ? *opts_.wall : platform::real_wall_clock();
    auto request = std::make_shared<analytic_event_request>(std::vector<analytic_event>{event},
                                                            properties, wall);
    std::future<void> ended;
    {
        auto slot = std::make_shared<upload_urgent_slot>();
        ended = slot->promise.get_future();
        expedite_request(std::move(request), [slot](request_result) {});
    }
    ended.wait();
}

std::size_t corvel_requests::unfinished_count() const {
    std::lock_guard<std::mutex> table(unfinished_mutex_);
    return unfinished_.size();
}

std::uint64_t corvel_requests::unfinished_held_bytes() const {
    std::lock_guard<std::mutex> table(unfinished_mutex_);
    std::uint64_t n = 0;
    for (const auto& [key, entry] : unfinished_)
        n += sizeof(entry) + entry.url.capacity() + entry.agent.capacity() +
             entry.request->held_bytes();
    return n;
}

} // namespace ombi::corvel
