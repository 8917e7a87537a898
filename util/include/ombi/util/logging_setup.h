#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The logging set-up with its details exposed, for the entry and for tests that need a fixed clock
// or want to see what the set-up decided.

namespace ombi::util::logging {

inline constexpr std::uint32_t setup_threshold = 5;
inline constexpr std::uint32_t setup_decorations = 1630;

struct setup_options {
    std::string product_name;
    std::string process_name;
    // The time the log file is named after; now when unset.
    std::chrono::system_clock::time_point start_time{};
    bool start_time_set = false;
    void (*device_log_switch)(bool) = nullptr;
};

struct setup_result {
    bool enabled = false;           // "logging_enabled" was on
    bool file_enabled = false;      // "logging_to_file_enabled" was on and the file has a path
    std::filesystem::path log_file; // empty when the folder or name could not be formed
    std::vector<std::string> console_channels; // from "logging.json"
    std::vector<std::string> problems;         // what failed and was left out
};

setup_result setup_logging(const setup_options& options);

// "20211214T082715-ui-4242.log": the UTC time, the process name and the process id.
// Throws std::runtime_error "could not convert calendar time to UTC time".
std::string log_file_name(std::chrono::system_clock::time_point time,
                          const std::string& process_name, long pid);

// "com.ombi.<product>.<process>.logs"
std::string log_folder_name(const std::string& product_name, const std::string& process_name);

// The channel names that a "logging.json" text lists under "console". Throws the JSON
// library's errors for text that is no JSON, a top level that is no object, or a channel
// that is no string.
std::vector<std::string> console_channels_from_json(const std::string& text);

} // namespace ombi::util::logging
