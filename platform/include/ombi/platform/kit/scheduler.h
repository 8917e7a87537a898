#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/run_loop.h"

namespace ombi::platform::kit {

// Hands jobs to a run loop once their interval has passed. Keeps the scheduled jobs in a
// time-ordered heap watched by one timer thread (named after the scheduler; the
// default name is "RunLoopScheduler"). Jobs due at the same moment are handed over in
// the order they were scheduled. Intervals are measured on `clock`, which must outlive the
// scheduler.
class run_loop_scheduler {
public:
    explicit run_loop_scheduler(std::string name = "RunLoopScheduler",
                                platform::clock& clock = platform::real_clock());
    // Stops the timer and drops every job still scheduled.
    ~run_loop_scheduler();
    run_loop_scheduler(const run_loop_scheduler&) = delete;
    run_loop_scheduler& operator=(const run_loop_scheduler&) = delete;

    // Enqueues `j` on `loop` after `interval`. `loop` must outlive the scheduler or its
    // stop(). A negative interval throws kit_exception(ERROR_INVALID_PARAMETER) and
    // schedules nothing; so does a null job. After stop() nothing is scheduled (false).
    bool schedule(run_loop& loop, run_loop::job::ptr j, std::chrono::nanoseconds interval);
    // Drops a job that has not been handed over yet; returns whether it was found.
    bool cancel(const std::string& job_id);
    // Stops the timer thread and drops every scheduled job. Idempotent.
    void stop();

    std::size_t scheduled_count() const;
    const std::string& name() const noexcept { return name_; }

private:
    struct entry {
        platform::clock::time_point due;
        std::uint64_t sequence;
        run_loop* loop;
        run_loop::job::ptr job;
    };
    struct later {
        bool operator()(const entry& a, const entry& b) const {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    void timer_main();

    std::string name_;
    platform::clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<entry> heap_;
    std::uint64_t next_sequence_ = 0;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace ombi::platform::kit
