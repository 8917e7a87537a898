#include "executor_pool.h"

#include <algorithm>
#include <system_error>

#include "job_queue_impl.h"
#include "ombi/platform/kit/run_loop.h"

namespace ombi::concurrent::impl {

ExecutorPool::ExecutorPool(JobQueueImpl& owner) : ExecutorBase(owner) {}

ExecutorPool::~ExecutorPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = false;
        // Should the owner not have deactivated the pool, end the threads here.
        target_ = 0;
        work_cv_.notify_all();
        threads.swap(threads_);
    }
    // Destroyed from one of its own threads, join() fails with the resource-deadlock
    // error (which ends the process: the owner's shut-down refuses that case first).
    for (auto& t : threads)
        t.join();
}

void ExecutorPool::start_thread_locked() {
    if (current_ >= target_)
        return;
    ++current_;
    cv_.notify_all();
    try {
        threads_.emplace_back(&ExecutorPool::worker, this);
    } catch (...) {
        --current_;
        cv_.notify_all();
        throw;
    }
}

std::vector<std::thread> ExecutorPool::take_ended_locked() {
    std::vector<std::thread> ended;
    if (ended_.empty())
        return ended;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (std::find(ended_.begin(), ended_.end(), it->get_id()) != ended_.end()) {
            ended.push_back(std::move(*it));
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    ended_.clear();
    return ended;
}

void ExecutorPool::join_ended(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> ended = take_ended_locked();
    if (ended.empty())
        return;
    lock.unlock();
    // Each of them has left its loop under the mutex and touches nothing of the pool now.
    for (auto& t : ended)
        t.join();
    lock.lock();
}

void ExecutorPool::activate() {
    std::unique_lock<std::mutex> lock(mutex_);
    join_ended(lock);
    target_ = configured_;
    // All at once rather than each worker starting the next: the caller waits below for the
    // last one to run, which in a chain takes one wake-up per thread (the program's start
    // activates several pools of ten on its main thread).
    while (current_ < target_) {
        try {
            start_thread_locked();
        } catch (const std::system_error&) {
            if (current_ == 0)
                throw;
            // No more threads to be had: settle for the ones that run.
            target_ = current_;
            work_cv_.notify_all();
        }
    }
    // Wait until every thread has named itself, so a name given afterwards never reaches
    // a thread of this activation.
    cv_.wait(lock, [&] { return alive_ >= target_; });
}

void ExecutorPool::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    work_cv_.notify_all();
}

void ExecutorPool::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    cv_.notify_all();
}

void ExecutorPool::deactivate() {
    if (is_own_thread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "ExecutorPool deactivated from its own thread");
    std::unique_lock<std::mutex> lock(mutex_);
    target_ = 0;
    started_ = false;
    work_cv_.notify_all();
    cv_.wait(lock, [&] { return current_ == 0; });
    // Every thread has left its loop: join them here, or each activation would add a pool's
    // worth of ended threads whose stacks stay mapped until the pool is destroyed.
    join_ended(lock);
}

void ExecutorPool::wait_until_done(bool cancel_waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancel_waiting)
        for (auto& context : waiting_)
            context->cancelled = true;
    if (current_ == 0) {
        // No worker to run them (never activated, or no parallelism): run them here.
        while (!waiting_.empty())
            run_context(lock);
        cv_.wait(lock, [&] { return busy_ == 0; });
        return;
    }
    const bool was_started = started_;
    started_ = true;
    work_cv_.notify_all();
    cv_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
    started_ = was_started;
    work_cv_.notify_all();
}

void ExecutorPool::enqueue(std::unique_ptr<Job> job) {
    auto context = std::make_unique<PoolJobContext>();
    context->owner = &owner_;
    context->job = std::move(job);
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(context));
    if (started_)
        work_cv_.notify_one(); // one sleeping worker is enough for one job
}

std::uint64_t ExecutorPool::waiting_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

std::uint64_t ExecutorPool::running_count() {
    return busy_.load();
}

void ExecutorPool::set_max_parallel(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    join_ended(lock); // those a lowering ended before
    configured_ = count;
    if (target_ != 0 || current_ != 0) {
        target_ = count;
        work_cv_.notify_all();
        start_thread_locked();
    }
}

bool ExecutorPool::is_own_thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(),
                       [&](const std::thread& t) { return t.get_id() == self; });
}

std::uint64_t ExecutorPool::thread_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

// Takes the first waiting context and runs it with the mutex released.
void ExecutorPool::run_context(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<PoolJobContext> context = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_;
    lock.unlock();
    context->owner->run_job(std::move(context->job), context->cancelled.load());
    lock.lock();
    --busy_;
    if (waiting_.empty() && busy_ == 0)
        cv_.notify_all();
    context.reset();
}

void ExecutorPool::worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (name_)
        ::ombi::platform::kit::set_current_thread_name(*name_ + "-" +
                                                       std::to_string(next_thread_number_++));
    ++alive_;
    cv_.notify_all();
    for (;;) {
        if (target_ < current_) {
            --current_;
            --alive_;
            ended_.push_back(std::this_thread::get_id());
            cv_.notify_all();
            work_cv_.notify_all();
            return;
        }
        if (current_ < target_) {
            try {
                start_thread_locked();
            } catch (const std::system_error&) {
                // No more threads to be had: settle for the ones that run.
                target_ = current_;
                cv_.notify_all();
                work_cv_.notify_all();
            }
        }
        // Sleep while the thread count is right and there is nothing to do. (A surplus
        // of threads must wake them too, or a lowered target would never be reached.)
        work_cv_.wait(lock, [&] {
            return !(target_ != 0 && current_ == target_ && (!started_ || waiting_.empty()));
        });
        if (started_ && !waiting_.empty())
            run_context(lock);
    }
}

} // namespace ombi::concurrent::impl
