#include "ombi/platform/kit/scheduler.h"

#include <algorithm>

namespace ombi::platform::kit {

run_loop_scheduler::run_loop_scheduler(std::string name, platform::clock& clock)
    : name_(std::move(name)), clock_(clock) {}

run_loop_scheduler::~run_loop_scheduler() {
    stop();
}

bool run_loop_scheduler::schedule(run_loop& loop, run_loop::job::ptr j,
                                  std::chrono::nanoseconds interval) {
    if (interval.count() < 0)
        OMBI_KIT_THROW(ERROR_INVALID_PARAMETER, "run_loop_scheduler::schedule: negative interval");
    if (!j)
        OMBI_KIT_THROW(ERROR_INVALID_PARAMETER, "run_loop_scheduler::schedule: null job");
    // A very long interval would overflow the clock and wrap into the past, running the job
    // at once; it means "not in this process's lifetime" instead.
    const auto due = clock_.deadline_after(interval);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return false;
        heap_.push_back(entry{due, next_sequence_++, &loop, std::move(j)});
        std::push_heap(heap_.begin(), heap_.end(), later{});
        // The timer thread starts with the first job, so an unused scheduler costs no thread.
        if (!thread_.joinable())
            thread_ = std::thread(&run_loop_scheduler::timer_main, this);
    }
    wake_.notify_one();
    return true;
}

bool run_loop_scheduler::cancel(const std::string& job_id) {
    run_loop::job::ptr dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(heap_.begin(), heap_.end(),
                           [&](const entry& e) { return e.job->id() == job_id; });
    if (it == heap_.end())
        return false;
    dropped = std::move(it->job);
    dropped->cancel();
    heap_.erase(it);
    std::make_heap(heap_.begin(), heap_.end(), later{});
    return true;
}

void run_loop_scheduler::stop() {
    std::vector<entry> dropped;
    std::thread timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        for (auto& e : heap_)
            e.job->cancel();
        dropped.swap(heap_);
        timer = std::move(thread_);
    }
    wake_.notify_all();
    if (timer.joinable())
        timer.join();
}

std::size_t run_loop_scheduler::scheduled_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heap_.size();
}

void run_loop_scheduler::timer_main() {
    set_current_thread_name(name_);
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<entry> due;
    while (!stopped_) {
        if (heap_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto now = clock_.now();
        if (now < heap_.front().due) {
            // Only a new first job (earlier, or the first one cancelled) or stop() cuts the
            // wait short; a job scheduled behind the first one leaves it as it is.
            const std::uint64_t first = heap_.front().sequence;
            clock_.wait_until(lock, wake_, heap_.front().due, [&] {
                return stopped_ || heap_.empty() || heap_.front().sequence != first;
            });
            continue;
        }
        while (!heap_.empty() && heap_.front().due <= now) {
            std::pop_heap(heap_.begin(), heap_.end(), later{});
            due.push_back(std::move(heap_.back()));
            heap_.pop_back();
        }
        // Hand over outside the lock: a loop's enqueue takes its own lock, and a job may
        // schedule again.
        lock.unlock();
        for (auto& e : due)
            e.loop->enqueue_job(std::move(e.job));
        due.clear();
        lock.lock();
    }
}

} // namespace ombi::platform::kit
