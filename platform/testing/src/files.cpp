/*
 * Reads and writes whole files as raw bytes and locates test data. A file that can't be opened
 * reads as an empty string, just as an empty file does.
 */
#include "ombi/testing/files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ombi::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // A failed create_directories is not reported itself; it shows up as a failed open and a false
    // result.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::filesystem::path test_data_path(const std::string& name) {
    const char* dir = std::getenv("OMBI_TEST_SOURCE_DIR");
    return std::filesystem::path(dir ? dir : ".") / "tests" / "data" / name;
}

} // namespace ombi::testing
