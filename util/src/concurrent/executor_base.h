#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ombi/concurrent/job.h"

namespace ombi::concurrent::impl {

class JobQueueImpl;

// The executor behind one queue: owns the threads and runs the queue's jobs through the
// queue's job runner.
class ExecutorBase {
public:
    explicit ExecutorBase(JobQueueImpl& owner) : owner_(owner) {}
    virtual ~ExecutorBase() = default;
    ExecutorBase(const ExecutorBase&) = delete;
    ExecutorBase& operator=(const ExecutorBase&) = delete;

    virtual void activate() = 0;
    virtual void start() = 0;
    // Runs every waiting job (marked cancelled first when `cancel_waiting`) and waits
    // until none waits or runs.
    virtual void wait_until_done(bool cancel_waiting) = 0;
    virtual void stop() = 0;
    virtual void deactivate() = 0;
    virtual void enqueue(std::unique_ptr<Job> job) = 0;
    virtual std::uint64_t waiting_count() = 0;
    virtual std::uint64_t running_count() = 0;
    virtual void set_max_parallel(std::uint64_t count) = 0;
    // True on a thread this executor started (where shutting it down would deadlock).
    virtual bool is_own_thread() = 0;

    void set_name(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name;
    }

protected:
    JobQueueImpl& owner_;
    std::mutex mutex_;
    std::optional<std::string> name_;
};

} // namespace ombi::concurrent::impl
