#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "executor_base.h"

namespace ombi::concurrent::impl {

struct PoolJobContext {
    JobQueueImpl* owner;
    std::unique_ptr<Job> job;
    std::atomic<bool> cancelled{false};
};

// A fixed pool of worker threads. activate() starts the threads (each new one starts the
// next until the target count runs), start()/stop() open and close the intake,
// deactivate() ends the threads and joins them; it can be activated again. A thread that
// ended (deactivated, or surplus after a lowered parallelism) is joined by the next
// controlling call, so a pool cycled any number of times keeps no more threads, stacks or
// mappings than one activation needs.
class ExecutorPool : public virtual ExecutorBase {
public:
    explicit ExecutorPool(JobQueueImpl& owner);
    // Joins every thread it started; the owner deactivates the pool first.
    ~ExecutorPool() override;

    void activate() override;
    void start() override;
    void wait_until_done(bool cancel_waiting) override;
    void stop() override;
    void deactivate() override;
    void enqueue(std::unique_ptr<Job> job) override;
    std::uint64_t waiting_count() override;
    std::uint64_t running_count() override;
    void set_max_parallel(std::uint64_t count) override;
    bool is_own_thread() override;

    // Threads currently in their loop.
    std::uint64_t thread_count();

private:
    void start_thread_locked();
    // Takes out of threads_ every thread that has left its loop, to be joined once the
    // mutex is released (none of them is the caller: it is still running).
    std::vector<std::thread> take_ended_locked();
    // Joins those threads with the mutex released; `lock` is held again on return.
    void join_ended(std::unique_lock<std::mutex>& lock);
    void worker();
    void run_context(std::unique_lock<std::mutex>& lock);

    std::atomic<bool> started_{false};
    std::deque<std::unique_ptr<PoolJobContext>> waiting_;
    std::atomic<std::uint64_t> busy_{0};
    std::uint64_t configured_ = 1;
    std::uint64_t target_ = 0;
    std::uint64_t current_ = 0;
    std::uint64_t alive_ = 0;         // threads that have named themselves and entered their loop
    std::condition_variable cv_;      // thread counts and "all done", for the controlling calls
    std::condition_variable work_cv_; // workers wait here for work or a change of thread target
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_; // threads of threads_ that have left their loop
    std::uint64_t next_thread_number_ = 0;
};

} // namespace ombi::concurrent::impl
