/*
 * Builds the text of log lines: a header made of the decorations selected by a bit mask, followed
 * by the message. Each header part ends with a space, so parts can be left out freely and the
 * message appended directly. The order of the parts is set by the code, not by the mask.
 */
#include <ombi/platform/kit/logger.h>

#include <cstdio>
#include <ctime>

namespace ombi::platform::kit {

const char* log_level_text(std::uint32_t level) {
    switch (level) {
    case LOG_LEVEL_ERROR: return "Error";
    case LOG_LEVEL_WARNING: return "Warning";
    case LOG_LEVEL_INFO: return "Info";
    case LOG_LEVEL_DEBUG: return "Debug";
    case LOG_LEVEL_DEVELOPMENT: return "Development";
    default: return "Invalid";
    }
}

bool is_valid_log_level(std::uint32_t level) {
    // A range test, which relies on the error level being the lowest value and the development
    // level the highest.
    return level >= LOG_LEVEL_ERROR && level <= LOG_LEVEL_DEVELOPMENT;
}

std::string log_line_text(const std::string& header, const std::string& message) {
    std::string text;
    text.reserve(header.size() + message.size() + 1);
    text += header;
    text += message;
    // A message that already ends in a newline doesn't get a second one, while an empty message
    // still ends its line.
    if (message.empty() || message.back() != '\n')
        text += '\n';
    return text;
}

std::string format_uptime(std::chrono::milliseconds uptime) {
    long long total = uptime.count();
    // An uptime of zero or less gives no text at all, not even brackets.
    if (total < 1)
        return {};
    // Each unit is what remains below the next larger one; days are unbounded. 90061005 ms gives
    // "[1d 1h 1m 1s 5ms] ". Only leading zero units are dropped, so exactly one hour gives "[1h 0m
    // 0s 0ms] ".
    const long long ms = total % 1000;
    const long long s = (total / 1000) % 60;
    const long long m = (total / 60000) % 60;
    const long long h = (total / 3600000) % 24;
    const long long d = total / 86400000;
    char buf[96];
    if (d > 0)
        std::snprintf(buf, sizeof buf, "[%lldd %lldh %lldm %llds %lldms] ", d, h, m, s, ms);
    else if (h > 0)
        std::snprintf(buf, sizeof buf, "[%lldh %lldm %llds %lldms] ", h, m, s, ms);
    else if (m > 0)
        std::snprintf(buf, sizeof buf, "[%lldm %llds %lldms] ", m, s, ms);
    else if (s > 0)
        std::snprintf(buf, sizeof buf, "[%llds %lldms] ", s, ms);
    else
        std::snprintf(buf, sizeof buf, "[%lldms] ", ms);
    return buf;
}

std::string format_log_header(std::uint32_t decorations, const log_entry& entry) {
    std::string header;
    if (decorations & DECORATION_CHANNEL) {
        header += entry.channel;
        header += ' ';
    }
    if (decorations & DECORATION_LEVEL) {
        header += log_level_text(entry.level);
        header += ' ';
    }
    // Date and time share one conversion to local time, so both describe the same instant.
    if (decorations & (DECORATION_DATE | DECORATION_TIME)) {
        const std::time_t t = std::chrono::system_clock::to_time_t(entry.wall_time);
        std::tm local{};
        localtime_r(&t, &local);
        char buf[128];
        if ((decorations & DECORATION_DATE) &&
            std::strftime(buf, sizeof buf, "%a %b %d %Y ", &local) > 0)
            header += buf;
        if ((decorations & DECORATION_TIME) && std::strftime(buf, sizeof buf, "%X ", &local) > 0)
            header += buf;
    }
    const bool pid = decorations & DECORATION_PROCESS_ID;
    const bool tid = decorations & DECORATION_THREAD_ID;
    if (pid || tid) {
        char thread_text[32];
        // The thread id is padded to at least five digits: process 1234 with thread 42 shows as
        // "[1234:00042] ".
        std::snprintf(thread_text, sizeof thread_text, "%05u", entry.thread_id);
        char buf[64];
        if (pid && tid)
            std::snprintf(buf, sizeof buf, "[%u:%s] ", entry.process_id, thread_text);
        else if (pid)
            std::snprintf(buf, sizeof buf, "[%u] ", entry.process_id);
        else
            std::snprintf(buf, sizeof buf, "[%s] ", thread_text);
        header += buf;
    }
    if (decorations & DECORATION_UPTIME)
        header += format_uptime(entry.uptime);
    if (decorations & DECORATION_LOCATION) {
        header += entry.file;
        header += ':';
        header += std::to_string(entry.line);
        header += ' ';
        header += entry.function;
        header += ' ';
    }
    return header;
}

} // namespace ombi::platform::kit
