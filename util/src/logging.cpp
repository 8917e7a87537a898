#include <ombi/util/logging.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include <ombi/platform/kit/logger_mgr.h>

namespace ombi::util::logging {

namespace kit = ombi::platform::kit;

bool would_log(std::uint32_t level) {
    // A statement that cannot reach any logger costs one atomic load, not a lock and a format.
    return kit::global_logger_mgr::might_log(level) &&
           kit::global_logger_mgr::instance()->would_log(level);
}

void log(const char* channel, std::uint32_t level, const char* file, const char* function, int line,
         const char* build_stamp, const char* format, ...) {
    if (!kit::global_logger_mgr::might_log(level))
        return;
    const auto mgr = kit::global_logger_mgr::instance();
    if (!mgr->would_log(level) || !format)
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string message;
    if (needed < 0) {
        message = format;
    } else if (static_cast<std::size_t>(needed) < sizeof small) {
        message.assign(small, static_cast<std::size_t>(needed));
    } else {
        message.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, copy);
        message.resize(static_cast<std::size_t>(needed));
    }
    va_end(copy);
    mgr->log(channel ? channel : "", level, file, function, line, build_stamp, message);
}

void init_logger_manager(std::uint32_t level, std::uint32_t decorations, bool, const char* name,
                         int, unsigned long long) {
    kit::global_logger_mgr::create(level, decorations, name ? name : "");
}

void flush() {
    if (kit::global_logger_mgr::exists())
        kit::global_logger_mgr::instance()->flush();
}

} // namespace ombi::util::logging
