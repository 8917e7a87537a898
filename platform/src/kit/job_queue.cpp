#include "ombi/platform/kit/job_queue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace ombi::platform::kit {
namespace {

void apply_affinity(std::uint64_t mask) {
    if (mask == 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < 64; ++cpu)
        if (mask & (std::uint64_t{1} << cpu))
            CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set); // best effort
}

// Positive priorities ask for more processor time, negative ones for less; Linux maps this
// to the thread's nice value, and raising it needs privileges, so failures are ignored.
void apply_priority(int priority) {
    if (priority == 0)
        return;
    int nice_value = std::clamp(-priority, -20, 19);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice_value);
}

// Spinning pays only where another thread (the one that posts the next job) can run beside
// the spinner: not at all on one processor, and with no more spinners in the process than
// the processors it may run on, whatever the number of queues.
std::size_t spinner_limit() {
    static const std::size_t limit = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return std::size_t{0};
        const auto cpus = static_cast<std::size_t>(CPU_COUNT(&set));
        return cpus > 1 ? cpus : std::size_t{0};
    }();
    return limit;
}

std::atomic<std::size_t> spinners_in_process{0};

// Takes one of the process's spinning places; false when they are all taken.
bool take_spinner_place() {
    std::size_t now = spinners_in_process.load(std::memory_order_relaxed);
    while (now < spinner_limit())
        if (spinners_in_process.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
            return true;
    return false;
}

void give_back_spinner_place() {
    spinners_in_process.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace

job_queue::job_queue(options opts) : opts_(std::move(opts)) {
    if (opts_.worker_count == 0)
        opts_.worker_count = 1;
    waiters_.reserve(opts_.worker_count);
    for (std::size_t i = 0; i < opts_.worker_count; ++i)
        waiters_.push_back(std::make_unique<idle_waiter>());
    idle_stack_.reserve(opts_.worker_count);
    if (opts_.start)
        start();
}

job_queue::~job_queue() {
    stop(true);
}

void job_queue::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_)
        return;
    started_ = true;
    done_.store(false);
    accepting_ = true;
    workers_.reserve(opts_.worker_count);
    add_workers_for_pending();
}

// Workers are started as the jobs come, up to the pool's size: a queue that is mostly idle
// (the program's own pools, sized for its busiest moment) keeps no threads it never needed,
// and a program starting up does not pay for them all before its first job.
void job_queue::add_workers_for_pending() {
    while (started_ && workers_.size() < opts_.worker_count &&
           pending_.size() > idle_stack_.size() + starting_workers_) {
        try {
            workers_.emplace_back(&job_queue::worker_main, this, workers_.size());
        } catch (const std::system_error&) {
            // No thread to be had now: the workers there are take the job, or the next
            // enqueue tries again.
            return;
        }
        ++starting_workers_;
    }
}

void job_queue::stop(bool cancel_pending) {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : workers_)
            if (w.get_id() == std::this_thread::get_id())
                throw std::system_error(
                    std::make_error_code(std::errc::resource_deadlock_would_occur),
                    "job_queue::stop called from its own worker");
        accepting_ = false;
        if (cancel_pending) {
            for (auto& j : pending_)
                j->cancel();
            pending_.clear();
        }
        if (!started_)
            return;
        started_ = false;
        done_.store(true);
        workers.swap(workers_);
        for (auto& w : waiters_)
            w->wake.notify_all();
    }
    for (auto& w : workers)
        w.join();
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.notify_all();
}

// A worker that has just gone idle is woken before one that has waited long: its processor
// is the likeliest to be awake still, with its caches warm, so the job starts sooner than on
// a worker whose processor has gone to sleep. (A shared condition variable wakes the worker
// that has waited longest.)
std::size_t job_queue::pick_idle_locked(std::size_t count, idle_waiter** picked) {
    std::size_t n = 0;
    for (std::size_t taken = 0; taken < count && !idle_stack_.empty(); ++taken) {
        idle_waiter* w = idle_stack_.back();
        idle_stack_.pop_back();
        w->woken.store(true, std::memory_order_release);
        // A spinning worker sees the flag itself: waking it would cost what spinning saves.
        if (!w->spinning)
            picked[n++] = w;
    }
    return n;
}

bool job_queue::enqueue_job(job::ptr j) {
    if (!j)
        return false;
    idle_waiter* woken = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_)
            return false;
        if (opts_.policy.max_pending_jobs != 0 && pending_.size() >= opts_.policy.max_pending_jobs)
            return false;
        pending_.push_back(std::move(j));
        add_workers_for_pending();
        if (pick_idle_locked(1, &woken) == 0)
            return true; // none idle, or a spinning one takes it
    }
    woken->wake.notify_one();
    return true;
}

