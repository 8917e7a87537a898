#pragma once

#include <memory>
#include <string>

// The concurrency library's own diagnostic output, independent of the application's
// logging: a process-wide weak reference to a sink, and a default sink that writes to
// the standard error stream.

namespace ombi::concurrent {

class LoggerSink {
public:
    virtual ~LoggerSink() = default;
    // One complete line; the caller adds no trailing newline.
    virtual void write(const std::string& text) = 0;
};

enum LogLevel : int {
    INFO = 0,
    DEBUG = 1,
    WARNING = 2,
    ERROR = 3,
    FATAL = 4,
};

// Writes one line (level prefix + formatted text) through the current sink; does nothing
// when there is none. A level outside the table throws std::runtime_error
// "Invalid Log Level".
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Points the library logger at `sink` (weakly: the caller keeps it alive) and returns the
// previous reference. The default sink is installed before main.
std::weak_ptr<LoggerSink> exchange_logger_sink(std::weak_ptr<LoggerSink> sink);

} // namespace ombi::concurrent
