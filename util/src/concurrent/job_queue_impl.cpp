/*
 * Checks calls against two state flags under state_mutex_ and passes what is allowed to the
 * executor. A queue must be activated before it is started, but it accepts jobs once activated, so
 * they can gather before start(). The executor hands each job back to run_job(), which records
 * failures. Shutting down runs the jobs still waiting as cancelled, ends the threads and clears
 * the failures; the queue can then be activated again.
 */
#include "job_queue_impl.h"

#include <stdexcept>
#include <system_error>

#include "executor_async.h"
#include "executor_pool.h"
#include "ombi/concurrent/concurrent_exception.h"

namespace ombi::concurrent::impl {
namespace {

std::unique_ptr<ExecutorBase> make_executor(JobQueueImpl& owner,
                                            JobQueue::ExecutorBackend backend) {
    switch (backend) {
    case JobQueue::ExecutorBackend::Default:
    case JobQueue::ExecutorBackend::Pool: return std::make_unique<ExecutorPool>(owner);
    case JobQueue::ExecutorBackend::Async: return std::make_unique<ExecutorAsync>(owner);
    }
    throw std::invalid_argument("JobQueue constructor: Invalid `executorBackend` argument!");
}

} // namespace

JobQueueImpl::JobQueueImpl(JobQueue* owner, JobQueue::StartupState startupState,
                           JobQueue::ExecutorBackend executorBackend)
    : backend_(executorBackend) {
    executor_ = make_executor(*this, executorBackend);
    // On a pool that is not active yet this only records the ten; activate() then starts that many
    // threads.
    executor_->set_max_parallel(EXECUTOR_PARALLELISM);
    switch (startupState) {
    case JobQueue::StartupState::Inactive: break;
    case JobQueue::StartupState::Activated: activate(); break;
    case JobQueue::StartupState::Started:
        activate();
        start();
        break;
    default: throw std::invalid_argument("JobQueue constructor: Invalid `startupState` argument!");
    }
}

JobQueueImpl::~JobQueueImpl() {
    shut_down();
    executor_.reset();
}

void JobQueueImpl::activate() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (activated_)
        throw ConcurrentException(
            "Not allowed to `activate()` a JobQueue that is already activated.");
    // The flag is set after the executor call: if no thread can be started and this throws,
    // activated_ stays false and activate() can be called again.
    executor_->activate();
    activated_ = true;
}

void JobQueueImpl::start() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!activated_)
        throw ConcurrentException("Not allowed to 'start()' a JobQueue that is not activated.");
    if (started_)
        throw ConcurrentException("Not allowed to 'start()' a JobQueue that is already started.");
    started_ = true;
    executor_->start();
}

void JobQueueImpl::stop() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!activated_)
        throw ConcurrentException("Not allowed to 'stop()' a JobQueue that is not activated.");
    if (!started_)
        throw ConcurrentException("Not allowed to 'stop()' a JobQueue that is not started.");
    started_ = false;
    executor_->stop();
}

void JobQueueImpl::deactivate() {
    shut_down();
}

void JobQueueImpl::enqueue(std::unique_ptr<Job> job) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!activated_)
        throw ConcurrentException(
            "Not allowed to `enqueue()` on a JobQueue that is not activated.");
    // Only waiting jobs count, not running ones. state_mutex_ covers both the check and the
    // insertion, so two callers cannot both take the last place.
    if (executor_->waiting_count() >= WAITING_JOBS_LIMIT)
        throw ConcurrentException(
            "Failed to enqueue job, as enqueuedJobs list exceeded its limit.");
    executor_->enqueue(std::move(job));
}

void JobQueueImpl::set_name(const std::string& name) {
    executor_->set_name(name);
}

void JobQueueImpl::run_job(std::unique_ptr<Job> job, bool cancelled) {
    const std::uint64_t id = job->id();
    const std::string name = job->name();
    // An exception that left a pool thread's function would end the process, so whatever the job
    // throws is caught and kept with the job until the next shut-down.
    try {
        job->run(cancelled);
        job.reset();
    } catch (...) {
        auto record =
            std::make_unique<CrashInfo>(std::move(job), id, name, std::current_exception());
        std::lock_guard<std::mutex> lock(failures_mutex_);
        if (failures_.size() < FAILURE_LIST_LIMIT)
            failures_.push_back(std::move(record));
        // else dropped: the list keeps the first failures since the last shut-down
    }
}

std::size_t JobQueueImpl::failure_count() const {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    return failures_.size();
}

void JobQueueImpl::shut_down() {
    // A queue's thread would wait for itself below.
    if (executor_->is_own_thread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "JobQueue shut down from one of its own threads");
    {
        // Released before the waiting below, so a running job that calls enqueue() can take the
        // mutex and is refused, instead of blocking the thread that shut_down() waits for.
        std::lock_guard<std::mutex> lock(state_mutex_);
        activated_ = false;
        started_ = false;
    }
    // stop() comes first so that waiting jobs are not taken before wait_until_done() marks them
    // cancelled: with ten running and five waiting, the ten finish normally and the five run as
    // cancelled. deactivate() comes last because the pool's threads are still needed to run them.
    executor_->stop();
    executor_->wait_until_done(true);
    executor_->deactivate();
    // Declared outside the locked block, so the failed jobs and their exceptions are destroyed
    // after failures_mutex_ is released.
    std::deque<std::unique_ptr<CrashInfo>> dropped;
    {
        std::lock_guard<std::mutex> lock(failures_mutex_);
        dropped.swap(failures_);
    }
}

} // namespace ombi::concurrent::impl
