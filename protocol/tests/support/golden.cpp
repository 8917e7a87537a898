/*
 * Compares generated text with files kept under tests/data, or rewrites those files when an
 * environment variable asks for it. A whole-content comparison decides first, and the line-by-line
 * pass runs only to locate a difference.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ombi::protocol::testing {

std::string test_data_path(const std::string& name) {
    // Without the variable the path is relative to the working directory.
    const char* dir = std::getenv("OMBI_TEST_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/tests/data/" + name;
}

void expect_matches_golden(const std::string& name, const std::string& content) {
    const std::string path = test_data_path(name);
    if (std::getenv("OMBI_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << content;
        // Failing here keeps a run that compared nothing from passing.
        ADD_FAILURE() << "rewrote " << path << "; unset OMBI_UPDATE_GOLDEN to compare";
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == content)
        return;

    std::istringstream got_lines(content), want_lines(expected.str());
    std::string got, want;
    for (int line = 1;; ++line) {
        const bool more_got = static_cast<bool>(std::getline(got_lines, got));
        const bool more_want = static_cast<bool>(std::getline(want_lines, want));
        if (!more_got && !more_want)
            break;
        if (!more_got || !more_want || got != want) {
            ADD_FAILURE() << name << " differs first at line " << line
                          << "\n  got:  " << (more_got ? got : "<end>")
                          << "\n  want: " << (more_want ? want : "<end>");
            return;
        }
    }
    // Reached when getline hides the difference: "a" and "a\n" both read as the single line "a".
    ADD_FAILURE() << name << " differs (line ends or trailing bytes)";
}

} // namespace ombi::protocol::testing
