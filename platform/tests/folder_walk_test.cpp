#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

// The program's folders are walked from a root the user gives: a link at the root or above it is
// followed, one below it is refused at every depth, on kernels with openat2 and without, and a
// folder swapped for a link once it is open is not gone through.

namespace {

namespace fs = std::filesystem;
using ombi::platform::folder_mode;
using ombi::platform::open_folder;
using ombi::platform::open_folder_below;
using ombi::platform::open_program_folder;
using ombi::platform::open_root_folder;
using ombi::platform::test_support::mode_of;
using ombi::testing::read_file;
using ombi::testing::write_file;

// Every name below `folder` (links not followed), sorted.
std::vector<std::string> walk_names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the walk as on a kernel without openat2 for the life of the object.
struct walk_without_openat2 {
    explicit walk_without_openat2(bool without) {
        ombi::platform::set_walk_without_openat2(without);
    }
    ~walk_without_openat2() { ombi::platform::set_walk_without_openat2(false); }
};

class FolderWalk : public ::testing::TestWithParam<bool> {};

// Links at each depth: at the root and above it followed, at any folder below it refused (and
// nothing made in what it names); missing folders made 0700; what is not a plain relative path
// of names refused.
TEST_P(FolderWalk, FollowsLinksAtTheRootOnlyAndRefusesThemBelowIt) {
    walk_without_openat2 fallback(GetParam());
    ombi::testing::test_root root;
    const fs::path user = root.path() / "documents";
    const fs::path real_base = root.path() / "real_base";
    fs::create_directories(user);
    fs::create_directories(real_base / "data" / "ombi" / "store");
    fs::create_directory_symlink(real_base, root.path() / "base_link");          // above the root
    fs::create_directory_symlink(real_base / "data", root.path() / "root_link"); // the root
    const fs::path data = real_base / "data";
    fs::create_directory_symlink(user, data / "first_link");              // first below
    fs::create_directory_symlink(user, data / "ombi" / "second_link");    // second below
    fs::create_directory_symlink(user, data / "ombi" / "store" / "last"); // the last
    fs::create_symlink(user / "missing", data / "ombi" / "dangling");     // to nothing
    ASSERT_TRUE(write_file(data / "ombi" / "file", "x"));
    ASSERT_EQ(::mkfifo((data / "ombi" / "fifo").c_str(), 0600), 0);

    const struct {
        const char* name;
        fs::path root;
        const char* below;
        bool create;
        int error;
    } rows[] = {
        {"plain", data, "ombi/store", false, 0},
        {"a link above the root", root.path() / "base_link" / "data", "ombi/store", false, 0},
        {"the root a link", root.path() / "root_link", "ombi/store", false, 0},
        {"the first below a link", data, "first_link/store", true, ELOOP},
        {"the second below a link", data, "ombi/second_link/made", true, ELOOP},
        {"the last a link", data, "ombi/store/last", true, ELOOP},
        {"the last a link to nothing", data, "ombi/dangling", true, ELOOP},
        {"a file on the way", data, "ombi/file/made", true, ENOTDIR},
        {"a FIFO at the last", data, "ombi/fifo", false, ENOTDIR},
        {"missing, not made", data, "ombi/absent/deeper", false, ENOENT},
        {"missing, made", data, "ombi/new/deeper", true, 0},
        {"missing root, made", root.path() / "fresh" / "root", "ombi/store", true, 0},
        {"missing root, not made", root.path() / "absent", "ombi", false, ENOENT},
        {"empty", data, "", true, EINVAL},
        {"absolute", data, "/ombi", true, EINVAL},
        {"a parent name", data, "ombi/../ombi", true, EINVAL},
        {"a dot name", data, "./ombi", true, EINVAL},
        {"an empty name", data, "ombi//store", true, EINVAL},
        {"a separator at the end", data, "ombi/store/", true, EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open_folder out;
        EXPECT_EQ(open_program_folder(row.root, row.below, row.create, out), row.error);
        EXPECT_EQ(out.is_open(), row.error == 0);
    }
    EXPECT_TRUE(walk_names_in(user).empty()) << walk_names_in(user).front();
    EXPECT_EQ(mode_of(data / "ombi" / "new"), 0700u);
    EXPECT_EQ(mode_of(data / "ombi" / "new" / "deeper"), 0700u);
    EXPECT_EQ(mode_of(root.path() / "fresh" / "root" / "ombi" / "store"), 0700u);
    EXPECT_FALSE(fs::exists(data / "ombi" / "absent"));

    // A base that is not open is refused, not taken for the working folder.
    open_folder none;
    open_folder out;
    EXPECT_EQ(open_folder_below(none, "ombi", true, out), EINVAL);
}

// The last folder walked is narrowed to 0700 unless asked to be kept; the ones on the way to it
// are left as they are.
TEST_P(FolderWalk, NarrowsTheLastFolderOnly) {
    walk_without_openat2 fallback(GetParam());
    ombi::testing::test_root root;
    const fs::path data = root.path() / "data";
    fs::create_directories(data / "shared" / "store");
    ASSERT_EQ(::chmod((data / "shared").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((data / "shared" / "store").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0750), 0);
    open_folder kept;
    ASSERT_EQ(open_program_folder(data, "shared/store", false, kept, folder_mode::keep), 0);
    EXPECT_EQ(mode_of(data / "shared" / "store"), 0755u);
    open_folder narrowed;
    ASSERT_EQ(open_program_folder(data, "shared/store", false, narrowed), 0);
    EXPECT_EQ(mode_of(data / "shared" / "store"), 0700u);
    EXPECT_EQ(mode_of(data / "shared"), 0755u);
    EXPECT_EQ(mode_of(data), 0750u); // the root is the user's choice: left as it is

    // A shared folder (sticky and open to all, as /tmp is to root) is never the program's own:
    // it is refused rather than narrowed, and kept as it is when a caller only checks it.
    fs::create_directories(data / "shared" / "common");
    ASSERT_EQ(::chmod((data / "shared" / "common").c_str(), 01777), 0);
    open_folder common;
    EXPECT_EQ(open_program_folder(data, "shared/common", false, common), EPERM);
    EXPECT_FALSE(common.is_open());
    EXPECT_EQ(mode_of(data / "shared" / "common"), 01777u);
    ASSERT_EQ(open_program_folder(data, "shared/common", false, common, folder_mode::keep), 0);
    EXPECT_EQ(mode_of(data / "shared" / "common"), 01777u);
}

// A folder of another user anywhere below the root is refused, a planted one on the way as much
// as the last.
TEST_P(FolderWalk, RefusesAnotherUsersFolderOnTheWay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to give a folder to another user";
    walk_without_openat2 fallback(GetParam());
    ombi::testing::test_root root;
    const fs::path data = root.path() / "data";
    fs::create_directories(data / "planted" / "store");
    fs::create_directories(data / "ombi" / "planted");
    ASSERT_EQ(::chown((data / "planted").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((data / "ombi" / "planted").c_str(), 65534, 65534), 0);
    for (const char* below : {"planted/store", "ombi/planted", "planted"}) {
        SCOPED_TRACE(below);
        open_folder out;
        EXPECT_EQ(open_program_folder(data, below, true, out), EPERM);
        EXPECT_FALSE(out.is_open());
    }
}

// Once open, a folder stays the one opened: its name (or the name of a folder above it, below the
// root) swapped for a link to the user's files meanwhile leads nothing there, and a walk from a
// folder held open does not look at the names above it again.
TEST_P(FolderWalk, ASwapAfterTheOpenDoesNotRedirect) {
    walk_without_openat2 fallback(GetParam());
    ombi::testing::test_root root;
    const fs::path data = root.path() / "data";
    const fs::path user = root.path() / "documents";
    fs::create_directories(user);
    open_folder base;
    ASSERT_EQ(open_root_folder(data, true, base), 0);
    open_folder top;
    ASSERT_EQ(open_folder_below(base, "ombi", true, top), 0);
    open_folder store;
    ASSERT_EQ(open_folder_below(top, "store", true, store), 0);

    fs::rename(data / "ombi", root.path() / "moved");
    fs::create_directory_symlink(user, data / "ombi");
    EXPECT_EQ(ombi::platform::write_file_atomically_in(store, "a.json", "a", 0600), 0);
    open_folder cache;
    EXPECT_EQ(open_folder_below(top, "cache", true, cache), 0);
    EXPECT_EQ(ombi::platform::write_file_atomically_in(cache, "b.xml", "b", 0600), 0);
    // Walked again from the root, the link is refused.
    open_folder again;
    EXPECT_EQ(open_folder_below(base, "ombi/store", true, again), ELOOP);

    const fs::path moved = root.path() / "moved";
    EXPECT_EQ(read_file(moved / "store" / "a.json"), "a");
    EXPECT_EQ(read_file(moved / "cache" / "b.xml"), "b");
    EXPECT_EQ(mode_of(moved / "cache"), 0700u);
    EXPECT_TRUE(walk_names_in(user).empty()) << walk_names_in(user).front();
}

INSTANTIATE_TEST_SUITE_P(OpenAt2AndWithout, FolderWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithoutOpenAt2")
                                               : std::string("WithOpenAt2");
                         });

// What the program makes of a root (the root the user names and the folders above it, the
// temporary folder's parents) is the user's alone, whatever the umask lets through; what is there
// already is left as it is.
TEST(RootFolders, WhatTheProgramMakesOfARootIsTheUsersAlone) {
    struct umask_guard {
        mode_t before = ::umask(022);
        ~umask_guard() { ::umask(before); }
    } open_umask;
    ombi::testing::test_root root;
    const fs::path kept = root.path() / "kept";
    fs::create_directories(kept);
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    open_folder out;
    ASSERT_EQ(open_root_folder(kept / "made" / "data", true, out), 0);
    EXPECT_EQ(mode_of(kept / "made"), 0700u);
    EXPECT_EQ(mode_of(kept / "made" / "data"), 0700u);
    EXPECT_EQ(mode_of(kept), 0755u) << "a folder already there is not narrowed";
    ASSERT_EQ(open_program_folder(root.path() / "fresh" / "root", "ombi", true, out), 0);
    EXPECT_EQ(mode_of(root.path() / "fresh"), 0700u);
    EXPECT_EQ(mode_of(root.path() / "fresh" / "root"), 0700u);
    // The temporary folder the user names, in folders not made yet.
    root.set_env("OMBI_TEMP_DIR", (root.path() / "named" / "tmp").string());
    EXPECT_EQ(ombi::platform::user_temp_dir(), root.path() / "named" / "tmp");
    EXPECT_EQ(mode_of(root.path() / "named"), 0700u);
    EXPECT_EQ(mode_of(root.path() / "named" / "tmp"), 0700u);
}

} // namespace
