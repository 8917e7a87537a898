#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/platform/kit/logger.h>

// The process-wide logger manager. A channel with a list of its own (add_logger) sends its
// lines to exactly that list; every other channel uses the default list, and with an empty
// default list the line goes nowhere. Lists only grow: a logger added twice writes twice.
//
// Dispatch is synchronous: a line is handed to its loggers on the calling thread, under the
// manager's lock, so lines are written whole and in the order they were accepted.

namespace ombi::platform::kit {

// Where the manager takes the time and ids of a line from; tests install fixed ones.
struct log_source {
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<std::chrono::milliseconds()> uptime;
    std::function<std::uint32_t()> process_id;
    std::function<std::uint32_t()> thread_id;

    // The real clocks; the up-time counts from the first use of the logging kit, which
    // happens during static initialisation of the process.
    static log_source system();
};

class logger_mgr {
public:
    logger_mgr(std::uint32_t threshold, std::uint32_t decorations, std::string name);
    ~logger_mgr();
    logger_mgr(const logger_mgr&) = delete;
    logger_mgr& operator=(const logger_mgr&) = delete;

    std::uint32_t threshold() const { return threshold_; }
    bool has_loggers() const;
    std::uint32_t decorations() const { return decorations_; }
    const std::string& name() const { return name_; }

    // True when a line of this level passes the threshold (and is a valid level at all).
    bool would_log(std::uint32_t level) const;

    void add_logger(const std::string& channel, std::shared_ptr<logger> target);
    void add_default_logger(std::shared_ptr<logger> target);

    // The message is already formatted; nothing is appended to it.
    void log(const std::string& channel, std::uint32_t level, const char* file,
             const char* function, int line, const char* build_stamp, const std::string& message);

    void flush();

    void set_source(log_source source);

private:
    const std::uint32_t threshold_;
    const std::uint32_t decorations_;
    const std::string name_;

    mutable std::mutex mutex_;
    log_source source_;
    std::map<std::string, std::vector<std::shared_ptr<logger>>> channels_;
    std::vector<std::shared_ptr<logger>> default_list_;
};

// The holder of the process-wide manager.
class global_logger_mgr {
public:
    // The installed manager; when none is installed, a default one (threshold Info, no
    // loggers) is created on demand so that early log statements go nowhere.
    static std::shared_ptr<logger_mgr> instance();

    // Installs a manager with these settings when none is installed yet; returns the
    // installed one either way.
    static std::shared_ptr<logger_mgr> create(std::uint32_t threshold, std::uint32_t decorations,
                                              const std::string& name);

    // Drops the installed manager (lines in flight finish on their own reference).
    static void reset();

    static bool exists();

    // A lock-free first check for log statements: false when no installed manager could
    // write a line of this level (none installed, level above its threshold, or no logger
    // attached yet). Lines that pass still go through the manager's own checks.
    static bool might_log(std::uint32_t level);

    // Called by a manager when it gains a logger, so that the gate above opens for it.
    static void refresh_gate(const logger_mgr* changed);
};

} // namespace ombi::platform::kit
