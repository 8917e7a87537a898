/*
 * Counts the current process's threads and memory mappings from /proc, one directory entry per
 * thread and one line per mapping, so it depends on Linux.
 */
#include "ombi/testing/process_counts.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace ombi::testing {

long process_thread_count() {
    long n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++n;
    }
    return n;
}

long process_mapping_count() {
    std::ifstream maps("/proc/self/maps");
    long n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

} // namespace ombi::testing
