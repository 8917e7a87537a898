#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/run_loop.h"
#include "ombi/util/non_copyable.h"
#include "ombi/util/shared_object.h"

namespace ombi::platform::kit {
class job_queue;
class run_loop_scheduler;
} // namespace ombi::platform::kit

namespace ombi::util {

// One posted function, as a job of the kit's run loop.
class dp_queue_job : public ::ombi::platform::kit::run_loop::job {
public:
    explicit dp_queue_job(std::function<void()> function);

    // Runs the function unless the loop is stopping or the job was cancelled. Whatever it
    // throws is logged on channel "global" and swallowed, so the worker goes on.
    void execute(const std::atomic<bool>& done) override;

private:
    std::function<void()> function_;
};

// A named background queue: a pool of workers (the larger of 8 and the processor count)
// taking jobs first in, first out, and a scheduler for delayed jobs. Jobs start in
// posting order but may overlap; a user that needs one-at-a-time execution must provide
// it itself.
class dp_queue : public shared_object<dp_queue> {
public:
    // Builds the queue and starts its workers. Delays are measured on `clock`, which must
    // outlive the queue.
    explicit dp_queue(const std::string& name,
                      ::ombi::platform::clock& clock = ::ombi::platform::real_clock());
    // Stops the scheduler (jobs still scheduled are dropped) and the workers (waiting jobs
    // are cancelled and never run; a running job finishes).
    ~dp_queue() override;

    // Appends the function without waiting. May be called from any thread, including a job.
    void post(std::function<void()> function);

    // Appends the function once `delay_us` microseconds have passed. A negative delay
    // throws platform::kit::kit_exception with code ERROR_INVALID_PARAMETER (87) and
    // schedules nothing.
    void post_after(std::int64_t delay_us, std::function<void()> function);

    const std::string& name() const noexcept { return name_; }
    std::size_t worker_count() const noexcept;

    // The worker count a queue gets: the larger of 8 and the processor count.
    static std::size_t default_worker_count();

private:
    std::string name_;
    std::unique_ptr<::ombi::platform::kit::job_queue> queue_;
    std::unique_ptr<::ombi::platform::kit::run_loop_scheduler> scheduler_;
};

} // namespace ombi::util
