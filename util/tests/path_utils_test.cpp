/*
 * Covers two path helpers in different ways. The containment check is fed a table of path pairs
 * that the test never creates on disk, while the directory creator runs against a temporary tree
 * and has its log output captured. Its boolean means "something was created", so false covers both
 * harmless and failed calls, and only the log tells them apart.
 */
#include <ombi/util/path_utils.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <ombi/testing/test_root.h>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

namespace fs = std::filesystem;
namespace path_utils = ombi::util::path_utils;
using ombi::util::path_utils::is_subpath;

namespace {

TEST(IsSubpath, ComparesWholeComponents) {
    // Equal paths count as inside. In the row with two `..` steps, /opt/Ombi/OmbiQuen/../../evil
    // climbs to /opt and ends at /opt/evil, so the answer is false although the text begins with
    // the base.
    const struct {
        const char* path;
        const char* base;
        bool expected;
    } rows[] = {
        {"/opt/Ombi/OmbiQuen", "/opt/Ombi/OmbiQuen", true},
        {"/opt/Ombi/OmbiQuen/bin", "/opt/Ombi/OmbiQuen", true},
        {"/OPT/ombi/ombiquen", "/opt/Ombi/OmbiQuen", true}, // letter case
        {"C:\\Program Files\\Ombi\\OmbiQuen", "C:/Program Files/Ombi/OmbiQuen", true}, // separators
        {"C:/Program Files/Ombi/OmbiQuen\\", "c:\\program files\\ombi\\ombiquen", true},
        {"/opt/Ombi/OmbiQuen/", "/opt/Ombi/OmbiQuen", true},
        {"/opt/Ombi//OmbiQuen", "/opt/Ombi/OmbiQuen/", true},
        {"/opt/Ombi/OmbiQuenEvil", "/opt/Ombi/OmbiQuen", false}, // a text prefix only
        {"C:\\Program Files (x86)\\Ombi", "C:\\Program Files", false},
        {"/opt/Ombi", "/opt/Ombi/OmbiQuen", false},
        {"/opt/Ombi/OmbiQuen/../../evil", "/opt/Ombi/OmbiQuen", false},
        {"/opt/Ombi/./OmbiQuen/x", "/opt/Ombi/OmbiQuen", true},
        {"opt/Ombi/OmbiQuen", "/opt/Ombi/OmbiQuen", false}, // relative is not below absolute
        {"/opt/x", "", false},                              // an empty base names nothing
        {"", "/opt", false},
        {"", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(is_subpath(row.path, row.base), row.expected) << row.path << " in " << row.base;
}

TEST(CreateDirectories, CreatesOnlyWhatIsMissing) {
    ombi::testing::test_root root;
    log_capture logs;
    // Three missing levels, so a single call has to build the whole chain.
    const fs::path deep = root.path() / "a" / "b" / "c";
    EXPECT_TRUE(path_utils::create_directories(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_FALSE(path_utils::create_directories(deep)); // exists: false, no message
    EXPECT_FALSE(path_utils::create_directories(""));
    EXPECT_TRUE(logs.lines().empty());

    // A regular file as the parent makes creation fail for real, and this is the one case that
    // must be logged.
    const fs::path file = root.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(path_utils::create_directories(file / "below"));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].channel, "util");
    EXPECT_EQ(logs.lines()[0].level, 1u);
    // `rfind(prefix, 0) == 0` is a starts-with test; the system's own error text after "Error: "
    // is left open.
    EXPECT_EQ(logs.lines()[0].message.rfind("Failed to create directories with path: " +
                                                (file / "below").string() + ". Error: ",
                                            0),
              0u);
}

} // namespace
