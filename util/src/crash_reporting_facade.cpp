/*
 * Forwards breadcrumbs, exception events and simple events to one process-wide sink, or drops them
 * while none is installed. The variadic entry points share a helper that takes its own reference
 * to the sink under the mutex, then formats the text and calls the sink with the mutex free.
 * Several threads may therefore be inside the sink at once, and a report already under way can
 * still reach a sink that has just been replaced.
 */
#include <ombi/crash_reporting/crash_reporting.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace ombi::crash_reporting {

namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

// Touch this pointer only while holding sink_mutex(); current() returns a copy that stays valid
// outside the lock.
std::shared_ptr<sink>& installed() {
    static std::shared_ptr<sink> value;
    return value;
}

std::shared_ptr<sink> current() {
    std::lock_guard<std::mutex> lock(sink_mutex());
    return installed();
}

std::string format_text(const char* format, std::va_list args) {
    if (!format)
        return {};
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0)
        return format;
    // One byte more for the terminator: "abc" needs 3, the buffer gets 4, and the resize goes back
    // to 3.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

const char* or_empty(const char* text) {
    return text ? text : "";
}

} // namespace

void install_sink(std::shared_ptr<sink> target) {
    // Declared before the lock and so destroyed after it: if this was the last reference, the old
    // sink's destructor runs with the mutex free and may itself report without a deadlock.
    std::shared_ptr<sink> previous;
    std::lock_guard<std::mutex> lock(sink_mutex());
    previous.swap(installed());
    installed() = std::move(target);
}

bool has_sink() {
    return current() != nullptr;
}

namespace {

// Formats the text only when a sink listens; crash reporting must never take its caller
// down with it, so nothing escapes.
template <typename Deliver>
void deliver(const char* format, std::va_list args, Deliver&& to_sink) noexcept {
    try {
        const auto target = current();
        if (!target)
            return;
        to_sink(*target, format_text(format, args));
    } catch (...) {
    }
}

} // namespace

void breadcrumb(std::int32_t level, const char* category, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    deliver(format, args, [&](sink& target, const std::string& text) {
        target.breadcrumb(level, or_empty(category), text);
    });
    va_end(args);
}

void exception_event(std::int32_t level, const char* module, const char* exception_type,
                     const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    deliver(format, args, [&](sink& target, const std::string& text) {
        target.exception_event(level, or_empty(module), or_empty(exception_type), text);
    });
    va_end(args);
}

void simple_event(std::int32_t level, const char* module, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    deliver(format, args, [&](sink& target, const std::string& text) {
        target.simple_event(level, or_empty(module), text);
    });
    va_end(args);
}

} // namespace ombi::crash_reporting
