/*
 * Compares text with a stored file and reports the first differing line, or rewrites the file when
 * the update variable is set.
 */
#include "ombi/testing/golden.h"

#include "ombi/testing/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace ombi::testing {

void expect_matches_golden(const std::string& name, const std::string& content) {
    const auto path = test_data_path(name);
    if (std::getenv("OMBI_UPDATE_GOLDEN") != nullptr) {
        write_file(path, content);
        // Failing on purpose keeps a run that rewrites files from passing as a comparison.
        ADD_FAILURE() << "rewrote " << path << "; unset OMBI_UPDATE_GOLDEN to compare";
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing " << path;
    const std::string expected = read_file(path);
    if (expected == content)
        return;

    std::istringstream got_lines(content), want_lines(expected);
    std::string got, want;
    for (int line = 1;; ++line) {
        const bool more_got = static_cast<bool>(std::getline(got_lines, got));
        const bool more_want = static_cast<bool>(std::getline(want_lines, want));
        if (!more_got && !more_want)
            break;
        // A side that has run out counts as a difference and prints as <end>.
        if (!more_got || !more_want || got != want) {
            ADD_FAILURE() << name << " differs first at line " << line
                          << "\n  got:  " << (more_got ? got : "<end>")
                          << "\n  want: " << (more_want ? want : "<end>");
            return;
        }
    }
    // getline drops the newline, so "a\n" against "a" has equal lines and ends up here.
    ADD_FAILURE() << name << " differs (line ends or trailing bytes)";
}

} // namespace ombi::testing
