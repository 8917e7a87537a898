#pragma once

#include <functional>
#include <string>

// The analytics library's four log hooks. Its messages leave it only through these; the
// endpoint connects them to the program's logger. A level without a callback drops its
// messages.

namespace ombi::corvel {

using log_callback = std::function<void(const std::string&)>;

void set_debug_log_callback(log_callback callback);
void set_info_log_callback(log_callback callback);
void set_warning_log_callback(log_callback callback);
void set_error_log_callback(log_callback callback);

void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ombi::corvel
