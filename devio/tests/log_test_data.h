#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Where the log tests find their data files. ctest names the source folder; a build that
// records source paths relative to the build folder (as ccache with a base folder does)
// makes __FILE__ useless once the test runs elsewhere.
inline std::filesystem::path log_test_data_path(const std::string& name) {
    if (const char* source = std::getenv("OMBI_TEST_SOURCE_DIR"))
        return std::filesystem::path(source) / "tests" / "data" / name;
    return std::filesystem::path(__FILE__).parent_path() / "data" / name;
}
