#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// One output of the process-wide logger manager. A logger writes a line only when the
// line's level is at or below its own level (so a logger of level 2 writes errors and
// warnings only).

namespace ombi::platform::kit {

enum log_level : std::uint32_t {
    LOG_LEVEL_INVALID = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_DEVELOPMENT = 5,
};

// Header decorations, as bits. The application's configuration (1630) is channel, level,
// date, time, process id, thread id and process up-time.
enum log_decoration : std::uint32_t {
    DECORATION_CHANNEL = 2,
    DECORATION_LEVEL = 4,
    DECORATION_DATE = 8,
    DECORATION_TIME = 16,
    DECORATION_PROCESS_ID = 64,
    DECORATION_THREAD_ID = 512,
    DECORATION_UPTIME = 1024,
    DECORATION_LOCATION = 2048,
};

// "Error", "Warning", "Info", "Debug", "Development"; "Invalid" for anything else.
const char* log_level_text(std::uint32_t level);

bool is_valid_log_level(std::uint32_t level);

// Everything the manager knows about a line when it builds the header.
struct log_entry {
    std::string channel;
    std::uint32_t level = LOG_LEVEL_INVALID;
    std::string file;
    std::string function;
    int line = 0;
    std::string build_stamp;
    std::chrono::system_clock::time_point wall_time;
    std::chrono::milliseconds uptime{0};
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
};

// The header for the given decorations; the date and time are local time.
std::string format_log_header(std::uint32_t decorations, const log_entry& entry);

// The header and the message as the text a log output writes: a message that lacks its line
// end gets one, so that the next line's header never runs into it.
std::string log_line_text(const std::string& header, const std::string& message);

// "[1d 2h 3m 4s 5ms] " down to "[5ms] "; empty below one millisecond.
std::string format_uptime(std::chrono::milliseconds uptime);

class logger {
public:
    explicit logger(std::uint32_t level) : level_(level) {}
    virtual ~logger() = default;
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    std::uint32_t level() const { return level_; }
    bool accepts(std::uint32_t line_level) const { return line_level <= level_; }

    // Called by the manager for lines this logger accepts, under the manager's lock.
    virtual void write(const log_entry& entry, const std::string& header,
                       const std::string& message) = 0;
    virtual void flush() {}

private:
    std::uint32_t level_;
};

} // namespace ombi::platform::kit
