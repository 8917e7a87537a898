/*
 * Formats printf-style log calls and hands them to the process-wide logger manager. While holding
 * is on, errors and warnings that no logger would take are kept in a bounded list instead of being
 * lost. Set-up ends this with start_up_lines::release(), which replays the list, or discard(),
 * which throws it away; hold() starts afresh with an empty list. The flag changes under the list's
 * mutex, so a late line either lands in the list before it is taken or sees the flag cleared and
 * goes to the manager.
 */
#include <ombi/util/logging.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ombi/platform/kit/logger_mgr.h>

#include "start_up_lines.h"

namespace ombi::util::logging {

namespace kit = ombi::platform::kit;

namespace {

// Tries a 512-byte stack buffer first and formats a second time only when the text does not fit.
// The longest text that fits is 511 characters, since the terminator needs a byte.
std::string format_message(const char* format, std::va_list args) {
    std::va_list copy;
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    std::string message;
    if (needed < 0) {
        // Formatting failed: the raw format string is logged rather than nothing.
        message = format;
    } else if (static_cast<std::size_t>(needed) < sizeof small) {
        message.assign(small, static_cast<std::size_t>(needed));
    } else {
        // One byte more for the terminator that vsnprintf writes: 600 characters need 601 here,
        // and the resize below cuts it back to 600.
        message.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, copy);
        message.resize(static_cast<std::size_t>(needed));
    }
    va_end(copy);
    return message;
}

// Owns copies of its texts, because the formatted arguments and the caller's pointers need not
// outlive the log call.
struct held_line {
    std::string channel;
    std::uint32_t level;
    std::string file;
    std::string function;
    int line;
    std::string build_stamp;
    std::string message;
};

// Read without the lock on the path of a line that no logger takes; changed under it.
std::atomic<bool> holding{true};

struct held_lines {
    std::mutex mutex;
    std::vector<held_line> lines;
    std::size_t dropped = 0;
};

// Built on first use, so a line logged during static initialization of another source file finds
// it ready.
held_lines& held() {
    static held_lines value;
    return value;
}

bool worth_holding(std::uint32_t level) {
    return level == LEVEL_ERROR || level == LEVEL_WARNING;
}

void hold_line(const char* channel, std::uint32_t level, const char* file, const char* function,
               int line, const char* build_stamp, const char* format, std::va_list args) {
    // Formatted before the lock is taken, so that threads do not wait on each other's formatting.
    std::string message = format_message(format, args);
    auto& h = held();
    std::unique_lock<std::mutex> lock(h.mutex);
    if (!holding.load(std::memory_order_acquire)) {
        // The set-up finished while this line was being formatted: it goes the normal way.
        lock.unlock();
        const auto mgr = kit::global_logger_mgr::instance();
        mgr->log(channel ? channel : "", level, file, function, line, build_stamp, message);
        return;
    }
    // When full, the earliest lines are kept and later ones are merely counted for release() to
    // report.
    if (h.lines.size() >= start_up_lines::limit) {
        ++h.dropped;
        return;
    }
    h.lines.push_back({channel ? channel : "", level, file ? file : "", function ? function : "",
                       line, build_stamp ? build_stamp : "", std::move(message)});
}

} // namespace

bool would_log(std::uint32_t level) {
    // A statement that cannot reach any logger costs one atomic load, not a lock and a format.
    return kit::global_logger_mgr::might_log(level) &&
           kit::global_logger_mgr::instance()->would_log(level);
}

void log(const char* channel, std::uint32_t level, const char* file, const char* function, int line,
         const char* build_stamp, const char* format, ...) {
    if (!format)
        return;
    if (!kit::global_logger_mgr::might_log(level)) {
        // This look at the flag is a cheap filter; hold_line() looks again under the mutex before
        // it stores anything.
        if (worth_holding(level) && holding.load(std::memory_order_acquire)) {
            std::va_list args;
            va_start(args, format);
            hold_line(channel, level, file, function, line, build_stamp, format, args);
            va_end(args);
        }
        return;
    }
    const auto mgr = kit::global_logger_mgr::instance();
    if (!mgr->would_log(level))
        return;
    std::va_list args;
    va_start(args, format);
    const std::string message = format_message(format, args);
    va_end(args);
    mgr->log(channel ? channel : "", level, file, function, line, build_stamp, message);
}

void init_logger_manager(std::uint32_t level, std::uint32_t decorations, bool, const char* name,
                         int, unsigned long long) {
    kit::global_logger_mgr::create(level, decorations, name ? name : "");
}

void flush() {
    // Checked first so that flushing before set-up does nothing.
    if (kit::global_logger_mgr::exists())
        kit::global_logger_mgr::instance()->flush();
}

namespace start_up_lines {

namespace {

// Clears the flag and empties the list under one lock. Were the flag cleared after unlocking, a
// line could slip into the list already taken from and stay there unseen.
std::vector<held_line> take(std::size_t& dropped) {
    auto& h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    holding.store(false, std::memory_order_release);
    dropped = h.dropped;
    h.dropped = 0;
    return std::exchange(h.lines, {});
}

} // namespace

// Call this once the loggers are attached, or the replayed lines find none to take them. The
// replay runs after take() has let go of the mutex, so other threads can log meanwhile.
void release() {
    std::size_t dropped = 0;
    const auto lines = take(dropped);
    const auto mgr = kit::global_logger_mgr::instance();
    for (const auto& l : lines)
        mgr->log(l.channel, l.level, l.file.c_str(), l.function.c_str(), l.line,
                 l.build_stamp.c_str(), l.message);
    if (dropped)
        OMBI_LOG_WARNING("util", "%zu more start-up lines were dropped before logging was set up\n",
                         dropped);
}

void discard() {
    std::size_t dropped = 0;
    take(dropped);
}

void hold() {
    auto& h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.lines.clear();
    h.dropped = 0;
    holding.store(true, std::memory_order_release);
}

} // namespace start_up_lines

} // namespace ombi::util::logging
