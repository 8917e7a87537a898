/*
 * Holds the state that submitting threads and the target loop share. start opens it for jobs, stop
 * closes it for good, and mutex_ guards the fields.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "devio/runtime/executor.h"

namespace devio {

// Keeps each accepted job under a number until the target loop hands the number back.
class runloop_executor_impl : public IExecutor,
                              public std::enable_shared_from_this<runloop_executor_impl> {
public:
    using sender_type = std::function<void(std::uint32_t)>;

    runloop_executor_impl();
    ~runloop_executor_impl() override;

    void run_job(job j) override;
    void start(sender_type sender);
    void call_from_runloop(std::uint32_t message);
    void stop();
    void set_weak_owner(std::weak_ptr<void> owner);

private:
    bool started_ = false;
    bool stopped_ = false;
    sender_type sender_;
    // Tells an owner that was never set from one that has expired; the weak pointer looks the same
    // in both cases.
    bool owner_set_ = false;
    std::weak_ptr<void> owner_;
    std::mutex mutex_;
    std::uint32_t next_message_ = 0;
    std::map<std::uint32_t, std::shared_ptr<job>> messages_;
};

} // namespace devio
