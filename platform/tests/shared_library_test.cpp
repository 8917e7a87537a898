#include "ombi/platform/shared_library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using ombi::platform::shared_library;

// What a library that is missing, or that lacks an entry, tells: the first reason is kept, the
// entries that are there are still bound, and one that is not stays empty.
TEST(SharedLibrary, SaysWhyItCannotBeUsedAndBindsWhatIsThere) {
    using pid_entry = pid_t (*)();
    const struct {
        const char* file;
        const char* second_entry;
        const char* error_start; // empty: usable
    } rows[] = {
        {"libc.so.6", "getppid", ""},
        {"libc.so.6", "ombi_no_such_entry", "libc.so.6 has no ombi_no_such_entry"},
        {"libombi-no-such-library.so.0", "getppid", "cannot load libombi-no-such-library.so.0: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + row.second_entry);
        shared_library library(row.file);
        pid_entry own = nullptr;
        pid_entry second = nullptr;
        pid_entry third = nullptr;
        const bool own_bound = library.bind("getpid", own);
        const bool second_bound = library.bind(row.second_entry, second);
        const bool third_bound = library.bind("getpid", third);
        const std::string expected = row.error_start;
        EXPECT_EQ(library.usable(), expected.empty());
        EXPECT_EQ(library.error().rfind(expected, 0), 0u) << library.error();
        const bool loads = std::string(row.file) == "libc.so.6";
        EXPECT_EQ(own_bound, loads);
        EXPECT_EQ(third_bound, loads);
        EXPECT_EQ(second_bound, expected.empty());
        EXPECT_EQ(second == nullptr, !second_bound);
        if (loads) {
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own(), ::getpid());
        } else {
            EXPECT_EQ(own, nullptr);
            EXPECT_GT(library.error().size(), expected.size()) << "the loader's reason follows";
        }
    }
}

} // namespace
