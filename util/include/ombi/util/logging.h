#pragma once

#include <cstdint>

// The application's log statement. Every subsystem logs with a channel name, a level,
// its location and a printf-style format; the process-wide logger manager decides where
// the line goes (see setup_logging).

namespace ombi::util::logging {

enum : std::uint32_t {
    LEVEL_ERROR = 1,
    LEVEL_WARNING = 2,
    LEVEL_INFO = 3,
    LEVEL_DEBUG = 4,
    LEVEL_DEVELOPMENT = 5,
};

// True when a line of this level would pass the manager's threshold.
bool would_log(std::uint32_t level);

// The build's time stamp ("Mmm dd yyyy hh:mm:ss") that every line carries. It is taken in one
// file of its own: a stamp expanded in every file that logs would make each of them differ
// from one build to the next, so that no compile of them could ever be reused.
const char* build_stamp();

void log(const char* channel, std::uint32_t level, const char* file, const char* function, int line,
         const char* build_stamp, const char* format, ...) __attribute__((format(printf, 7, 8)));

// Configures the process-wide logger manager for this process (product, process name).
// Nothing is configured unless the feature flag "logging_enabled" is on. The optional switch
// receives the flag "devio_logging_enabled" (the device I/O library's own writer lives in a
// higher layer, so the caller hands it in).
void setup_logging(const char* product_name, const char* process_name,
                   void (*device_log_switch)(bool) = nullptr);

// Installs the process-wide logger manager with these settings if none exists. Lines are
// always handed to the loggers on the calling thread; `blocking`, `priority` and `affinity`
// describe a dispatch thread that this manager does not have and are accepted for callers
// written against the asynchronous form.
void init_logger_manager(std::uint32_t level, std::uint32_t decorations, bool blocking,
                         const char* name, int priority, unsigned long long affinity);

// Hands every buffered line to its loggers (called at exit).
void flush();

} // namespace ombi::util::logging

#define OMBI_LOG(channel, level, ...)                                                              \
    ::ombi::util::logging::log((channel), (level), __FILE__, __PRETTY_FUNCTION__, __LINE__,        \
                               ::ombi::util::logging::build_stamp(), __VA_ARGS__)
#define OMBI_LOG_ERROR(channel, ...)                                                               \
    OMBI_LOG(channel, ::ombi::util::logging::LEVEL_ERROR, __VA_ARGS__)
#define OMBI_LOG_WARNING(channel, ...)                                                             \
    OMBI_LOG(channel, ::ombi::util::logging::LEVEL_WARNING, __VA_ARGS__)
#define OMBI_LOG_INFO(channel, ...)                                                                \
    OMBI_LOG(channel, ::ombi::util::logging::LEVEL_INFO, __VA_ARGS__)
#define OMBI_LOG_DEBUG(channel, ...)                                                               \
    OMBI_LOG(channel, ::ombi::util::logging::LEVEL_DEBUG, __VA_ARGS__)
#define OMBI_LOG_DEV(channel, ...)                                                                 \
    OMBI_LOG(channel, ::ombi::util::logging::LEVEL_DEVELOPMENT, __VA_ARGS__)
