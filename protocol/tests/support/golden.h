#pragma once

#include <string>

namespace ombi::protocol::testing {

// Path of a file under this folder's tests/data.
std::string test_data_path(const std::string& name);

// Compares content with the committed file tests/data/<name> and reports the
// first differing line. With OMBI_UPDATE_GOLDEN set in the environment it
// rewrites the file instead (review the difference before committing it).
void expect_matches_golden(const std::string& name, const std::string& content);

} // namespace ombi::protocol::testing
