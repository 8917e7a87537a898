#pragma once

#include <string>

#include "devio/runtime/executor.h"
#include "ombi/platform/clock.h"

namespace devio {

// A named first-in first-out queue of jobs with up to max_threads workers, started
// only while queued work outnumbers idle workers and never retired before stop.
// One thread makes a serial work thread; more make a pool.
//
// Mode 1 (nonblocking) reports jobs that hold the worker for a millisecond or more;
// every other value is blocking.
//
// Copies of the executor share the queue; only this object stops it, at the latest
// when it is destroyed. A stopped queue fails every job with
// executor_error(job_queue_stopped).
class job_queue : public executor {
public:
    enum mode : int { blocking = 0, nonblocking = 1 };

    // `clock` measures how long jobs take (for the nonblocking mode's reports); it must
    // outlive the queue.
    job_queue(std::string name, int mode, int max_threads,
              ombi::platform::clock& clock = ombi::platform::real_clock());
    job_queue(const job_queue&) = delete;
    job_queue& operator=(const job_queue&) = delete;
    ~job_queue() override;

    // Joins the workers (except the calling one, when a job stops its own queue) and
    // fails the jobs still queued.
    void stop();
    // Exchanges the queues behind two wrappers; used to replace a live queue with a
    // fresh one and then destroy the old wrapper.
    void swap(job_queue& other);
};

// The process-wide pool "devio threadpool": blocking, at most 100 threads. Made on
// first use and stopped at process exit.
job_queue& default_thread_pool();

} // namespace devio
