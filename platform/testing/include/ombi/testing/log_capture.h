/*
 * Collects log lines in memory for a test to query. The constructor resets the global logger
 * manager and creates one whose default logger is a sink; the sink appends under a mutex, and the
 * queries work on a copy of its lines. The destructor resets the manager again and does not bring
 * back an earlier one.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/platform/kit/logger_mgr.h>

namespace ombi::testing {

// Routes every log line of the process to memory for the life of the object.
class log_capture {
public:
    struct line {
        std::string channel;
        std::uint32_t level;
        std::string message;
    };

    log_capture() {
        ombi::platform::kit::global_logger_mgr::reset();
        auto mgr = ombi::platform::kit::global_logger_mgr::create(
            ombi::platform::kit::LOG_LEVEL_DEVELOPMENT, 0, "test");
        sink_ = std::make_shared<sink>();
        mgr->add_default_logger(sink_);
    }
    ~log_capture() { ombi::platform::kit::global_logger_mgr::reset(); }

    std::vector<line> lines() const { return sink_->snapshot(); }

    // Number of lines whose message equals `message` exactly.
    int count(const std::string& message) const {
        int n = 0;
        // Walks a snapshot, so the mutex is not held while comparing, and lines logged meanwhile
        // are not counted.
        for (const auto& l : lines())
            n += l.message == message;
        return n;
    }
    // All three must be equal: the same message at another level, even a more severe one, does not
    // match.
    bool has(const std::string& channel, std::uint32_t level, const std::string& message) const {
        for (const auto& l : lines())
            if (l.channel == channel && l.level == level && l.message == message)
                return true;
        return false;
    }
    void clear() { sink_->clear(); }

private:
    class sink : public ombi::platform::kit::logger {
    public:
        sink() : logger(ombi::platform::kit::LOG_LEVEL_DEVELOPMENT) {}
        void write(const ombi::platform::kit::log_entry& entry, const std::string&,
                   const std::string& message) override {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({entry.channel, entry.level, message});
        }
        std::vector<line> snapshot() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }
        void clear() {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }

    private:
        mutable std::mutex mutex_;
        std::vector<line> lines_;
    };
    // Held here as well as passed to the manager, so that the queries can reach the lines it
    // receives.
    std::shared_ptr<sink> sink_;
};

} // namespace ombi::testing
