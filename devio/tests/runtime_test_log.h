#pragma once

// Captures the runtime's own log lines for the duration of a test.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime_log.h"

namespace devio::testing {

struct log_line {
    std::uint32_t level;
    std::string function;
    std::string text;
};

class log_capture {
public:
    log_capture() {
        runtime_log::set_observer(
            [this](std::uint32_t level, const char* function, const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back({level, function ? function : "", text});
            });
    }
    ~log_capture() { runtime_log::set_observer(nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<log_line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Lines whose text is exactly `text`, at `level`.
    int count(std::uint32_t level, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.level == level && l.text == text)
                ++n;
        return n;
    }

    // Lines that contain `part`, at any level.
    int count_containing(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.text.find(part) != std::string::npos)
                ++n;
        return n;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<log_line> lines_;
};

// The text "%p" gives for p, to build expected lines.
inline std::string ptr_text(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

} // namespace devio::testing
