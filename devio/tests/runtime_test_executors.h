#pragma once

// Small executors for tests: one that keeps jobs until told to run them.

#include <deque>
#include <memory>
#include <mutex>

#include "devio/runtime/executor.h"

namespace devio::testing {

// Holds every job until run_all or fail_all, so a test decides when jobs reach their
// wrappers.
class held_impl : public IExecutor {
public:
    void run_job(job j) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(j));
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }

    void run_all() {
        for (;;) {
            job j;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (jobs_.empty())
                    return;
                j = std::move(jobs_.front());
                jobs_.pop_front();
            }
            j();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<job> jobs_;
};

} // namespace devio::testing
