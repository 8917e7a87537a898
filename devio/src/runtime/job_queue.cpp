/*
 * Runs submitted jobs on worker threads that are started on demand. A job_queue wrapper creates a
 * shared implementation; run_job appends to its list, and each thread_proc loop takes jobs from
 * the front and passes them to run_one. One mutex guards the job list, the worker list, the idle
 * count and the stopped flag, and it is released while a job runs. Stopping is final: jobs that no
 * worker took are failed, and so are later submissions.
 */
#include "devio/runtime/job_queue.h"

#include <pthread.h>

#include <chrono>

#include "devio/runtime/executor_error.h"
#include "job_queue_impl.h"
#include "runtime_log.h"

namespace devio {
namespace {

// Linux keeps 15 characters of a thread's name; the full name stays in the queue and
// in every log line about it.
void name_current_thread(const std::string& name) {
    // pthread_setname_np refuses a longer name instead of shortening it, so the cut must come
    // first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const void* ptr(const void* p) {
    return p;
}

} // namespace

job_queue_impl::job_queue_impl(std::string name, int mode, int max_threads,
                               ombi::platform::clock& clock)
    : name_(std::move(name)), mode_(mode), max_threads_(max_threads), clock_(clock) {
    DEVIO_RT_LOG(4, "devio::job_queue_impl::job_queue_impl", "job queue (%s) %p constructor",
                 name_.c_str(), ptr(this));
}

job_queue_impl::~job_queue_impl() {
    DEVIO_RT_LOG(4, "devio::job_queue_impl::~job_queue_impl", "job queue (%s) %p destructor",
                 name_.c_str(), ptr(this));
    // Jobs still listed are dropped unrun; a worker only outlives stop when it stopped
    // its own queue, and it was detached then.
    for (auto& t : threads_)
        if (t.joinable())
            t.detach();
}

void job_queue_impl::run_job(job j) {
    DEVIO_RT_LOG(4, "devio::job_queue_impl::run_job", "job queue (%s) %p adding job (%s)",
                 name_.c_str(), ptr(this), j.label().c_str());
    // Carries the verdict out of the locked block, so that the job is failed with mutex_ released.
    bool refused = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        refused = stopped_;
        if (!refused) {
            jobs_.push_back(std::move(j));
            // A worker is added only when the idle ones cannot cover the list and the limit allows
            // it. With idle_ at 1 and one job listed nothing starts; a second job arriving before
            // the first is taken gives 1 < 2 and starts one. A limit of zero or less counts as 0,
            // so jobs then wait until stop fails them.
            if (static_cast<std::size_t>(idle_) < jobs_.size() &&
                threads_.size() < static_cast<std::size_t>(max_threads_ > 0 ? max_threads_ : 0)) {
                DEVIO_RT_LOG(4, "devio::job_queue_impl::run_job",
                             "job queue (%s) %p creating thread", name_.c_str(), ptr(this));
                // A failure to start the thread propagates; the job stays queued for the
                // existing workers or for stop.
                threads_.emplace_back(&job_queue_impl::thread_proc, shared_from_this());
            }
        }
    }
    if (refused) {
        // j was moved from only on the accepted path, so it is still whole here.
        j.fail(std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)));
        return;
    }
    wake_.notify_one();
}

// An exception from the job passes through to thread_proc and skips the timing and finish lines.
void job_queue_impl::run_one(job& j) {
    const std::string& label = j.label();
    DEVIO_RT_LOG(4, "devio::job_queue_impl::thread_proc", "job queue (%s) %p starting job (%s)",
                 name_.c_str(), ptr(this), label.c_str());
    const auto start = clock_.now();
    j();
    const auto elapsed = clock_.now() - start;
    if (mode_ == job_queue::nonblocking) {
        // Rounded down to whole microseconds: 999,999 ns gives 999 and misses the level 1 line,
        // 1,000,000 ns gives 1000 and reaches it.
        const long long us =
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
        if (us >= 1000)
            DEVIO_RT_LOG(
                1, "devio::job_queue_impl::thread_proc",
                "nonblocking job queue (%s) %p took %d microseconds to finish job (%s) (job_delay)",
                name_.c_str(), ptr(this), static_cast<int>(us), label.c_str());
        DEVIO_RT_LOG(
            2, "devio::job_queue_impl::thread_proc",
            "nonblocking job queue (%s) %p took %d microseconds to finish job (%s) (job_delay)",
            name_.c_str(), ptr(this), static_cast<int>(us), label.c_str());
    }
    DEVIO_RT_LOG(4, "devio::job_queue_impl::thread_proc", "job queue (%s) %p finished job (%s)",
                 name_.c_str(), ptr(this), label.c_str());
}

