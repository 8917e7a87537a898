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
    if (!document_.is_object() && !document_.is_null())
        document_ = nlohmann::json::object();
    for (const auto& e : events)
        document_["evts"].push_back(to_event_object(e));
}

std::string analytic_event_request::body() {
    document_["sts"] = wall_.iso8601_utc();
    return document_.dump();
}

nlohmann::json analytic_event_request::parse_response(const std::string& answer) const {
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
    try {
        queue_->start();
    } catch (const std::exception&) {
        log_error("Dispatch queue, \"%s\", failed to start.\n", name.c_str());
    }
}

dp_queue::~dp_queue() = default;

void dp_queue::post(std::function<void()> job) {
    if (job)
        queue_->enqueue(std::make_unique<dp_queue_job>(std::move(job)));
}

} // namespace util
} // namespace ombi::corvel
