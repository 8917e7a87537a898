#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <ombi/util/feature_flags.h>

#include <ombi/testing/test_root.h>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

using ombi::util::feature_flags::features;
namespace fs = std::filesystem;

namespace {

std::optional<bool> lookup(const features& f, const std::string& name) {
    const auto all = f.all();
    auto found = all.find(name);
    if (found == all.end())
        return std::nullopt;
    return found->second;
}

void write_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

} // namespace

TEST(FeatureFlagsParse, LinesAreMatchedWholeIgnoringCase) {
    struct row {
        const char* line;
        const char* name;
        std::optional<bool> value;
    };
    const row rows[] = {
        {"logging_enabled=TRUE", "logging_enabled", true},
        {"logging_enabled = yes   ", "logging_enabled", true},
        {"logging_enabled\t=\ton\t", "logging_enabled", true},
        {"logging_enabled = On\r", "logging_enabled", true},
        {"logging_enabled = 1", "logging_enabled", true},
        {"logging_enabled = 0", "logging_enabled", false},
        {"logging_enabled = false", "logging_enabled", false},
        {"logging_enabled = OFF", "logging_enabled", false},
        {"logging_enabled = No", "logging_enabled", false},
        {"logging_enabled = 2", "logging_enabled", std::nullopt},
        {"logging_enabled = truee", "logging_enabled", std::nullopt},
        {"logging_enabled = enabled", "logging_enabled", std::nullopt},
        {"logging_enabled", "logging_enabled", std::nullopt},
        {" logging_enabled = 1", "logging_enabled", std::nullopt},
        {"# logging_enabled = 1", "logging_enabled", std::nullopt},
        {"logging_enabled = 1 # note", "logging_enabled", std::nullopt},
        {"LOGGING_ENABLED = 1", "logging_enabled", std::nullopt},
        {"LOGGING_ENABLED = 1", "LOGGING_ENABLED", true},
        {"my flag = 1", "my flag", true},
        {"a.b_c = yes", "a.b_c", true},
        {"ab=1", "ab", true},
        {"x = 1", "x", std::nullopt},
        {"_flag = 1", "_flag", std::nullopt},
        {"flag_ = 1", "flag_", std::nullopt},
        {"fl-ag = 1", "fl-ag", std::nullopt},
    };
    for (const auto& r : rows) {
        features f;
        std::istringstream in(r.line);
        f.parse(in);
        EXPECT_EQ(lookup(f, r.name), r.value) << '"' << r.line << "\" name " << r.name;
    }
}

TEST(FeatureFlagsParse, LaterLinesReplaceEarlierAndTheLastLineNeedsNoLineFeed) {
    features f;
    std::istringstream in("alpha = on\nbeta = on\n\nalpha = off\r\nbeta = no\ngamma = yes");
    f.parse(in);
    EXPECT_EQ(lookup(f, "alpha"), false);
    EXPECT_EQ(lookup(f, "beta"), false);
    EXPECT_EQ(lookup(f, "gamma"), true);
}

