#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// What the log writer needs of the system, behind the test seams of xlog_testing.h.

namespace devio::xlog_platform {

std::uint64_t steady_us();
std::uint64_t wall_us();

// Both clocks at once for a log line. The wall clock is derived from the monotonic one
// with an offset taken afresh every second, which saves a clock read per line; a change
// of the system time shows in the lines within that second.
struct clock_pair {
    std::uint64_t steady_us;
    std::uint64_t wall_us;
};
clock_pair now();
std::uint32_t process_id();
std::uint32_t thread_id();
std::string program_path();
std::optional<std::uint64_t> process_start_us();
std::FILE* console();
void debugger_output(const std::string& line);

// Lowers the calling thread to the least priority the system offers (the idle scheduling
// class, else nice 19). Returns whether either worked.
bool lower_thread_priority_to_lowest();

} // namespace devio::xlog_platform
