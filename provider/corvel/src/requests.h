#pragma once

#include <ombi/corvel/analytic_event.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombi::platform {
class wall_clock;
}
namespace ombi::concurrent {
class JobQueue;
}

// The two requests to the ingest service: an upload of one group's events, and the
// connectivity check. The upload queues own the exchange; these describe it and read the answer.

namespace ombi::corvel {

class corvel_request : public std::enable_shared_from_this<corvel_request> {
public:
    enum : std::int32_t { METHOD_POST = 0, METHOD_GET = 1 };
    virtual ~corvel_request() = default;
    virtual std::int32_t method() const = 0;
    virtual std::string path() const = 0;
    virtual std::string unused_text() const { return {}; }
    virtual std::string body() { return {}; }
    virtual bool skips_delay() const { return false; }
    virtual nlohmann::json parse_response(const std::string& answer) const = 0;
};

class analytic_event_request : public corvel_request {
public:
    // The document is `base` (the group's batch properties) with one event object per event
    // appended to "evts". Throws nlohmann's type error when `base` holds an "evts" that is not
    // an array.
    analytic_event_request(const std::vector<analytic_event>& events, nlohmann::json base,
                           platform::wall_clock& wall);
    std::int32_t method() const override { return METHOD_POST; }
    std::string path() const override { return "ingest"; }
    // The document with "sts" set to the time of this call, compact.
    std::string body() override;
    nlohmann::json parse_response(const std::string& answer) const override;
    const nlohmann::json& document() const { return document_; }

private:
    nlohmann::json document_;
    platform::wall_clock& wall_;
};

class ping_request : public corvel_request {
public:
    std::int32_t method() const override { return METHOD_GET; }
    std::string path() const override { return "ping"; }
    bool skips_delay() const override { return true; }
    nlohmann::json parse_response(const std::string& answer) const override;
};

// "1.0.0".
std::string sdk_version();

namespace util {

// A named background queue of the job-queue library, started at once.
class dp_queue : public std::enable_shared_from_this<dp_queue> {
public:
    explicit dp_queue(const std::string& name);
    ~dp_queue();
    dp_queue(const dp_queue&) = delete;
    dp_queue& operator=(const dp_queue&) = delete;
    // A job the queue refuses is dropped unrun.
    void post(std::function<void()> job);

private:
    std::unique_ptr<concurrent::JobQueue> queue_;
};

} // namespace util
} // namespace ombi::corvel