// Lines far longer than a flag line are refused as a whole, in time linear in their length
// (these once took seconds, hours or the whole stack), and the lines after them still count.
TEST(FeatureFlagsParse, OverlongLinesAreRefusedAndLaterLinesRead) {
    struct row {
        const char* what;
        std::string line;
        std::optional<bool> value_of_long_name;
        bool warned;
    };
    const std::string long_name(250, 'n');
    const row rows[] = {
        {"1,000 letters without '='", std::string(1000, 'a'), std::nullopt, true},
        {"10,000 letters without '='", std::string(10000, 'a'), std::nullopt, true},
        {"50,000 characters", std::string(49990, 'a') + " = 1 ", std::nullopt, true},
        {"letters and spaces", std::string(5000, ' ') + "a b" + std::string(5000, ' '),
         std::nullopt, true},
        {"a flag line longer than any needs", long_name + std::string(10, ' ') + " = on",
         std::nullopt, true},
        {"a long flag line within the limit", long_name + " = on", true, false},
        {"short text without '='", "just some words here", std::nullopt, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log_capture log;
        features f;
        std::istringstream in("first = on\n" + r.line + "\nlast = yes\n");
        f.parse(in);
        EXPECT_EQ(lookup(f, "first"), true);
        EXPECT_EQ(lookup(f, "last"), true);
        EXPECT_EQ(lookup(f, long_name), r.value_of_long_name);
        EXPECT_EQ(f.all().size(), r.value_of_long_name ? 3u : 2u);
        bool warned = false;
        for (const auto& l : log.lines())
            warned = warned || l.message.find("longer than") != std::string::npos;
        EXPECT_EQ(warned, r.warned);
    }
}

// A file far larger than any flag file is not read at all.
TEST(FeatureFlagsLoad, AnOversizedFileIsIgnored) {
    ombi::testing::test_root root;
    const fs::path file = root.exe_dir() / "features.cfg";
    write_file(file, "api_tester_enabled = on\n");
    fs::resize_file(file, 5u << 20); // the rest reads as one line of NUL bytes
    log_capture log;
    features f;
    f.load_from(root.exe_dir());
    EXPECT_FALSE(f.is_enabled("api_tester_enabled", false));
    EXPECT_TRUE(f.files_read().empty());
    bool warned = false;
    for (const auto& l : log.lines())
        warned = warned || l.message.find("far more than a flag file holds") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(FeatureFlags, IsEnabledFallsBackToTheDefault) {
    features f;
    EXPECT_FALSE(f.is_enabled("logging_enabled", false));
    EXPECT_TRUE(f.is_enabled("logging_enabled", true));
    f.set("logging_enabled", false);
    EXPECT_FALSE(f.is_enabled("logging_enabled", true));
}

TEST(FeatureFlagsLoad, TheFileNearestTheRootWins) {
    ombi::testing::test_root root;
    const fs::path exe = root.path() / "a" / "b" / "c";
    fs::create_directories(exe);
    write_file(exe / "features.cfg", "logging_enabled = on\napi_tester_enabled = on\n");
    write_file(root.path() / "a" / "features.cfg", "logging_enabled = off\n");
    write_file(root.path() / "a" / "b" / "features.cfg", "sentry_disabled = yes\n");

    features f;
    f.load_from(exe);
    EXPECT_FALSE(f.is_enabled("logging_enabled", true));
    EXPECT_TRUE(f.is_enabled("api_tester_enabled", false));
    EXPECT_TRUE(f.is_enabled("sentry_disabled", false));
    EXPECT_EQ(f.files_read().size(), 3u);
    EXPECT_EQ(f.files_read().front(), exe / "features.cfg");
}

TEST(FeatureFlagsLoad, NoFileAnywhereLeavesEveryDefault) {
    ombi::testing::test_root root;
    features f;
    f.load_from(root.path() / "nowhere");
    EXPECT_TRUE(f.all().empty());
}

TEST(FeatureFlagsLoad, LoadStartsAtTheExecutablesFolder) {
    ombi::testing::test_root root;
    write_file(root.exe_dir() / "features.cfg", "logging_enabled = on\n");
    features f;
    f.load();
    EXPECT_TRUE(f.is_enabled("logging_enabled", false));
}

// A link may lead to a file nobody checked when it was made: it is not followed, even to a
// file that would pass on its own.
TEST(FeatureFlagsLoad, ALinkInPlaceOfTheFileIsIgnored) {
    ombi::testing::test_root root;
    const fs::path target = root.path() / "elsewhere.cfg";
    write_file(target, "api_tester_enabled = on\n");
    fs::create_directories(root.exe_dir());
    fs::create_symlink(target, root.exe_dir() / "features.cfg");
    features f;
    f.load_from(root.exe_dir());
    EXPECT_FALSE(f.is_enabled("api_tester_enabled", false));
    EXPECT_EQ(f.files_ignored(), std::vector<fs::path>{root.exe_dir() / "features.cfg"});
}

TEST(FeatureFlagsLoad, FilesOthersCouldWriteAreIgnored) {
    struct row {
        const char* what;
        mode_t mode;
        uid_t owner; // -1: leave as created
        bool used;
    };
    const row rows[] = {
        {"ours, 0644", 0644, static_cast<uid_t>(-1), true},
        {"ours, 0600", 0600, static_cast<uid_t>(-1), true},
        {"group may write", 0664, static_cast<uid_t>(-1), false},
        {"others may write", 0646, static_cast<uid_t>(-1), false},
        {"owned by root", 0644, 0, true},
        {"owned by another account", 0644, 4321, false},
    };
    for (const auto& r : rows) {
        if (r.owner != static_cast<uid_t>(-1) && r.owner != ::geteuid() && ::geteuid() != 0)
            continue; // only root can hand a file to someone else
        ombi::testing::test_root root;
        const fs::path file = root.exe_dir() / "features.cfg";
        write_file(file, "api_tester_enabled = on\n", r.mode);
        if (r.owner != static_cast<uid_t>(-1)) {
            ASSERT_EQ(::chown(file.c_str(), r.owner, static_cast<gid_t>(-1)), 0);
        }
        features f;
        f.load_from(root.exe_dir());
        EXPECT_EQ(f.is_enabled("api_tester_enabled", false), r.used) << r.what;
        EXPECT_EQ(f.files_ignored().size(), r.used ? 0u : 1u) << r.what;
    }
}

namespace {

// The flag files of a test root's tree that were read (or ignored), in their order: files above
// the root, outside the test's reach, are left out.
std::vector<fs::path> flag_files_below(const ombi::testing::test_root& root,
                                       std::vector<fs::path> files) {
    std::vector<fs::path> kept;
    for (auto& file : files)
        if (file.string().rfind(root.path().string() + "/", 0) == 0)
            kept.push_back(std::move(file));
    return kept;
}

} // namespace

// After the program's folder and those above it (in a build tree), the folder of the deployment
// file (an installation's /etc/ombiquen/) and then the user's $XDG_CONFIG_HOME/ombiquen/: a later
// file's flag replaces an earlier one's.
TEST(FeatureFlagsLoad, TheProgramsFoldersThenTheDeploymentFilesThenTheUsers) {
    ombi::testing::test_root root;
    write_file(root.path() / features::build_tree_mark, "");
    const fs::path system = root.path() / "etc" / "ombiquen";
    const fs::path user = root.config() / "ombiquen";
    root.set_env("OMBI_DEPLOYMENT_FILE", (system / "ombiquen-deployment.json").string());
    write_file(root.exe_dir() / "features.cfg",
               "program = on\nsystem = on\nuser = on\nabove = on\n");
    write_file(root.path() / "features.cfg", "above = off\n");
    write_file(system / "features.cfg", "system = off\nuser = off\nabove = on\n");
    write_file(user / "features.cfg", "user = on\n");

    EXPECT_EQ(features::folders_after_the_program(), (std::vector<fs::path>{system, user}));
    features f;
    f.load();
    EXPECT_EQ(lookup(f, "program"), true);
    EXPECT_EQ(lookup(f, "system"), false)
        << "the deployment folder's file comes after the program's";
    EXPECT_EQ(lookup(f, "user"), true) << "the user's file comes last";
    EXPECT_EQ(lookup(f, "above"), true)
        << "the deployment folder's file comes after those above the program";
    EXPECT_EQ(flag_files_below(root, f.files_read()),
              (std::vector<fs::path>{root.exe_dir() / "features.cfg", root.path() / "features.cfg",
                                     system / "features.cfg", user / "features.cfg"}));
    EXPECT_TRUE(flag_files_below(root, f.files_ignored()).empty());
}

// A build keeps its deployment file beside the program: that folder is read once, in its
// first place, so that a file above it still wins over it.
TEST(FeatureFlagsLoad, AFolderIsReadOnceAtItsFirstPlace) {
    ombi::testing::test_root root;
    write_file(root.path() / features::build_tree_mark, "");
    write_file(root.exe_dir() / "features.cfg", "flag = on\n");
    write_file(root.path() / "features.cfg", "flag = off\n");
    ASSERT_EQ(features::folders_after_the_program().front(), root.exe_dir());
    features f;
    f.load();
    EXPECT_EQ(lookup(f, "flag"), false);
    EXPECT_EQ(
        flag_files_below(root, f.files_read()),
        (std::vector<fs::path>{root.exe_dir() / "features.cfg", root.path() / "features.cfg"}));
}

// Installed, the folders above the program's are the system's (/usr/libexec/, /usr/, /): only a
// build tree, which CMake marks with CMakeCache.txt at its top, is searched above the program.
// Beside the program, the deployment folder and the user's folder are read either way.
TEST(FeatureFlagsLoad, OnlyABuildTreeIsSearchedAboveTheProgram) {
    struct row {
        const char* what;
        const char* mark; // where CMakeCache.txt is, below the root; nullptr: nowhere
        bool above_read;
    };
    const row rows[] = {
        {"installed", nullptr, false},
        {"a build tree, marked at its top", "", true},
        {"a build tree, marked beside the program", "libexec/ombiquen", true},
        {"a mark in a folder beside the program's", "libexec/other", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        if (features::in_build_tree(root.path()))
            GTEST_SKIP() << "the test's temporary folder " << root.path()
                         << " lies in a build tree itself";
        const fs::path program = root.path() / "libexec" / "ombiquen";
        const fs::path system = root.path() / "etc" / "ombiquen";
        const fs::path user = root.config() / "ombiquen";
        root.set_env("OMBI_EXE_DIR", program.string());
        root.set_env("OMBI_DEPLOYMENT_FILE", (system / "ombiquen-deployment.json").string());
        if (r.mark)
            write_file(root.path() / r.mark / features::build_tree_mark, "");
        write_file(program / "features.cfg", "beside = on\n");
        write_file(root.path() / "libexec" / "features.cfg", "above = on\n");
        write_file(root.path() / "features.cfg", "root = on\n");
        write_file(system / "features.cfg", "system = on\n");
        write_file(user / "features.cfg", "user = on\n");

        EXPECT_EQ(features::in_build_tree(program), r.above_read);
        features f;
        f.load();
        EXPECT_EQ(lookup(f, "beside"), true);
        EXPECT_EQ(lookup(f, "system"), true);
        EXPECT_EQ(lookup(f, "user"), true);
        EXPECT_EQ(lookup(f, "above").has_value(), r.above_read);
        EXPECT_EQ(lookup(f, "root").has_value(), r.above_read);
        std::vector<fs::path> read = {program / "features.cfg"};
        if (r.above_read) {
            read.push_back(root.path() / "libexec" / "features.cfg");
            read.push_back(root.path() / "features.cfg");
        }
        read.push_back(system / "features.cfg");
        read.push_back(user / "features.cfg");
        EXPECT_EQ(flag_files_below(root, f.files_read()), read);
    }
}

// The deployment folder's file and the user's are judged as the program's is: a link, or a file
// that group or others may write, is ignored, and its flags are not used.
TEST(FeatureFlagsLoad, TheDeploymentFoldersAndTheUsersFilesAreTrustedAlike) {
    enum class kind { file, link };
    struct row {
        const char* what;
        bool in_user_folder;
        kind made;
        mode_t mode;
        bool used;
    };
    const row rows[] = {
        {"deployment folder, ours, 0644", false, kind::file, 0644, true},
        {"deployment folder, group may write", false, kind::file, 0664, false},
        {"deployment folder, others may write", false, kind::file, 0646, false},
        {"deployment folder, a link", false, kind::link, 0644, false},
        {"user's folder, ours, 0600", true, kind::file, 0600, true},
        {"user's folder, group may write", true, kind::file, 0660, false},
        {"user's folder, others may write", true, kind::file, 0602, false},
        {"user's folder, a link", true, kind::link, 0644, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path system = root.path() / "etc" / "ombiquen";
        root.set_env("OMBI_DEPLOYMENT_FILE", (system / "ombiquen-deployment.json").string());
        const fs::path file =
            (r.in_user_folder ? root.config() / "ombiquen" : system) / "features.cfg";
        if (r.made == kind::link) {
            const fs::path target = root.path() / "elsewhere.cfg";
            write_file(target, "api_tester_enabled = on\n", r.mode);
            fs::create_directories(file.parent_path());
            fs::create_symlink(target, file);
        } else {
            write_file(file, "api_tester_enabled = on\n", r.mode);
        }
        features f;
        f.load();
        EXPECT_EQ(f.is_enabled("api_tester_enabled", false), r.used);
        EXPECT_EQ(flag_files_below(root, f.files_read()),
                  r.used ? std::vector<fs::path>{file} : std::vector<fs::path>{});
        EXPECT_EQ(flag_files_below(root, f.files_ignored()),
                  r.used ? std::vector<fs::path>{} : std::vector<fs::path>{file});
    }
}
