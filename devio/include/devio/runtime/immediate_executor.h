#pragma once

#include "devio/runtime/executor.h"

namespace devio {

// Runs every job at once on the submitting thread; exceptions reach the submitter.
class immediate_impl : public IExecutor {
public:
    void run_job(job j) override;
};

// The process-wide immediate executor, made on first use.
executor immediate_executor();

} // namespace devio