std::size_t job_queue::enqueue_jobs(const job::ptr* jobs, std::size_t count) {
    std::size_t taken = 0;
    std::vector<idle_waiter*> woken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_)
            return 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!jobs[i])
                continue;
            if (opts_.policy.max_pending_jobs != 0 &&
                pending_.size() >= opts_.policy.max_pending_jobs)
                break;
            pending_.push_back(jobs[i]);
            ++taken;
        }
        add_workers_for_pending();
        woken.resize(std::min(taken, idle_stack_.size()));
        woken.resize(pick_idle_locked(woken.size(), woken.data()));
    }
    for (idle_waiter* w : woken)
        w->wake.notify_one();
    return taken;
}

bool job_queue::cancel_job(const std::string& id) {
    job::ptr found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const job::ptr& j) { return j->id() == id; });
        if (it == pending_.end())
            return false;
        found = std::move(*it);
        pending_.erase(it);
        found->cancel();
        if (pending_.empty() && running_ == 0)
            idle_.notify_all();
    }
    return true; // `found` is released outside the lock
}

void job_queue::cancel_all_jobs() {
    std::deque<job::ptr> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& j : pending_)
            j->cancel();
        dropped.swap(pending_);
        if (running_ == 0)
            idle_.notify_all();
    }
}

std::size_t job_queue::pending_job_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

bool job_queue::is_running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

std::size_t job_queue::idle_worker_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_stack_.size();
}

std::size_t job_queue::spinning_worker_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spinning_;
}

std::size_t job_queue::running_job_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool job_queue::is_own_worker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& w : workers_)
        if (w.get_id() == std::this_thread::get_id())
            return true;
    return false;
}

bool job_queue::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return opts_.clock.get().wait_for(lock, idle_, timeout,
                                      [&] { return pending_.empty() && running_ == 0; });
}

// One spinner per queue is enough for jobs that come one after another (a request and its
// reply); jobs that come in bursts find the running workers, or wake sleeping ones.
bool job_queue::may_spin_locked() const {
    return opts_.spin.count() > 0 && spinning_ == 0 && !done_.load();
}

// The spinner gives its processor away at every turn. Where threads outnumber processors
// the thread that is to post the next job (or the one it wakes) may be waiting for this very
// processor, and a spinner that kept it would delay the job it waits for; on a processor
// with nothing else to run the call returns at once. (A pause-instruction loop measured
// slower on a loaded machine: it holds the processor for the whole spin.)
bool job_queue::spin_for_wake(const idle_waiter& me) const {
    platform::clock& real = platform::real_clock();
    const auto until = real.now() + opts_.spin;
    for (;;) {
        if (me.woken.load(std::memory_order_acquire) || done_.load(std::memory_order_relaxed))
            return true;
        if (real.now() >= until)
            return false;
        sched_yield();
    }
}

void job_queue::worker_main(std::size_t index) {
    set_current_thread_name(opts_.name + "-" + std::to_string(index));
    apply_affinity(opts_.affinity);
    apply_priority(opts_.priority);

    idle_waiter& me = *waiters_[index];
    std::unique_lock<std::mutex> lock(mutex_);
    --starting_workers_;
    for (;;) {
        if (!done_.load() && pending_.empty()) {
            me.woken.store(false, std::memory_order_relaxed);
            idle_stack_.push_back(&me);
            if (may_spin_locked() && take_spinner_place()) {
                me.spinning = true;
                ++spinning_;
                lock.unlock();
                spin_for_wake(me);
                give_back_spinner_place();
                lock.lock();
                me.spinning = false;
                --spinning_;
            }
            me.wake.wait(lock, [&] { return done_.load() || me.woken.load(); });
            if (!me.woken.load()) // stopping: still on the stack
                idle_stack_.erase(std::find(idle_stack_.begin(), idle_stack_.end(), &me));
            // Another worker may have taken the job meanwhile.
            if (!done_.load() && pending_.empty())
                continue;
        }
        if (done_.load())
            break;
        job::ptr j = std::move(pending_.front());
        pending_.pop_front();
        if (!j->is_cancelled()) {
            ++running_;
            lock.unlock();
            try {
                j->execute(done_);
            } catch (...) {
                // A job reports its own failures; one that throws must not end the worker.
            }
            j.reset();
            lock.lock();
            --running_;
        } else {
            lock.unlock();
            j.reset();
            lock.lock();
        }
        if (running_ == 0 && pending_.empty())
            idle_.notify_all();
    }
}

} // namespace ombi::platform::kit
