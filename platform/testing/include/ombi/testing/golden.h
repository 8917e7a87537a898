#pragma once

#include <string>

// Golden files: expected output committed under a folder's tests/data, compared byte for byte.

namespace ombi::testing {

// Compares `content` with tests/data/<name> and reports the first differing line. With
// OMBI_UPDATE_GOLDEN set in the environment it rewrites the file instead and fails the test, so
// that a rewrite is never mistaken for a pass (review the difference before committing it).
void expect_matches_golden(const std::string& name, const std::string& content);

} // namespace ombi::testing
