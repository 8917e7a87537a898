#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The calls through which any part of the program hands breadcrumbs and events to crash
// reporting. They do nothing until crash reporting installs its sink; they never throw.

namespace ombi::crash_reporting {

enum level : std::int32_t {
    LEVEL_DEBUG = -1,
    LEVEL_INFO = 0,
    LEVEL_WARNING = 1,
    LEVEL_ERROR = 2,
    LEVEL_FATAL = 3,
};

// Implemented by crash reporting; called with the text already formatted, from any thread.
class sink {
public:
    virtual ~sink() = default;
    virtual void breadcrumb(std::int32_t level, const std::string& category,
                            const std::string& message) = 0;
    virtual void exception_event(std::int32_t level, const std::string& module,
                                 const std::string& exception_type, const std::string& message) = 0;
    virtual void simple_event(std::int32_t level, const std::string& module,
                              const std::string& message) = 0;
};

// Installs the process-wide sink; null removes it. A call already forwarding keeps the old
// sink alive until it returns.
void install_sink(std::shared_ptr<sink> target);
bool has_sink();

void breadcrumb(std::int32_t level, const char* category, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void exception_event(std::int32_t level, const char* module, const char* exception_type,
                     const char* format, ...) noexcept __attribute__((format(printf, 4, 5)));
void simple_event(std::int32_t level, const char* module, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

} // namespace ombi::crash_reporting
