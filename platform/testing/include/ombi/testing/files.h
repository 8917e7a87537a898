#pragma once

#include <filesystem>
#include <string>

// Whole-file helpers for tests.

namespace ombi::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `bytes` (creating folders above it); returns whether it worked.
bool write_file(const std::filesystem::path& path, const std::string& bytes);

// A file of the current test folder's tests/data (the folder comes from OMBI_TEST_SOURCE_DIR,
// which ctest sets for every test program).
std::filesystem::path test_data_path(const std::string& name);

} // namespace ombi::testing
