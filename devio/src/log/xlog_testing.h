#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// Seams of the device I/O log writer for tests: clocks, process and thread ids, the program
// path and the streams can be replaced so that lines come out byte for byte predictable.

namespace devio::xlog_testing {

struct hooks {
    std::function<std::uint64_t()> steady_us; // monotonic clock, microseconds
    std::function<std::uint64_t()> wall_us;   // microseconds since 1970-01-01 UTC
    std::function<std::uint32_t()> process_id;
    std::function<std::uint32_t()> thread_id;
    std::function<std::string()> program_path;
    // Start of the process, microseconds since 1970; nullopt when unknown.
    std::function<std::optional<std::uint64_t>()> process_start_us;
    std::FILE* console = nullptr;                            // standard output when null
    std::function<void(const std::string&)> debugger_output; // none by default
};

// The hooks in force; members left empty fall back to the real services.
void set_hooks(hooks replacement);
void reset_hooks();

// Puts the writer back to its start state (disabled, settings not loaded, tag rules on and
// empty, file closed, identity empty). The memory buffer is not touched: once shut down, it
// stays so.
void reset_writer();

} // namespace devio::xlog_testing
