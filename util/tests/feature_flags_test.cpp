#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/known_folders.h>
#include <ombi/util/feature_flags.h>

#include <ombi/testing/child_process.h>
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

// After the program's folder and those above it (in its build tree), the folder of the
// deployment file (an installation's /etc/ombiquen/) and then the user's
// $XDG_CONFIG_HOME/ombiquen/: a later file's flag replaces an earlier one's.
TEST(FeatureFlagsLoad, TheProgramsFoldersThenTheDeploymentFilesThenTheUsers) {
    ombi::testing::test_root root;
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
    f.load_from(root.exe_dir(), features::folders_after_the_program(), true);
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
    write_file(root.exe_dir() / "features.cfg", "flag = on\n");
    write_file(root.path() / "features.cfg", "flag = off\n");
    ASSERT_EQ(features::folders_after_the_program().front(), root.exe_dir());
    features f;
    f.load_from(root.exe_dir(), features::folders_after_the_program(), true);
    EXPECT_EQ(lookup(f, "flag"), false);
    EXPECT_EQ(
        flag_files_below(root, f.files_read()),
        (std::vector<fs::path>{root.exe_dir() / "features.cfg", root.path() / "features.cfg"}));
}

// Installed, the folders above the program's are the system's (/usr/libexec/, /usr/, /); a copy
// elsewhere lies below folders of anyone's. Only the build tree the program was built in counts:
// the build folder, known at build time, with the path inside it, links resolved. A
// CMakeCache.txt in a folder above says nothing (anyone can leave one in /tmp or $HOME).
TEST(FeatureFlagsLoad, OnlyTheProgramsOwnBuildTreeCounts) {
    ombi::testing::test_root root;
    const fs::path build = root.path() / "src" / "build" / "default";
    write_file(build / features::build_tree_mark, "");
    fs::create_directories(build / "frontend");
    write_file(root.path() / "marked" / features::build_tree_mark, "");
    fs::create_directories(root.path() / "marked" / "inst" / "a");
    fs::create_directories(root.path() / "src" / "build" / "default2" / "frontend");
    fs::create_directories(root.path() / "unmarked" / "frontend");
    fs::create_symlink(root.path() / "marked" / "inst", build / "out");
    fs::create_symlink(build, root.path() / "to-build");
    const struct {
        const char* what;
        fs::path path;
        fs::path build;
        bool inside;
    } rows[] = {
        {"a program of the build", build / "frontend" / "OmbiQuen", build, true},
        {"the build folder itself", build, build, true},
        {"reached through a link to the build", root.path() / "to-build" / "frontend", build, true},
        {"a copy below another marked folder", root.path() / "marked" / "inst" / "a", build, false},
        {"a folder whose name only starts like the build's",
         root.path() / "src" / "build" / "default2" / "frontend", build, false},
        {"a link in the build leading out of it", build / "out" / "a", build, false},
        {"a way up out of the build", build / "frontend" / ".." / ".." / "x", build, false},
        {"a build folder without its mark", root.path() / "unmarked" / "frontend",
         root.path() / "unmarked", false},
        {"no build folder known", build / "frontend", fs::path(), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(features::in_build_tree(r.path, r.build), r.inside);
    }
    // This test program runs in the build it was made in; its own folder is the build's.
    const fs::path self = ombi::platform::running_executable();
    EXPECT_TRUE(features::in_build_tree(self, features::build_folder()))
        << self << " in " << features::build_folder();
    EXPECT_TRUE(features::in_own_build_tree(self.parent_path()));
    // The folder read beside the program ($OMBI_EXE_DIR) must lie in the build too.
    EXPECT_FALSE(features::in_own_build_tree(root.exe_dir()));
}

// A program folder of the test's own ($OMBI_EXE_DIR, below the temporary folder) is read alone,
// whatever the folders above hold; beside the program, the deployment folder and the user's
// folder are read.
TEST(FeatureFlagsLoad, AProgramFolderOutsideTheBuildIsReadAlone) {
    ombi::testing::test_root root;
    const fs::path program = root.path() / "libexec" / "ombiquen";
    const fs::path system = root.path() / "etc" / "ombiquen";
    const fs::path user = root.config() / "ombiquen";
    root.set_env("OMBI_EXE_DIR", program.string());
    root.set_env("OMBI_DEPLOYMENT_FILE", (system / "ombiquen-deployment.json").string());
    write_file(root.path() / features::build_tree_mark, "");
    write_file(root.path() / "libexec" / features::build_tree_mark, "");
    write_file(program / "features.cfg", "beside = on\n");
    write_file(root.path() / "libexec" / "features.cfg", "above = on\n");
    write_file(root.path() / "features.cfg", "root = on\n");
    write_file(system / "features.cfg", "system = on\n");
    write_file(user / "features.cfg", "user = on\n");

    features f;
    f.load();
    EXPECT_EQ(lookup(f, "beside"), true);
    EXPECT_EQ(lookup(f, "system"), true);
    EXPECT_EQ(lookup(f, "user"), true);
    EXPECT_FALSE(lookup(f, "above").has_value());
    EXPECT_FALSE(lookup(f, "root").has_value());
    EXPECT_EQ(flag_files_below(root, f.files_read()),
              (std::vector<fs::path>{program / "features.cfg", system / "features.cfg",
                                     user / "features.cfg"}));
}

// Run by the next test in a copy of this program: what load() reads there.
TEST(FeatureFlagsChild, PrintsTheFlagsLoadRead) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by FeatureFlagsLoad.ACopyBelowAMarkedFolderReadsNoFileAboveItsOwn";
    features f;
    f.load();
    for (const auto& [name, on] : f.all())
        std::printf("flag %s=%d\n", name.c_str(), on ? 1 : 0);
    for (const auto& file : f.files_read())
        std::printf("read %s\n", file.c_str());
}

