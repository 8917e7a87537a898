#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Processes of the machine as /proc shows them.

namespace ombi::platform::process {

struct process_entry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string exe_name; // file name of the executable (no folder)
};

// Every process that can be seen, in ascending id order.
std::vector<process_entry> list_processes();

// The parent of a process; nullopt when there is no such process.
std::optional<pid_t> parent_of(pid_t pid);

// Asks a process to end (SIGTERM). False when it does not exist or cannot be signalled.
bool terminate(pid_t pid);

pid_t current_pid();
// The kernel's id of the calling thread.
std::uint64_t current_tid();

} // namespace ombi::platform::process
