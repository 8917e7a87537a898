#pragma once

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace ombi::platform::test_support {

// The permission bits of `p` itself (a link is not followed); a failing lstat fails the test.
inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

} // namespace ombi::platform::test_support
