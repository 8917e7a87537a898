#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <ombi/testing/test_root.h>

// What every fuzz target shares: one temporary tree for the whole process (the program's
// folders point into it, and it is removed at exit), emptied between inputs so that no
// input sees what an earlier one left behind, and a check that stops the run loudly.

namespace ombi::fuzzing {

// The process's tree, made on first use.
ombi::testing::test_root& scratch_root();

// Removes everything inside `folder` (which stays, empty); creates it when missing.
void empty_folder(const std::filesystem::path& folder);

// Writes `size` bytes to `file` with the given mode, creating the folders above it.
void write_file(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size,
                unsigned mode = 0600);
void write_file(const std::filesystem::path& file, const std::string& text, unsigned mode = 0600);

// A property of the code under test that failed: prints why and aborts, so that both
// libFuzzer and the replay report the input.
[[noreturn]] void property_failed(const char* file, int line, const std::string& what);

} // namespace ombi::fuzzing

#define OMBI_FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::ombi::fuzzing::property_failed(__FILE__, __LINE__,                                   \
                                             std::string(#condition ": ") + (what));               \
    } while (0)
