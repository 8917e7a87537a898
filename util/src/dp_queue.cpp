#include "ombi/util/dp_queue.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "ombi/platform/kit/job_queue.h"
#include "ombi/platform/kit/scheduler.h"
#include "ombi/util/logging.h"

namespace ombi::util {

dp_queue_job::dp_queue_job(std::function<void()> function) : function_(std::move(function)) {}

void dp_queue_job::execute(const std::atomic<bool>& done) {
    if (done.load() || is_cancelled())
        return;
    try {
        function_(); // an empty function throws std::bad_function_call
    } catch (::ombi::platform::kit::kit_exception& e) {
        e.note_location(__FILE__, __func__, __LINE__);
        OMBI_LOG_ERROR("global", "%s\n", e.report().c_str());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("global", "%s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("global", "%s\n", "Caught unknown exception!");
    }
}

std::size_t dp_queue::default_worker_count() {
    return std::max<std::size_t>(8, std::thread::hardware_concurrency());
}

dp_queue::dp_queue(const std::string& name, ::ombi::platform::clock& clock) : name_(name) {
    ::ombi::platform::kit::job_queue::options opts;
    opts.name = name;
    opts.policy.max_pending_jobs = 0;
    opts.worker_count = default_worker_count();
    opts.priority = 0;
    opts.affinity = 0;
    opts.start = true;
    opts.clock = clock;
    queue_ = std::make_unique<::ombi::platform::kit::job_queue>(std::move(opts));
    scheduler_ =
        std::make_unique<::ombi::platform::kit::run_loop_scheduler>("RunLoopScheduler", clock);
}

namespace {

void shut_down(::ombi::platform::kit::run_loop_scheduler& scheduler,
               ::ombi::platform::kit::job_queue& queue) {
    // Scheduler first, so that nothing is handed to the job queue once it stops.
    scheduler.stop();
    queue.stop(true);
}

} // namespace

dp_queue::~dp_queue() {
    if (!queue_->is_own_worker()) {
        shut_down(*scheduler_, *queue_);
        return;
    }
    // The last reference went away inside one of our own jobs. A worker cannot join
    // itself, so another thread stops and frees the queue once this job has returned.
    std::thread([queue = std::move(queue_), scheduler = std::move(scheduler_)] {
        shut_down(*scheduler, *queue);
    }).detach();
}

std::size_t dp_queue::worker_count() const noexcept {
    return queue_->worker_count();
}

void dp_queue::post(std::function<void()> function) {
    queue_->enqueue_job(std::make_shared<dp_queue_job>(std::move(function)));
}

void dp_queue::post_after(std::int64_t delay_us, std::function<void()> function) {
    // Microseconds to nanoseconds; a delay too large to convert is as invalid as a
    // negative one (it would wrap to a negative interval).
    constexpr std::int64_t max_us = std::numeric_limits<std::int64_t>::max() / 1000;
    if (delay_us < 0 || delay_us > max_us)
        OMBI_KIT_THROW(::ombi::platform::kit::ERROR_INVALID_PARAMETER,
                       "dp_queue::post_after: invalid delay " + std::to_string(delay_us) + " us");
    scheduler_->schedule(*queue_, std::make_shared<dp_queue_job>(std::move(function)),
                         std::chrono::nanoseconds(delay_us * 1000));
}

} // namespace ombi::util
