/*
 * Builds the bodies of uploads to the ingest service, reads the answers, and wraps a background
 * job queue. An analytic_event_request holds its whole JSON document, while a stored_batch_request
 * holds ids and, at each body() call, reads the events and builds a temporary
 * analytic_event_request from them. Both kinds of upload read their answers through the same
 * helper.
 */
#include "requests.h"

#include "event_data.h"

#include <ombi/concurrent/job_queue.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/wall_clock.h>

namespace ombi::corvel {

analytic_event_request::analytic_event_request(const std::vector<analytic_event>& events,
                                               nlohmann::json base, platform::wall_clock& wall)
    : document_(std::move(base)), wall_(wall) {
    // A null base may stay, since indexing by key turns null into an object; an array, string or
    // number would throw there, so it gives way to an empty object.
    if (!document_.is_object() && !document_.is_null())
        document_ = nlohmann::json::object();
    // The first push_back turns a missing "evts" into an array; with no events, no "evts" is
    // added.
    for (const auto& e : events)
        document_["evts"].push_back(to_event_object(e));
}

// A repeated call overwrites the earlier "sts", so each try carries its own time.
std::string analytic_event_request::body() {
    document_["sts"] = wall_.iso8601_utc();
    return document_.dump();
}

namespace {

// The first line of an ingest answer is its error, the rest its detail in JSON.
nlohmann::json requests_ingest_answer(const std::string& answer) {
    // For example, "bad key", a line feed and {"code":3} give error "bad key" and detail
    // {"code":3}. Without a line feed the whole answer is the error. When the rest is nested too
    // deeply or does not parse, the detail is null and the error is still returned.
    const auto lf = answer.find('\n');
    nlohmann::json detail;
    if (lf != std::string::npos &&
        !platform::json_depth_within(std::string_view(answer).substr(lf))) {
        log_error("Server response of analytic event request is not of JSON format. Json "
                  "exception (0x%x): %s.\n",
                  0u, "nested too deeply");
    } else if (lf != std::string::npos) {
        try {
            detail = nlohmann::json::parse(answer.begin() + static_cast<std::ptrdiff_t>(lf),
                                           answer.end());
        } catch (const nlohmann::json::exception& e) {
            log_error("Server response of analytic event request is not of JSON format. Json "
                      "exception (0x%x): %s.\n",
                      static_cast<unsigned>(e.id), e.what());
            detail = nullptr;
        }
    }
    return {{"detail", std::move(detail)},
            {"error", lf == std::string::npos ? answer : answer.substr(0, lf)}};
}

} // namespace

nlohmann::json analytic_event_request::parse_response(const std::string& answer) const {
    return requests_ingest_answer(answer);
}

std::uint64_t analytic_event_request::held_bytes() const {
    // What the document's compact text would take: its strings and numbers are held about as
    // long as they are written.
    std::uint64_t n = 0;
    // A std::function, because the lambda has to call itself. {"a":"xy"} counts 8: 1 + 3 for the
    // key with its quotes and colon, 2 + 2 for the string; numbers, booleans and null count a flat
    // 8.
    const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_string()) {
            n += j.get_ref<const std::string&>().size() + 2;
        } else if (j.is_object()) {
            for (const auto& [k, v] : j.items()) {
                n += k.size() + 3;
                walk(v);
            }
        } else if (j.is_array()) {
            for (const auto& v : j)
                walk(v);
        } else {
            n += 8;
        }
    };
    walk(document_);
    return n;
}

stored_batch_request::stored_batch_request(std::vector<std::string> ids, std::uint64_t stored_bytes,
                                           reader read, platform::wall_clock& wall)
    : ids_(std::move(ids)), stored_bytes_(stored_bytes), read_(std::move(read)), wall_(wall) {}

std::string stored_batch_request::body() {
    // The read runs before mutex_ is taken, so held_bytes() and discarded() do not wait for the
    // disk.
    read_result read = read_(ids_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces the list of the previous try: an event that can be read this time is no longer
        // named.
        discarded_ = std::move(read.unreadable);
    }
    std::string text;
    {
        analytic_event_request request(read.events, std::move(read.base), wall_);
        // The request has its own JSON copy by now, so the events are released before the text is
        // made; the closing brace then frees the document, leaving just the text.
        read.events.clear();
        read.events.shrink_to_fit();
        text = request.body();
    }
    return text;
}

nlohmann::json stored_batch_request::parse_response(const std::string& answer) const {
    return requests_ingest_answer(answer);
}

// Counts ids, not events, which are held only during body(). ids_ needs no lock because it is not
// changed after construction.
std::uint64_t stored_batch_request::held_bytes() const {
    std::uint64_t n = sizeof(*this);
    for (const auto& id : ids_)
        n += sizeof(id) + id.capacity();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& id : discarded_)
        n += sizeof(id) + id.capacity();
    return n;
}

std::vector<std::string> stored_batch_request::discarded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

// The whole answer is the error, line feeds included, in the same two-key shape as an upload's
// answer.
nlohmann::json ping_request::parse_response(const std::string& answer) const {
    return {{"detail", nullptr}, {"error", answer}};
}

std::string sdk_version() {
    static const std::string version =
        std::to_string(1) + "." + std::to_string(0) + "." + std::to_string(0);
    return version;
}

namespace util {

namespace {

class dp_queue_job : public concurrent::Job {
public:
    explicit dp_queue_job(std::function<void()> fn) : fn_(std::move(fn)) {}
    // A cancelled job is dropped without calling its function.
    void run(bool cancelled) override {
        if (!cancelled)
            fn_();
    }

private:
    std::function<void()> fn_;
};

} // namespace

dp_queue::dp_queue(const std::string& name)
    : queue_(
          std::make_unique<concurrent::JobQueue>(concurrent::JobQueue::StartupState::Activated,
                                                 concurrent::JobQueue::ExecutorBackend::Default)) {
    queue_->set_name(name);
    // A failed start is logged and not passed on, so the constructor still yields an object.
    try {
        queue_->start();
    } catch (const std::exception&) {
        log_error("Dispatch queue, \"%s\", failed to start.\n", name.c_str());
    }
}

// Defined here, where JobQueue is a complete type: the header just declares it, and unique_ptr
// needs the full type to delete it.
dp_queue::~dp_queue() = default;

void dp_queue::post(std::function<void()> job) {
    // An empty function is ignored here, since calling it on the queue would throw.
    if (job)
        queue_->enqueue(std::make_unique<dp_queue_job>(std::move(job)));
}

} // namespace util
} // namespace ombi::corvel
