/*
 * Formats printf-style messages, adds a level prefix and hands them to one process-wide sink. The
 * sink is held weakly: whoever installs one must keep it alive, and once it is gone messages are
 * dropped silently. A static object installs a sink that writes to std::cerr during static
 * initialisation.
 */
#include "ombi/concurrent/logger.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ombi::concurrent {
namespace impl {

class LoggerDefaultSink : public LoggerSink {
public:
    void write(const std::string& text) override {
        std::cerr << text << std::endl; // std::endl flushes
    }
};

} // namespace impl

namespace {

// std::mutex has a constant-initialising constructor, so it is usable during static
// initialisation of other translation units and after the sink has gone at exit.
std::mutex g_sink_mutex;
std::weak_ptr<LoggerSink> g_sink;

std::shared_ptr<LoggerSink> current_sink() {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // The strong pointer keeps the sink alive through a write even if it is exchanged meanwhile.
    // The write itself runs outside the mutex, so several threads can be in one sink at once.
    return g_sink.lock();
}

std::shared_ptr<impl::LoggerDefaultSink>& default_sink() {
    static std::shared_ptr<impl::LoggerDefaultSink> sink;
    return sink;
}

void install_default_sink() {
    auto& sink = default_sink();
    if (!sink)
        sink = std::make_shared<impl::LoggerDefaultSink>();
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = sink;
}

const struct default_sink_installer {
    default_sink_installer() { install_default_sink(); }
} g_installer;

const char* prefix_for(int level) {
    switch (level) {
    case INFO: return "INFO   : ";
    case DEBUG: return "DEBUG  : ";
    case WARNING: return "WARNING: ";
    case ERROR: return "ERROR  : ";
    case FATAL: return "FATAL  : ";
    default: throw std::runtime_error("Invalid Log Level");
    }
}

} // namespace

std::weak_ptr<LoggerSink> exchange_logger_sink(std::weak_ptr<LoggerSink> sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // After the swap the parameter holds the previous sink, which the caller can use to restore
    // it.
    std::swap(sink, g_sink);
    return sink;
}

void log_message(int level, const char* format, ...) {
    std::shared_ptr<LoggerSink> sink = current_sink();
    if (!sink)
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    // Measuring uses up an argument list, so it works on a copy. "%d" with 42 measures 2, the
    // buffer gets 3 bytes for the terminating null, and the text keeps 2.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    const std::string text(buffer.data(), static_cast<std::size_t>(length));
    sink->write(prefix_for(level) + text);
}

} // namespace ombi::concurrent
