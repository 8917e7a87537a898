/*
 * Runs each job in a std::async task, launched by a dispatcher thread or, while wait_until_done()
 * drains the queue, by the waiting thread. A job's context moves from waiting_ into its task,
 * whose future stays in tasks_ under the job id until the task puts that id in finished_ and a
 * collector erases the entry. running_ keeps the dispatcher alive and started_ lets it launch. One
 * cv_ serves all waiters, so each rechecks its own condition under mutex_ after waking.
 */
#include "executor_async.h"

#include <algorithm>
#include <system_error>

#include "job_queue_impl.h"
#include "ombi/platform/kit/run_loop.h"

namespace ombi::concurrent::impl {
namespace {
// The executor whose task runs on this thread, if any.
thread_local const ExecutorAsync* t_task_owner = nullptr;
} // namespace

ExecutorAsync::ExecutorAsync(JobQueueImpl& owner) : ExecutorBase(owner) {}

ExecutorAsync::~ExecutorAsync() {
    // The owner stops the executor first; make sure no dispatcher outlives it regardless.
    if (dispatcher_.joinable() && !is_own_thread())
        stop();
}

void ExecutorAsync::activate() {}

void ExecutorAsync::deactivate() {}

void ExecutorAsync::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    started_ = true;
    // A repeated start() finds the thread joinable and makes no second one. The new thread blocks
    // on mutex_ until this call returns.
    if (!dispatcher_.joinable())
        dispatcher_ = std::thread(&ExecutorAsync::dispatcher, this);
    cv_.notify_all();
}

void ExecutorAsync::stop() {
    if (is_own_thread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "ExecutorAsync stopped from one of its own threads");
    std::thread dispatcher;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        running_ = false;
        started_ = false;
        cv_.notify_all();
        for (;;) {
            collect_finished_locked();
            if (tasks_.empty())
                break;
            cv_.wait(lock);
        }
        // Moved out so that the join below runs unlocked: the dispatcher needs mutex_ to leave its
        // wait and see running_ false. This also empties dispatcher_, so a later start() creates a
        // new thread.
        dispatcher = std::move(dispatcher_);
    }
    if (dispatcher.joinable())
        dispatcher.join();
}

void ExecutorAsync::wait_until_done(bool cancel_waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancel_waiting)
        for (auto& context : waiting_)
            context->cancelled = true;
    if (running_) {
        started_ = false; // the dispatcher stops launching; this thread takes over
        cv_.notify_all();
    }
    while (!waiting_.empty()) {
        if (launch_one_locked())
            continue;
        collect_finished_locked();
        // With a limit of 10 and 12 jobs waiting, ten launch at once, then this thread sleeps
        // until a finished task makes room.
        if (!waiting_.empty() && launched_ >= std::max<std::uint64_t>(max_parallel_, 1))
            cv_.wait(lock);
    }
    for (;;) {
        collect_finished_locked();
        if (tasks_.empty())
            break;
        cv_.wait(lock);
    }
    if (running_) {
        started_ = true;
        cv_.notify_all();
    }
}

void ExecutorAsync::enqueue(std::unique_ptr<Job> job) {
    auto context = std::make_unique<AsyncJobContext>();
    context->owner = &owner_;
    context->job_id = job->id();
    context->job_name = job->name();
    context->job = std::move(job);
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(context));
    if (started_)
        cv_.notify_all();
}

std::uint64_t ExecutorAsync::waiting_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

std::uint64_t ExecutorAsync::running_count() {
    // Includes tasks that have finished but are not collected yet. The atomic allows reading it
    // without mutex_.
    return launched_.load();
}

void ExecutorAsync::set_max_parallel(std::uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowering the limit ends no task: going from 10 launched to a limit of 4, seven must be
    // collected before the next launch.
    max_parallel_ = count;
    if (started_)
        cv_.notify_all();
}

bool ExecutorAsync::is_own_thread() {
    if (t_task_owner == this)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatcher_.joinable() && dispatcher_.get_id() == std::this_thread::get_id();
}

void ExecutorAsync::dispatcher() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (name_)
        ::ombi::platform::kit::set_current_thread_name(*name_ + "-pump");
    while (running_) {
        collect_finished_locked();
        if (started_ && launch_one_locked())
            continue;
        cv_.wait(lock);
    }
}

bool ExecutorAsync::launch_one_locked() {
    // A parallelism of 0 would never launch anything; it counts as 1.
    if (waiting_.empty() || launched_ >= std::max<std::uint64_t>(max_parallel_, 1))
        return false;
    std::unique_ptr<AsyncJobContext> context = std::move(waiting_.front());
    waiting_.pop_front();
    ++launched_;
    // Copied first because the context moves into the task. mutex_ stays held until the future is
    // stored, so the task, which begins by locking it, cannot report its id before the entry
    // exists.
    const std::uint64_t id = context->job_id;
    tasks_[id] = std::async(std::launch::async, [this, context = std::move(context)]() mutable {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (name_)
                ::ombi::platform::kit::set_current_thread_name(
                    *name_ + "-" + std::to_string(context->job_id) + "-" + context->job_name);
        }
        // Marks this thread while the job runs, so is_own_thread() can tell when a job tries to
        // stop its own executor.
        t_task_owner = this;
        context->owner->run_job(std::move(context->job), context->cancelled.load());
        t_task_owner = nullptr;
        const std::uint64_t finished_id = context->job_id;
        context.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back(finished_id);
        cv_.notify_all();
    });
    cv_.notify_all();
    return true;
}

void ExecutorAsync::collect_finished_locked() {
    while (!finished_.empty()) {
        const std::uint64_t id = finished_.front();
        finished_.pop_front();
        auto it = tasks_.find(id);
        if (it == tasks_.end())
            throw std::future_error(std::future_errc::no_state);
        // A short wait even under mutex_: the task reports its id in its last locked step, so only
        // its return is left.
        it->second.wait();
        tasks_.erase(it);
        --launched_;
    }
}

} // namespace ombi::concurrent::impl
