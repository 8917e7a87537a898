#pragma once

// Every line of the device I/O log, at every level, collected in memory for the life of the
// object (console output to the debugger seam; the file and the standard output stay off).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/xlog_state.h"
#include "log/xlog_testing.h"

namespace devio::testing {

class xlog_line_capture {
public:
    xlog_line_capture() {
        auto& s = xlog_state::current();
        saved_ = {s.loaded.load(),  s.load_finished.load(), s.enabled.load(),
                  s.outputs.load(), s.logging_level.load(), s.console_level.load()};
        xlog_testing::hooks hooks;
        // The hook holds the lines itself: a thread that took a copy of it just before the
        // capture goes (a device's write thread finishing on its own) still writes somewhere.
        hooks.debugger_output = [state = state_](const std::string& line) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->lines.push_back(line);
        };
        xlog_testing::set_hooks(std::move(hooks));
        s.loaded = true;
        s.load_finished = true;
        s.outputs = xlog_state::output_debugger;
        s.logging_level = 4;
        s.console_level = 4;
        s.enabled = true;
    }
    ~xlog_line_capture() {
        auto& s = xlog_state::current();
        s.enabled = saved_.enabled;
        s.outputs = saved_.outputs;
        s.logging_level = saved_.logging_level;
        s.console_level = saved_.console_level;
        s.load_finished = saved_.load_finished;
        s.loaded = saved_.loaded;
        xlog_testing::reset_hooks();
    }
    xlog_line_capture(const xlog_line_capture&) = delete;
    xlog_line_capture& operator=(const xlog_line_capture&) = delete;

    // Lines as the console shows them: "<LEVEL> - <function> <message>".
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->lines;
    }
    std::vector<std::string> lines_containing(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // Lines containing `part` logged above debug level (error, warning, info).
    std::vector<std::string> important_lines_containing(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : lines_containing(part))
            if (line.rfind("DEBUG", 0) != 0 && line.rfind("VERBOSE", 0) != 0)
                found.push_back(line);
        return found;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->lines.clear();
    }

private:
    struct saved {
        bool loaded, load_finished, enabled;
        std::uint32_t outputs, logging_level, console_level;
    } saved_{};
    struct lines_state {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<lines_state> state_ = std::make_shared<lines_state>();
};

} // namespace devio::testing
