#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "crash_info.h"
#include "executor_base.h"
#include "ombi/concurrent/job_queue.h"

namespace ombi::concurrent::impl {

// The queue behind a JobQueue facade: its states, limits, executor and failure records.
class JobQueueImpl {
public:
    static constexpr std::uint64_t WAITING_JOBS_LIMIT = 100000;
    static constexpr std::size_t FAILURE_LIST_LIMIT = 100;
    static constexpr std::uint64_t EXECUTOR_PARALLELISM = 10;

    // Throws std::invalid_argument for an unknown backend or start-up state. The facade that
    // owns this queue is not kept: nothing here calls back into it.
    JobQueueImpl(JobQueue* owner, JobQueue::StartupState startupState,
                 JobQueue::ExecutorBackend executorBackend);
    // Runs the shut-down sequence once more and destroys the executor.
    virtual ~JobQueueImpl();
    JobQueueImpl(const JobQueueImpl&) = delete;
    JobQueueImpl& operator=(const JobQueueImpl&) = delete;

    void activate();
    void start();
    void stop();
    void deactivate();
    bool started() const { return started_; }
    // Throws ConcurrentException when refused (the job is destroyed).
    void enqueue(std::unique_ptr<Job> job);
    void set_name(const std::string& name);

    // The job runner, called by the executor on one of its threads.
    void run_job(std::unique_ptr<Job> job, bool cancelled);

    std::size_t failure_count() const;
    ExecutorBase& executor() { return *executor_; }
    JobQueue::ExecutorBackend backend() const { return backend_; }

private:
    void shut_down();

    std::atomic<bool> activated_{false};
    std::atomic<bool> started_{false};
    std::mutex state_mutex_;
    std::unique_ptr<ExecutorBase> executor_;
    JobQueue::ExecutorBackend backend_;
    mutable std::mutex failures_mutex_;
    std::deque<std::unique_ptr<CrashInfo>> failures_;
};

} // namespace ombi::concurrent::impl
