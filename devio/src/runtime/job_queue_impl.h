#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/executor.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/reusable_thread.h"

namespace devio {

// The queue behind a job_queue: a FIFO list of jobs and up to max_threads workers,
// each of which holds a shared reference to the queue for its whole life.
class job_queue_impl : public IExecutor, public std::enable_shared_from_this<job_queue_impl> {
public:
    job_queue_impl(std::string name, int mode, int max_threads,
                   ombi::platform::clock& clock = ombi::platform::real_clock());
    ~job_queue_impl() override;

    void run_job(job j) override;
    void stop();

    const std::string& name() const { return name_; }
    int mode() const { return mode_; }
    int max_threads() const { return max_threads_; }
    std::size_t thread_count() const;
    int idle_workers() const;
    std::size_t queued_jobs() const;
    bool stopped() const;

private:
    static void thread_proc(std::shared_ptr<job_queue_impl> self);
    void run_one(job& j);

    const std::string name_;
    std::vector<ombi::platform::reusable_thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::deque<job> jobs_;
    const int mode_;
    const int max_threads_;
    ombi::platform::clock& clock_;
    int idle_ = 0;
};

} // namespace devio
