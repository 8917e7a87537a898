#pragma once

#include <ombi/corvel/analytic_event.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // The bytes the request holds while it waits (its texts, its events), for the bound of what
    // the upload queues keep in memory.
    virtual std::uint64_t held_bytes() const { return 0; }
    // The stored bytes that body() reads (0 for a request that reads nothing): the uploads under
    // way share a bound of them.
    virtual std::uint64_t body_read_bytes() const { return 0; }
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
    std::uint64_t held_bytes() const override;
    const nlohmann::json& document() const { return document_; }

private:
    nlohmann::json document_;
    platform::wall_clock& wall_;
};

// An upload of stored events that holds only their ids: the events are read from the store when
// the request goes out (each try again), and the body made of them is not kept. Unreadable events
// are named afterwards among discarded().
class stored_batch_request : public corvel_request {
public:
    struct read_result {
        nlohmann::json base; // the batch properties of the events read (null when none could be)
        std::vector<analytic_event> events;
        std::vector<std::string> unreadable; // the ids of events whose files could not be read
    };
    // Reads the events of `ids`; throws what the store's read throws (the try then fails).
    using reader = std::function<read_result(const std::vector<std::string>& ids)>;

    stored_batch_request(std::vector<std::string> ids, std::uint64_t stored_bytes, reader read,
                         platform::wall_clock& wall);
    std::int32_t method() const override { return METHOD_POST; }
    std::string path() const override { return "ingest"; }
    // The document analytic_event_request makes of the events read now, with "sts" now.
    std::string body() override;
    nlohmann::json parse_response(const std::string& answer) const override;
    std::uint64_t held_bytes() const override;
    std::uint64_t body_read_bytes() const override { return stored_bytes_; }

    const std::vector<std::string>& ids() const { return ids_; }
    // The ids that the last body() could not read.
    std::vector<std::string> discarded() const;

private:
    std::vector<std::string> ids_;
    std::uint64_t stored_bytes_;
    reader read_;
    platform::wall_clock& wall_;
    mutable std::mutex mutex_;
    std::vector<std::string> discarded_; // guarded by mutex_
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
