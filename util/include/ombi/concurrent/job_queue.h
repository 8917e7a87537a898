#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ombi/concurrent/job.h"

namespace ombi::concurrent {

namespace impl {
class JobQueueImpl;
}

// A queue that runs jobs on the threads of its executor.
//
//   state      reached by
//   Inactive   construction with Inactive; deactivate() from any state
//   Activated  activate() from Inactive; stop() from Started; construction with Activated
//   Started    start() from Activated; construction with Started
//
// Activated accepts jobs without running them; Started accepts and runs them. Misuse
// throws ConcurrentException (see the operations); a deactivated queue can be activated
// again. Any thread may call the operations, except that deactivate() and the destructor
// must not run on one of the queue's own threads.
class JobQueue {
public:
    enum class StartupState : std::uint8_t { Inactive = 0, Activated = 1, Started = 2 };
    enum class ExecutorBackend : std::uint8_t { Default = 0, Pool = 1, Async = 2 };

    // Throws std::invalid_argument for a value outside either enumeration.
    JobQueue(StartupState startupState, ExecutorBackend executorBackend);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void activate();
    void start();
    void stop();
    // Stops and empties the queue: each waiting job runs once more with `cancelled` true,
    // the executor's threads end, failure records are dropped. Never throws the library's
    // exception; may be called in any state.
    void deactivate();
    // Whether the queue runs its jobs (started and not stopped since): stop() refuses a
    // queue that is not started.
    bool started() const;
    // True when the job was handed to the executor; false when refused (not activated, or
    // the waiting-jobs limit reached). The job is consumed either way.
    bool enqueue(std::unique_ptr<Job> job);
    // Names the executor (and so the threads it starts from now on).
    void set_name(const std::string& name);

private:
    std::unique_ptr<impl::JobQueueImpl> impl_;
};

} // namespace ombi::concurrent
