#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "devio/runtime/safe_executor.h"

namespace devio {

class runloop_executor_impl;

// Hands each job to another thread's message loop as a number. The sender must make
// the loop call call_from_runloop with that number later, on the loop's thread.
// Idle (failing jobs) until started; stopped for good by stop or destruction, which
// fails the jobs not yet delivered with executor_error(job_queue_stopped).
class runloop_executor : public safe_executor {
public:
    using sender_type = std::function<void(std::uint32_t)>;

    runloop_executor();
    runloop_executor(const runloop_executor&) = delete;
    runloop_executor& operator=(const runloop_executor&) = delete;
    ~runloop_executor() override;

    // Only the first call with a non-empty sender counts.
    void start(sender_type sender);
    void call_from_runloop(std::uint32_t message);
    void stop();
    // Send only while the owner lives; call before start.
    void set_weak_owner(std::weak_ptr<void> owner);

private:
    std::shared_ptr<runloop_executor_impl> impl() const;
};

} // namespace devio