// Takes self by value, so the queue outlives its wrapper for as long as this thread runs. Each
// pass either takes a job or waits; after a wait the loop goes round again to take one, and
// another worker may get there first.
void job_queue_impl::thread_proc(std::shared_ptr<job_queue_impl> self) {
    DEVIO_RT_LOG(4, "devio::job_queue_impl::thread_proc", "job queue (%s) %p thread enter",
                 self->name_.c_str(), ptr(self.get()));
    name_current_thread(self->name_);
    for (;;) {
        job current;
        bool holding = false;
        {
            std::unique_lock<std::mutex> lock(self->mutex_);
            if (!self->jobs_.empty()) {
                current = std::move(self->jobs_.front());
                self->jobs_.pop_front();
                holding = true;
            } else {
                ++self->idle_;
                // The predicate is tested before sleeping, so a notify sent earlier is not lost.
                // idle_ changes only under the lock, which gives run_job an exact count.
                self->wake_.wait(lock, [&] { return self->stopped_ || !self->jobs_.empty(); });
                --self->idle_;
            }
            // No job taken above is lost here: stop sets the flag and empties the list under one
            // lock, and run_job adds nothing afterwards, so a worker that found a job sees
            // stopped_ false.
            if (self->stopped_)
                break;
        }
        if (!holding || !current.has_work())
            continue;
        // An exception leaving the thread function would end the process, so it is logged and the
        // worker carries on.
        try {
            self->run_one(current);
            current = job();
        } catch (...) {
            // run_one threw, so the job (and its label) is still here.
            DEVIO_RT_LOG(0, "devio::job_queue_impl::thread_proc",
                         "job queue (%s) %p exception in job (%s)", self->name_.c_str(),
                         ptr(self.get()), current.label().c_str());
        }
    }
    DEVIO_RT_LOG(4, "devio::job_queue_impl::thread_proc", "job queue (%s) %p thread exit",
                 self->name_.c_str(), ptr(self.get()));
}

// The first caller does the work; a later or concurrent one returns at once, perhaps while workers
// are still finishing.
void job_queue_impl::stop() {
    DEVIO_RT_LOG(4, "devio::job_queue_impl::stop", "job queue (%s) %p stop enter", name_.c_str(),
                 ptr(this));
    std::vector<ombi::platform::reusable_thread> workers;
    std::deque<job> left;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_) {
            lock.unlock();
            DEVIO_RT_LOG(4, "devio::job_queue_impl::stop",
                         "job queue (%s) %p stop exit (already stopped)", name_.c_str(), ptr(this));
            return;
        }
        stopped_ = true;
        // Both lists are taken out so that joining happens without the lock. A worker needs mutex_
        // to see stopped_ and leave, so joining under it would deadlock.
        workers.swap(threads_);
        left.swap(jobs_);
    }
    wake_.notify_all();
    const auto me = std::this_thread::get_id();
    for (auto& t : workers) {
        // A job may stop its own queue, and a thread cannot join itself. That worker is detached
        // and leaves its loop after the current job, with its shared reference keeping the queue
        // alive.
        if (t.get_id() == me)
            t.detach();
        else if (t.joinable())
            t.join();
    }
    for (auto& j : left)
        j.fail(std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)));
    DEVIO_RT_LOG(4, "devio::job_queue_impl::stop", "job queue (%s) %p stop exit", name_.c_str(),
                 ptr(this));
}

// Counts busy and idle workers alike, and gives 0 after stop has emptied the list.
std::size_t job_queue_impl::thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

int job_queue_impl::idle_workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
}

std::size_t job_queue_impl::queued_jobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

bool job_queue_impl::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

job_queue::job_queue(std::string name, int mode, int max_threads, ombi::platform::clock& clock)
    : executor(std::make_shared<job_queue_impl>(std::move(name), mode, max_threads, clock)) {
    DEVIO_RT_LOG(4, "devio::job_queue::job_queue", "job queue wrapper %p.%p constructor", ptr(this),
                 ptr(get_impl().get()));
}

job_queue::~job_queue() {
    DEVIO_RT_LOG(4, "devio::job_queue::~job_queue", "job queue wrapper %p.%p destructor enter",
                 ptr(this), ptr(get_impl().get()));
    if (auto impl = std::static_pointer_cast<job_queue_impl>(get_impl()))
        impl->stop();
    DEVIO_RT_LOG(4, "devio::job_queue::~job_queue", "job queue wrapper %p.%p destructor exit",
                 ptr(this), ptr(get_impl().get()));
}

void job_queue::stop() {
    std::shared_ptr<job_queue_impl> impl = std::static_pointer_cast<job_queue_impl>(get_impl());
    DEVIO_RT_LOG(4, "devio::job_queue::stop", "job queue wrapper %p.%p stop enter", ptr(this),
                 ptr(impl.get()));
    if (impl)
        impl->stop();
    DEVIO_RT_LOG(4, "devio::job_queue::stop", "job queue wrapper %p.%p stop exit", ptr(this),
                 ptr(impl.get()));
}

// Workers hold the implementation and not the wrapper, so a swap does not disturb running jobs.
void job_queue::swap(job_queue& other) {
    DEVIO_RT_LOG(4, "devio::job_queue::swap", "job queue wrapper %p.%p swap before", ptr(this),
                 ptr(get_impl().get()));
    swap_impl(other);
    DEVIO_RT_LOG(4, "devio::job_queue::swap", "job queue wrapper %p.%p swap after", ptr(this),
                 ptr(get_impl().get()));
}

// Built on the first call; workers appear as jobs need them, up to 100. At normal process exit its
// destructor stops the pool.
job_queue& default_thread_pool() {
    static job_queue pool("devio threadpool", job_queue::blocking, 100);
    return pool;
}

} // namespace devio
