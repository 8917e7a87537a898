/*
 * Checks how the program's folders are derived from environment variables, which defaults and
 * fallbacks apply, and how a folder path is split into a known base and the part below it. Each
 * test builds a test_root, which points the environment at a temporary tree, then changes the
 * variables it is about and only then asks for a folder. The temporary and runtime folders depend
 * on each other: either can stand in for the other, so several tests look at both. Cases that need
 * a folder owned by another user run only as root.
 */
#include <ombi/platform/known_folders.h>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

namespace fs = std::filesystem;
using ombi::platform::folder_error;
using ombi::platform::known_folder;
using ombi::platform::known_folder_path;
using ombi::platform::test_support::mode_of;

namespace {

TEST(KnownFolders, FollowTheEnvironmentOfTheTestRoot) {
    ombi::testing::test_root root;
    root.set_env("OMBI_PROGRAM_FILES_DIR", (root.path() / "pf").string());
    root.set_env("OMBI_PROGRAM_FILES_X86_DIR", (root.path() / "pf86").string());
    // Each folder has a different expected path, so a look-up that mixed up two variables would
    // fail its row.
    const struct {
        known_folder id;
        fs::path expected;
    } rows[] = {
        {known_folder::local_app_data, root.local_app_data()},
        {known_folder::program_data, root.program_data()},
        {known_folder::program_files, root.path() / "pf"},
        {known_folder::program_files_x86, root.path() / "pf86"},
        {known_folder::user_temp, root.temp()},
        {known_folder::runtime, root.runtime()},
        {known_folder::config, root.config()},
        {known_folder::executable, root.exe_dir()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(known_folder_path(row.id), row.expected) << static_cast<int>(row.id);
}

TEST(KnownFolders, DefaultsWhenVariablesAreMissingOrRelative) {
    // The root comes first because building it sets variables such as XDG_DATA_HOME; clearing them
    // earlier would be undone here.
    ombi::testing::test_root root;
    root.set_env("HOME", (root.path() / "home").string());
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("OMBI_PROGRAM_DATA_DIR");
    root.set_env("XDG_CONFIG_HOME", "relative/config"); // relative: must be ignored
    ::unsetenv("OMBI_EXE_DIR");
    ::unsetenv("OMBI_PROGRAM_FILES_DIR");
    ::unsetenv("OMBI_PROGRAM_FILES_X86_DIR");

    EXPECT_EQ(ombi::platform::local_app_data_dir(), root.path() / "home/.local/share");
    // This default hangs below the data folder's own default, so with both variables missing it
    // follows HOME as well.
    EXPECT_EQ(ombi::platform::program_data_dir(),
              root.path() / "home/.local/share/ombi-programdata");
    EXPECT_EQ(ombi::platform::config_dir(), root.path() / "home/.config");
    EXPECT_EQ(ombi::platform::program_files_dir(), fs::path("/opt"));
    EXPECT_EQ(ombi::platform::program_files_x86_dir(), fs::path("/usr/local"));
    // With no override the folder is that of the running test binary, read from the kernel's link
    // to it.
    EXPECT_EQ(ombi::platform::executable_dir(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(ombi::platform::executable_path(), fs::read_symlink("/proc/self/exe"));
}

TEST(KnownFolders, ExecutableKeepsItsFileNameUnderAnOverriddenFolder) {
    ombi::testing::test_root root;
    // The override replaces only the folder: a binary named "tests" is reported as "tests" inside
    // exe_dir(), even if no such file is there.
    EXPECT_EQ(ombi::platform::executable_path(),
              root.exe_dir() / fs::read_symlink("/proc/self/exe").filename());
}

TEST(UserTempFolder, DefaultIsAPrivatePerUserFolderUnderTmpdir) {
    ombi::testing::test_root root;
    ::unsetenv("OMBI_TEMP_DIR");
    // Stands for a shared temporary folder such as /tmp: writable by everyone, with the sticky
    // bit. The mode is set by a separate chmod because the umask would cut it down at creation.
    const fs::path shared = root.path() / "shared_tmp";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    root.set_env("TMPDIR", shared.string());

    // The look-up also creates the folder: nothing has made it before this call, yet it must exist
    // afterwards with mode 0700. For user id 1000 it is "shared_tmp/ombi-1000".
    const fs::path dir = ombi::platform::user_temp_dir();
    EXPECT_EQ(dir, shared / ("ombi-" + std::to_string(::geteuid())));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    // The runtime folder falls back to it.
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ombi::platform::runtime_dir(), dir);
}

TEST(UserTempFolder, UnsafeFoldersAreRefused) {
    ombi::testing::test_root root;
    // The link's target is private itself, so the first row can be refused only for being a link.
    const fs::path real = root.path() / "real";
    fs::create_directories(real);
    ::chmod(real.c_str(), 0700);

    struct row {
        const char* name;
        std::function<fs::path()> make;
    };
    const std::vector<row> rows = {
        {"symbolic link to a private folder",
         [&] {
             fs::path link = root.path() / "link";
             fs::create_directory_symlink(real, link);
             return link;
         }},
        {"open to group and others",
         [&] {
             fs::path open = root.path() / "open";
             fs::create_directories(open);
             ::chmod(open.c_str(), 0777);
             return open;
         }},
        {"a plain file",
         [&] {
             fs::path file = root.path() / "file";
             std::FILE* f = std::fopen(file.c_str(), "w");
             std::fclose(f);
             return file;
         }},
    };
    for (const auto& r : rows) {
        // A folder named outright by OMBI_TEMP_DIR has no fallback: an unfit one throws, whereas
        // an unfit default below TMPDIR is replaced by another folder.
        root.set_env("OMBI_TEMP_DIR", r.make().string());
        EXPECT_THROW(ombi::platform::user_temp_dir(), folder_error) << r.name;
    }
}

TEST(UserTempFolder, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ombi::testing::test_root root;
    const fs::path foreign = root.path() / "foreign";
    fs::create_directories(foreign);
    ::chmod(foreign.c_str(), 0700);
    // The mode is already 0700, so the owner is the only thing left to refuse. Without the change
    // of owner the test would prove nothing, hence the assertion.
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    root.set_env("OMBI_TEMP_DIR", foreign.string());
    EXPECT_THROW(ombi::platform::user_temp_dir(), folder_error);
}

// Anyone may take "ombi-<uid>" in the shared temporary folder first. The program then keeps a
// private temporary folder (the runtime folder, else one under the cache folder) and says so.
TEST(UserTempFolder, ASquattedSharedFolderFallsBackToAPrivateOne) {
    struct squat {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool needs_root;
    };
    const std::vector<squat> squats = {
        {"a folder of another user",
         [](const fs::path& p) {
             fs::create_directories(p);
             ::chmod(p.c_str(), 0700);
             ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
         },
         true},
        {"a folder open to everyone",
         [](const fs::path& p) {
             fs::create_directories(p);
             ::chmod(p.c_str(), 0777);
         },
         false},
        {"a link to elsewhere",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path() / "elsewhere");
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
         },
         false},
        {"a plain file", [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); }, false},
    };
    for (const auto& sq : squats) {
        // Passes over this row alone; skipping the whole test would also lose the rows that need
        // no root.
        if (sq.needs_root && ::geteuid() != 0)
            continue;
        for (const bool with_runtime : {true, false}) {
            SCOPED_TRACE(std::string(sq.what) + (with_runtime ? ", runtime folder" : ", none"));
            // A new tree for each combination, so that neither the squatted path nor a fallback
            // folder is left over from the round before.
            ombi::testing::test_root root;
            ::unsetenv("OMBI_TEMP_DIR");
            const fs::path shared = root.path() / "shared_tmp";
            fs::create_directories(shared);
            ::chmod(shared.c_str(), 01777);
            root.set_env("TMPDIR", shared.string());
            root.set_env("XDG_CACHE_HOME", (root.path() / "cache").string());
            if (!with_runtime)
                ::unsetenv("XDG_RUNTIME_DIR");
            // The path must be taken before the first look-up, which would otherwise create a
            // proper folder there and leave nothing to fall back from.
            sq.make(shared / ("ombi-" + std::to_string(::geteuid())));

            std::string note;
            const fs::path dir = ombi::platform::user_temp_dir(note);
            // The runtime folder is preferred. Without one the fallback lies under XDG_CACHE_HOME,
            // and since nothing here creates "cache/ombiquen/tmp", the look-up has to make it,
            // with mode 0700.
            const fs::path expected =
                with_runtime ? root.runtime() : root.path() / "cache" / "ombiquen" / "tmp";
            EXPECT_EQ(dir, expected);
            EXPECT_EQ(mode_of(dir), 0700u);
            // The note has to name the folder actually used, so that a reader of it can find the
            // files.
            EXPECT_NE(note.find(expected.string()), std::string::npos) << note;
            EXPECT_EQ(ombi::platform::user_temp_dir(), expected);
            // Holds in both rounds for different reasons: with a runtime folder it is that folder
            // itself, and without one the runtime look-up falls back to the temporary folder just
            // chosen.
            EXPECT_EQ(ombi::platform::runtime_dir(), expected);
        }
    }
}

// A runtime folder the program refuses is as good as none: the private temporary folder stands
// in, as it does when XDG_RUNTIME_DIR is unset, so the locks, events and sockets every start
// meets are still in one place. Why is logged once.
TEST(RuntimeFolder, ARefusedOneFallsBackAsAnUnsetOneDoes) {
    struct row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool needs_root;
    };
    const std::vector<row> rows = {
        {"open to all",
         [](const fs::path& p) {
             fs::create_directories(p);
             ::chmod(p.c_str(), 0777);
         },
         false},
        {"open to the group",
         [](const fs::path& p) {
             // Reading and entering by the group is already too much, even though the group cannot
             // write.
             fs::create_directories(p);
             ::chmod(p.c_str(), 0750);
         },
         false},
        {"a link to a private folder",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path() / "real");
             ::chmod((p.parent_path() / "real").c_str(), 0700);
             fs::create_directory_symlink(p.parent_path() / "real", p);
         },
         false},
        {"a plain file", [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); }, false},
        {"missing", [](const fs::path&) {}, false},
        {"another user's",
         [](const fs::path& p) {
             fs::create_directories(p);
             ::chmod(p.c_str(), 0700);
             ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
         },
         true},
    };
    for (const auto& r : rows) {
        if (r.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        // The capture has to be in place before the first look-up, because that is when the line
        // is logged.
        ombi::testing::log_capture log;
        const fs::path refused = root.path() / "refused_runtime";
        r.make(refused);
        root.set_env("XDG_RUNTIME_DIR", refused.string());
        fs::path first;
        EXPECT_NO_THROW(first = ombi::platform::runtime_dir());
        // The root's own temporary folder is expected here, as this test leaves the temporary
        // folder's variables as test_root set them.
        EXPECT_EQ(first, root.temp());
        // A second look-up by another way in. It must give the same folder and add no log line,
        // which the count below relies on.
        EXPECT_EQ(known_folder_path(known_folder::runtime), root.temp());
        int lines = 0;
        for (const auto& line : log.lines())
            if (line.channel == "platform" && line.level == 2 &&
                line.message.find("Not using the runtime folder") != std::string::npos) {
                ++lines;
                EXPECT_NE(line.message.find(refused.string()), std::string::npos) << line.message;
            }
        EXPECT_EQ(lines, 1) << "said once, not at every look-up";
    }
}

