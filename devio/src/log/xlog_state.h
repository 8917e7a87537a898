#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "log/xlog_format.h"

// The process-wide state of the device I/O log writer. It is created on first use and
// never destroyed: lines logged by other objects' destructors at exit still find it.

namespace devio::xlog_state {

// Output bits of the "loggingoutput" value.
constexpr std::uint32_t output_stdout = 1;
constexpr std::uint32_t output_debugger = 2;
constexpr std::uint32_t output_file = 4;
constexpr std::uint32_t output_memory = 8;

// Defaults, also printed in the log header.
constexpr std::uint32_t default_enabled = 0;
constexpr std::uint32_t default_outputs = output_debugger | output_file;
constexpr std::uint32_t default_logging_level = 1;
constexpr std::uint32_t default_console_level = 3;
constexpr std::uint32_t default_file_level = 4;

// Read without a lock on every log call; changed only while settings are loaded.
struct settings {
    std::atomic<bool> loaded{false}; // a load has started
    std::atomic<bool> load_finished{false};
    std::atomic<bool> enabled{default_enabled != 0};
    std::atomic<std::uint32_t> outputs{default_outputs};
    std::atomic<std::uint32_t> logging_level{default_logging_level};
    std::atomic<std::uint32_t> console_level{default_console_level};
    std::atomic<std::uint32_t> file_level{default_file_level};
};
settings& current();

// Tag rules ("LogTags"): a filter flag and the enabled and disabled tag sets.
void create_tag_sets();
void free_tag_sets();
void apply_log_tags(std::string_view tokens);
// Whether a console line of this tag passes the rules (asked only above the logging level).
bool tag_passes(std::string_view tag);
// " -*", " +name", " -name" ... as the header shows the rules.
std::string tag_rules_text();
void reset_tag_rules();

// The log file and the identity of the process, set when the file is opened. Guarded by
// file_mutex(), which is recursive because a failing write logs about itself.
struct log_file {
    std::FILE* file = nullptr;
    xlog_format::process_identity identity;
    std::string program_path;
};
std::recursive_mutex& file_mutex();
log_file& file();

} // namespace devio::xlog_state
