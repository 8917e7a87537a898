#pragma once

// Lines that listeners on other threads add and a test reads: what event recorders keep.

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombi/testing/eventually.h"

namespace ombi::testing {

class line_log {
public:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The lines so far, leaving the log empty.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    // For lines that other threads add: waits until at least `count` have come.
    bool wait_for(std::size_t count) const {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_.size() >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace ombi::testing