// The program copied below a folder that holds an empty CMakeCache.txt (left in $HOME or /tmp by
// anyone) and a features.cfg that turns the local API on: the copy reads the file beside it and
// none above it. (It read every features.cfg up to "/".)
TEST(FeatureFlagsLoad, ACopyBelowAMarkedFolderReadsNoFileAboveItsOwn) {
    ombi::testing::test_root root;
    const fs::path tree = root.path() / "tree";
    const fs::path folder = tree / "inst" / "a" / "b";
    fs::create_directories(folder);
    const fs::path self = ombi::platform::running_executable();
    if (features::in_build_tree(folder, features::build_folder()))
        GTEST_SKIP() << "the temporary folder " << root.path() << " lies in the build tree";
    const fs::path copy = folder / self.filename();
    std::error_code linked;
    fs::create_hard_link(self, copy, linked);
    if (linked)
        fs::copy_file(self, copy);
    write_file(tree / "inst" / features::build_tree_mark, "");
    write_file(tree / "inst" / "features.cfg", "api_tester_enabled = on\n");
    write_file(tree / "inst" / "a" / "features.cfg", "above = on\n");
    write_file(folder / "features.cfg", "beside = on\n");

    // Run from the copy's own folder, with nothing standing in for it.
    const auto run = ombi::testing::run_program(copy, "FeatureFlagsChild.PrintsTheFlagsLoadRead",
                                                {{"OMBI_EXE_DIR", ""}});
    ASSERT_TRUE(run.exited) << run.output;
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto printed = [&](const std::string& line) {
        return run.output.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(printed("read " + (folder / "features.cfg").string())) << run.output;
    EXPECT_TRUE(printed("flag beside=1")) << run.output;
    EXPECT_FALSE(printed("flag above=1")) << run.output;
    EXPECT_FALSE(printed("flag api_tester_enabled=1")) << run.output;
    EXPECT_EQ(run.output.find("read " + tree.string() + "/inst/features.cfg"), std::string::npos)
        << run.output;
}
