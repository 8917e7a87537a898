#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>

#include "executor_base.h"

namespace ombi::concurrent::impl {

struct AsyncJobContext {
    JobQueueImpl* owner;
    std::unique_ptr<Job> job;
    std::uint64_t job_id;
    std::string job_name;
    std::atomic<bool> cancelled{false};
};

// Starts one asynchronous task (a thread of its own) per job, at most a set number at
// once, from a dispatcher thread that lives between start() and stop().
class ExecutorAsync : public virtual ExecutorBase {
public:
    explicit ExecutorAsync(JobQueueImpl& owner);
    ~ExecutorAsync() override;

    void activate() override;
    void start() override;
    void wait_until_done(bool cancel_waiting) override;
    // Ends the dispatcher after every launched task has finished; jobs not yet launched
    // stay waiting.
    void stop() override;
    void deactivate() override;
    void enqueue(std::unique_ptr<Job> job) override;
    std::uint64_t waiting_count() override;
    std::uint64_t running_count() override;
    void set_max_parallel(std::uint64_t count) override;
    bool is_own_thread() override;

private:
    void dispatcher();
    bool launch_one_locked();
    void collect_finished_locked();

    bool running_ = false;
    bool started_ = false;
    std::deque<std::unique_ptr<AsyncJobContext>> waiting_;
    std::atomic<std::uint64_t> launched_{0};
    std::uint64_t max_parallel_ = 1;
    std::unordered_map<std::uint64_t, std::future<void>> tasks_;
    std::deque<std::uint64_t> finished_;
    std::condition_variable cv_;
    std::thread dispatcher_;
};

} // namespace ombi::concurrent::impl
