#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "devio/log/xlog.h"

namespace devio::runtime_log {

// Lets a test see the runtime's own log lines, formatted, whatever the log writer's
// settings. Not meant for production use: the observer is called on the logging thread.
using observer =
    std::function<void(std::uint32_t level, const char* function, const std::string& text)>;
void set_observer(observer o);
bool observed() noexcept;
void notify(std::uint32_t level, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace devio::runtime_log

// The arguments are evaluated and the line formatted only when some output takes a line of
// this level (or a test observes the runtime's lines): most runtime lines are level 4 and
// most processes do not log at all.
#define DEVIO_RT_LOG(level, function, ...)                                                         \
    do {                                                                                           \
        if (::devio::xlog_level_wanted(level))                                                     \
            ::devio::xlog_print(::devio::xlog_default_tag, (level), (function), __VA_ARGS__);      \
        if (::devio::runtime_log::observed())                                                      \
            ::devio::runtime_log::notify((level), (function), __VA_ARGS__);                        \
    } while (0)
