#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <ombi/platform/kit/run_loop.h>
#include <ombi/router/message_queue.h>
#include <ombi/util/rw_lockable.h>
#include <ombi/util/shared_object.h>

namespace ombi::router {

class request_impl;
class router_impl;

// Runs one endpoint's requests one at a time, in arrival order, on the router's pool.
// A request leaves the queued list only while nothing is current, and both are decided
// under the queue's lock, so one endpoint never sees two of its requests at once unless
// it detaches them. Lock order: a registration record's lock, then this queue's lock.
class message_queue_impl final : public message_queue,
                                 public ombi::util::shared_object<message_queue>,
                                 public ombi::util::rw_lockable {
public:
    static std::shared_ptr<message_queue_impl> make(router_impl& router, std::string name);
    ~message_queue_impl() override;

    std::uint32_t
    register_handler(std::int32_t verb, const std::string& path, handler_function handler,
                     std::shared_ptr<const google::protobuf::Message> prototype) override;
    void unregister_handler(std::uint32_t token) override;
    ombi::protocol::RegistrationTokens registration_tokens() const override;
    void unregister_all() override;
    std::string name() const override { return name_; }
    void wait_until_idle() override;
    std::vector<request_ptr> queued_requests() const override;
    std::vector<request_ptr> pending_requests() const override;
    void request_service() override;
    bool take_service_flag() override;
    bool is_service_enabled() const override;

    // True when the push asked for a new processing job.
    bool push_request(const std::shared_ptr<request_impl>& r);
    // The same, but the caller schedules the job (processing_job()) when this returns
    // true, so that a fan-out can hand the pool all its jobs at once.
    bool enqueue_request(const std::shared_ptr<request_impl>& r);
    // The job that runs this queue on the pool. It is part of the queue and shares its
    // reference count, so scheduling allocates nothing.
    ombi::platform::kit::run_loop::job::ptr processing_job();
    // Runs queued requests until one stays current or none is left (one processing job).
    void process_next_request();
    void finalize_request(const std::shared_ptr<request_impl>& r);
    void cancel_token_requests(std::uint32_t token);

private:
    class runner final : public ombi::platform::kit::run_loop::job {
    public:
        explicit runner(message_queue_impl& queue) : queue_(queue) {}
        void execute(const std::atomic<bool>& done) override;

    private:
        message_queue_impl& queue_;
    };

    message_queue_impl(router_impl& router, std::string name);
    std::shared_ptr<message_queue_impl> self_impl();
    // Runs one request's handler without the queue's lock; every handler reference it
    // took is gone when it returns.
    request::status run_request(const std::shared_ptr<request_impl>& r);
    void log_activity_locked() const;

    router_impl* const router_;
    const std::string name_;
    std::shared_ptr<request_impl> current_;
    std::deque<std::shared_ptr<request_impl>> queued_;
    std::vector<std::shared_ptr<request_impl>> pending_;
    // Processing jobs inside their loop. A count rather than a flag: a second job that
    // finds a current request and leaves must not make the first look absent.
    int servicing_ = 0;
    std::atomic<bool> service_enabled_{true};
    std::vector<std::uint32_t> tokens_;
    runner runner_{*this};

    friend class ombi::util::shared_object<message_queue>;
};

using message_queue_impl_ptr = std::shared_ptr<message_queue_impl>;

} // namespace ombi::router
