#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/run_loop.h"

namespace ombi::platform::kit {

// A named queue of jobs run by a pool of up to `worker_count` worker threads. Jobs are taken
// first in, first out, so they start in the order they were enqueued; with more than one
// worker they may run at the same time. A worker is started when a job finds no idle one,
// until the pool is full; workers then stay until the queue stops. Worker threads are named
// "<name>-<n>" (n from 0).
//
// A worker that has just run out of jobs keeps looking for the next one for a short while
// (`spin`) before it sleeps: a job posted meanwhile starts at once, without the cost of
// waking a sleeping thread, which is most of a hand-over between threads. One worker per queue
// spins at a time, no more in the process than the processors it may run on (none on one), and a
// queue that sees no jobs uses no processor time.
class job_queue : public run_loop {
public:
    static constexpr std::chrono::microseconds DEFAULT_SPIN{50};

    struct options {
        std::string name;
        fifo_policy policy;
        std::size_t worker_count = 1; // at least 1
        int priority = 0;             // 0 = normal; other values are best effort
        std::uint64_t affinity = 0;   // 0 = no restriction; else a CPU bit mask
        bool start = true;            // start the workers in the constructor
        // What wait_idle() measures its time-out on; it must outlive the queue.
        std::reference_wrapper<platform::clock> clock = platform::real_clock();
        // How long a worker that went idle looks for the next job before it sleeps; zero
        // sleeps at once. Processor time, so always measured on the real clock.
        std::chrono::microseconds spin = DEFAULT_SPIN;
    };

    explicit job_queue(options opts);
    // Stops the queue: waiting jobs are cancelled and never run; running ones finish.
    ~job_queue() override;

    // Starts the queue (no-op when running), with workers for the jobs already waiting. A
    // stopped queue can be started again.
    void start();
    // Stops taking jobs, sets every running job's `done` flag, cancels the waiting jobs
    // when `cancel_pending` (else they stay for the next start), and joins the workers.
    // Must not be called from one of the queue's own workers.
    void stop(bool cancel_pending = true);

    bool enqueue_job(job::ptr j) override;
    // Appends `count` jobs at once, under one lock and with at most one wake-up per idle
    // worker. Null entries are skipped. Returns how many were taken (the loop refuses the
    // rest when it is stopped or its pending-job limit is reached).
    std::size_t enqueue_jobs(const job::ptr* jobs, std::size_t count);
    bool cancel_job(const std::string& id) override;
    void cancel_all_jobs() override;
    std::size_t pending_job_count() const override;
    bool is_running() const override;

    std::size_t running_job_count() const;
    // Workers waiting for a job (spinning ones included).
    std::size_t idle_worker_count() const;
    // Idle workers that still look for a job before they sleep.
    std::size_t spinning_worker_count() const;
    // True on one of this queue's worker threads.
    bool is_own_worker() const;
    // Waits until no job waits or runs; false when the timeout (on the queue's clock) passed
    // first.
    bool wait_idle(std::chrono::milliseconds timeout) const;

    const std::string& name() const noexcept { return opts_.name; }
    std::size_t worker_count() const noexcept { return opts_.worker_count; }

private:
    void worker_main(std::size_t index);
    // Under the lock: starts workers for the jobs no idle or starting worker will take.
    void add_workers_for_pending();

    // One per worker, for as long as the queue lives, so that a wake-up may be signalled
    // after the lock is released.
    struct idle_waiter {
        std::condition_variable wake;
        // Set under the lock; a spinning worker also reads it without.
        std::atomic<bool> woken{false};
        // Under the lock: the worker looks at `woken` itself, so it needs no signal.
        bool spinning = false;
    };
    // Whether a worker that goes idle now may spin (under the lock).
    bool may_spin_locked() const;
    // Outside the lock: true once the worker is woken or the queue stops, false when its
    // spin time is up first.
    bool spin_for_wake(const idle_waiter& me) const;
    // Marks up to `count` idle workers woken, the one that went idle last first; those that
    // sleep go into `picked` (room for `count`) and are signalled once the lock is released.
    // Returns how many went into `picked`.
    std::size_t pick_idle_locked(std::size_t count, idle_waiter** picked);

    options opts_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<idle_waiter>> waiters_;
    // Idle workers, the one that went idle last at the back.
    std::vector<idle_waiter*> idle_stack_;
    mutable std::condition_variable idle_;
    std::deque<job::ptr> pending_;
    std::size_t running_ = 0;
    std::size_t starting_workers_ = 0; // started, not yet looking for a job
    std::size_t spinning_ = 0;
    bool started_ = false;
    bool accepting_ = false;
    std::atomic<bool> done_{false};
    std::vector<std::thread> workers_;
};

} // namespace ombi::platform::kit
