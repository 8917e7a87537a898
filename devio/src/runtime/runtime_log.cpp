/*
 * Hands formatted runtime log lines to one optional observer. The flag is a cheap first test;
 * notify formats the text and then calls the observer under a mutex.
 */
#include "runtime_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace devio::runtime_log {
namespace {

std::atomic<bool> g_observed{false};

std::mutex& observer_mutex() {
    static std::mutex m;
    return m;
}

observer& current_observer() {
    static observer o;
    return o;
}

} // namespace

void set_observer(observer o) {
    std::lock_guard<std::mutex> lock(observer_mutex());
    g_observed.store(static_cast<bool>(o));
    current_observer() = std::move(o);
}

bool observed() noexcept {
    return g_observed.load(std::memory_order_relaxed);
}

void notify(std::uint32_t level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring uses up args, so printing needs a copy. "id %d" with 42 measures 5 and needs 6
    // bytes with the final zero.
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(size));
    }
    va_end(again);
    // Held during the call, so an observer must not log through the runtime or replace itself.
    std::lock_guard<std::mutex> lock(observer_mutex());
    if (current_observer())
        current_observer()(level, function, text);
}

} // namespace devio::runtime_log
