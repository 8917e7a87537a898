#pragma once

#include "devio/runtime/safe_executor.h"

namespace devio {

// Runs jobs on an inner executor until the scope is stopped. Stopping waits for the
// scope's running jobs; afterwards its jobs fail with executor_error(job_queue_stopped).
// Stop it from outside its own jobs: a job that stops its scope waits for itself.
class scoped_executor : public safe_executor {
public:
    explicit scoped_executor(const continuable& inner);
    scoped_executor(const scoped_executor&) = delete;
    scoped_executor& operator=(const scoped_executor&) = delete;
    // Stops the scope.
    ~scoped_executor() override;

    void stop();
};

} // namespace devio
