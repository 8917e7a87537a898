/*
 * Gathers the library's log output in one list of level and message pairs that a test can search.
 * The constructor installs a callback for each of the four levels, add() appends under the mutex,
 * and the readers copy or join the lines under the same lock. The destructor sets the callbacks to
 * null and does not bring back earlier ones.
 */
#pragma once

#include <ombi/corvel/log.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace corvel_test {

// Collects the library's log lines per level for the life of the object.
class corvel_logs {
public:
    corvel_logs() {
        ombi::corvel::set_debug_log_callback([this](const std::string& m) { add("debug", m); });
        ombi::corvel::set_info_log_callback([this](const std::string& m) { add("info", m); });
        ombi::corvel::set_warning_log_callback([this](const std::string& m) { add("warning", m); });
        ombi::corvel::set_error_log_callback([this](const std::string& m) { add("error", m); });
    }
    // The callbacks hold this object's address, so they are taken out before its list and mutex
    // go.
    ~corvel_logs() {
        ombi::corvel::set_debug_log_callback(nullptr);
        ombi::corvel::set_info_log_callback(nullptr);
        ombi::corvel::set_warning_log_callback(nullptr);
        ombi::corvel::set_error_log_callback(nullptr);
    }
    // A copy would not be the object the callbacks write to, and its destructor would cut off the
    // original.
    corvel_logs(const corvel_logs&) = delete;
    corvel_logs& operator=(const corvel_logs&) = delete;

    // The lines of that level, in order.
    std::vector<std::string> at(const std::string& level) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [l, m] : lines_)
            if (l == level)
                out.push_back(m);
        return out;
    }
    // Whether a line of that level contains `part`.
    bool has(const std::string& level, const std::string& part) const {
        // at() takes the lock itself and returns a copy. Locking here as well would lock the
        // non-recursive mutex twice.
        const auto lines = at(level);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Every line of every level, joined.
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const auto& [l, m] : lines_)
            out += l + ": " + m + "\n";
        return out;
    }

private:
    void add(const char* level, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(level, message);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

} // namespace corvel_test