TEST(UserTempFolder, TheUsualFolderNeedsNoNote) {
    ombi::testing::test_root root;
    ::unsetenv("OMBI_TEMP_DIR");
    root.set_env("TMPDIR", (root.path()).string());
    // Starts with text in it to show that the look-up clears the note when there is nothing to
    // say, rather than leaving the caller's old text.
    std::string note = "stale";
    EXPECT_EQ(ombi::platform::user_temp_dir(note),
              root.path() / ("ombi-" + std::to_string(::geteuid())));
    EXPECT_EQ(note, "");
}

// One variable is set and one is missing before the root exists, so both kinds of restoring are
// covered: putting an old value back and removing a variable that was not there.
TEST(TestRoot, RestoresTheEnvironmentAndRemovesItsTree) {
    ::setenv("XDG_DATA_HOME", "/before", 1);
    ::unsetenv("OMBI_TEMP_DIR");
    fs::path tree;
    {
        ombi::testing::test_root root;
        tree = root.path();
        EXPECT_EQ(std::string(std::getenv("XDG_DATA_HOME")), root.local_app_data().string());
        EXPECT_EQ(mode_of(root.temp()), 0700u);
    }
    EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/before");
    // Null means the variable is gone again; one restored as an empty text would fail here.
    EXPECT_EQ(std::getenv("OMBI_TEMP_DIR"), nullptr);
    EXPECT_FALSE(fs::exists(tree));
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace

// A folder of the program's is walked from the deepest base the user gives that holds it; one
// below none of them from its parent.
TEST(SplitAtKnownRoot, TakesTheDeepestBaseThatHoldsTheFolder) {
    ombi::testing::test_root root;
    const fs::path data = root.local_app_data();
    // Puts the program data folder inside the data folder, so a path below it lies within two
    // bases and the deeper one has to win.
    root.set_env("OMBI_PROGRAM_DATA_DIR", (data / "ombi-programdata").string());
    // A base matches by whole path components: with a data folder "/d", "/dx/OmbiQuen" is not
    // below it and splits at its parent "/dx". A base is not below itself either, so "/d" splits
    // into "/" and "d". The trailing slash in the "deeper" row must be gone from the result.
    const struct {
        const char* name;
        fs::path folder;
        bool split;
        fs::path root;
        fs::path below;
    } rows[] = {
        {"below the data folder", data / "OmbiQuen", true, data, "OmbiQuen"},
        {"deeper", data / "OmbiQuen" / "updates" / "", true, data, "OmbiQuen/updates"},
        {"below the deeper program data", data / "ombi-programdata" / "Ombishrd" / "analytics",
         true, data / "ombi-programdata", "Ombishrd/analytics"},
        {"below the configuration", root.config() / "ombi", true, root.config(), "ombi"},
        {"a name that only begins like a base", fs::path(data.string() + "x") / "OmbiQuen", true,
         fs::path(data.string() + "x"), "OmbiQuen"},
        {"below none", root.path() / "elsewhere" / "store", true, root.path() / "elsewhere",
         "store"},
        {"a base itself", data, true, data.parent_path(), data.filename()},
        {"empty", "", false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled beforehand so that the "empty" row shows both results being cleared although the
        // call returns false.
        fs::path got_root = "left";
        fs::path got_below = "left";
        EXPECT_EQ(ombi::platform::split_at_known_root(row.folder, got_root, got_below), row.split);
        EXPECT_EQ(got_root, row.root);
        EXPECT_EQ(got_below, row.below);
    }
}

// The program-data folder is a root only when the user names it: the default one is a folder of
// the program's below the user's data folder, walked from there as "OmbiQuen" is.
TEST(SplitAtKnownRoot, TheDefaultProgramDataFolderIsNoRoot) {
    ombi::testing::test_root root;
    const fs::path data = root.local_app_data();
    ::unsetenv("OMBI_PROGRAM_DATA_DIR");
    // The rows rest on this default; if it lay elsewhere, they would test some other split.
    ASSERT_EQ(ombi::platform::program_data_dir(), data / "ombi-programdata");
    const struct {
        const char* name;
        fs::path folder;
        fs::path below;
    } rows[] = {
        {"the analytics store", data / "ombi-programdata" / "Ombishrd" / "OmbiQuen" / "analytics",
         "ombi-programdata/Ombishrd/OmbiQuen/analytics"},
        {"the folder itself", data / "ombi-programdata", "ombi-programdata"},
        {"beside the user's own", data / "OmbiQuen", "OmbiQuen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path got_root;
        fs::path got_below;
        ASSERT_TRUE(ombi::platform::split_at_known_root(row.folder, got_root, got_below));
        // The root is the data folder in every row, even for paths inside the program data folder,
        // which would be the root if OMBI_PROGRAM_DATA_DIR named it.
        EXPECT_EQ(got_root, data);
        EXPECT_EQ(got_below, row.below);
    }
}
