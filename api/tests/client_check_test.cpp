/*
 * Builds small folder trees with known modes and checks which client executables client_check
 * accepts, then checks that executable_of_process reads a real process. The fixture writes the
 * tree, and as_running records what the file system says about one file at that moment, so a test
 * can change the file afterwards and present the older record. options() records the program's own
 * executable in the same way. The tree and any change to it must therefore be in place before the
 * record that should show it is taken.
 */
#include <ombi/api/client_check.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

namespace ombi::api {
namespace {

namespace fs = std::filesystem;

// Stands in for a running process by filling the record from stat. If stat fails, the path is
// still set but the identity, mode and owner keep their defaults.
client_executable as_running(const fs::path& path) {
    client_executable exe;
    exe.path = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        exe.opened = true;
        exe.device = st.st_dev;
        exe.inode = st.st_ino;
        exe.mode = st.st_mode;
        exe.owner = st.st_uid;
    }
    return exe;
}

// Returns void because ASSERT_EQ needs that; a failed assertion leaves only this helper, not the
// calling test.
void write_file(const fs::path& path, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes.
    std::ofstream(path) << "#!/bin/true\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A tree the test owns: <tree>/install/program (the program's own), <tree>/install/client,
// <tree>/vendor/plugins/plugin (a listed folder), <tree>/elsewhere/stranger.
class ClientCheck : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = root_.path() / "tree";
        for (const char* dir :
             {"tree", "tree/install", "tree/vendor", "tree/vendor/plugins", "tree/elsewhere"}) {
            fs::create_directories(root_.path() / dir);
            // The umask shapes the mode of a new folder: with 002 it would be 0775,
            // group-writable. Setting 0755 outright keeps the result the same on every machine.
            ASSERT_EQ(::chmod((root_.path() / dir).c_str(), 0755), 0);
        }
        write_file(base_ / "install" / "program", 0755);
        write_file(base_ / "install" / "client", 0755);
        write_file(base_ / "vendor" / "plugins" / "plugin", 0755);
        write_file(base_ / "elsewhere" / "stranger", 0755);
    }
    client_check_options options() const {
        client_check_options o;
        o.owner = ::geteuid();
        o.trusted_folders = {base_ / "install", base_ / "vendor" / "plugins"};
        o.walk_stop = base_;
        // Taken anew on each call, so a mode changed before options() is seen and one changed
        // later is not.
        o.own = as_running(base_ / "install" / "program");
        return o;
    }

    ombi::testing::test_root root_;
    ombi::testing::log_capture log_;
    fs::path base_;
};

TEST_F(ClientCheck, Table) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<client_executable(const fs::path& base)> client;
        bool passes;
    } rows[] = {
        {"a program beside ours",
         [](const fs::path& b) { return as_running(b / "install/client"); }, true},
        {"a program in a listed folder",
         [](const fs::path& b) { return as_running(b / "vendor/plugins/plugin"); }, true},
        {"our own program", [](const fs::path& b) { return as_running(b / "install/program"); },
         true},
        {"a group-writable file",
         [](const fs::path& b) {
             ::chmod((b / "install/client").c_str(), 0775);
             // Recorded after the chmod, because the mode is copied into the record. 0775 adds
             // only the group write bit to 0755.
             return as_running(b / "install/client");
         },
         false},
        {"an other-writable file",
         [](const fs::path& b) {
             ::chmod((b / "install/client").c_str(), 0757);
             // 0757 adds only the write bit for others, so this row does not lean on the group
             // bit.
             return as_running(b / "install/client");
         },
         false},
        {"a file of another owner",
         [root](const fs::path& b) {
             // Only root can give a file away. EXPECT is used since ASSERT cannot return from a
             // lambda that yields a value.
             if (root) {
                 EXPECT_EQ(::chown((b / "install/client").c_str(), 4321, 4321), 0);
             }
             auto exe = as_running(b / "install/client");
             if (!root)
                 exe.path.clear(); // cannot give a file away; the row still refuses
             return exe;
         },
         false},
        {"a writable folder above",
         [](const fs::path& b) {
             ::chmod((b / "vendor").c_str(), 0777);
             // The plugin and its listed folder keep 0755; only the parent, vendor, is writable.
             return as_running(b / "vendor/plugins/plugin");
         },
         false},
        // The folder itself is trusted, not what lies below it or beside it under a longer
        // name.
        {"a program in a folder below ours",
         [](const fs::path& b) {
             fs::create_directories(b / "install/sub");
             ::chmod((b / "install/sub").c_str(), 0755);
             write_file(b / "install/sub/client", 0755);
             return as_running(b / "install/sub/client");
         },
         false},
        {"a program in a sibling whose name starts with ours",
         [](const fs::path& b) {
             fs::create_directories(b / "install2");
             ::chmod((b / "install2").c_str(), 0755);
             write_file(b / "install2/client", 0755);
             return as_running(b / "install2/client");
         },
         false},
        {"a program outside the folders",
         [](const fs::path& b) { return as_running(b / "elsewhere/stranger"); }, false},
        {"an interpreter of the system", [](const fs::path&) { return as_running("/bin/sh"); },
         false},
        {"a replaced executable",
         [](const fs::path& b) {
             auto exe = as_running(b / "install/client");
             // The new file is made while the old one still exists, so the two cannot share an
             // inode. After the rename the path is the same but the recorded inode no longer
             // matches.
             write_file(b / "install/client.new", 0755);
             fs::rename(b / "install/client.new", b / "install/client");
             return exe;
         },
         false},
        {"a deleted executable",
         [](const fs::path& b) {
             auto exe = as_running(b / "install/client");
             fs::remove(b / "install/client");
             return exe;
         },
         false},
        {"an empty path", [](const fs::path&) { return client_executable{}; }, false},
        {"a relative path",
         [](const fs::path& b) {
             auto exe = as_running(b / "install/client");
             // Device, inode, mode and owner stay those of an accepted file, so only the form of
             // the path differs.
             exe.path = "install/client";
             return exe;
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp(); // a fresh tree: rows change it
        // Runs before the check is built, since the row may alter the tree as well as choose the
        // client.
        const client_executable exe = row.client(base_);
        // Built per row because the tree, with the program's own file, is recreated each time.
        const client_check check(options());
        // A failing own executable refuses every client, which would make the refusing rows pass
        // for the wrong reason.
        ASSERT_TRUE(check.own_passes());
        EXPECT_EQ(check.is_internal(exe), row.passes) << check.refusal(exe).value_or("passes");
        EXPECT_TRUE(log_.has("api", 3,
                             "Signature check for " + exe.path + " - " +
                                 (row.passes ? "PASSED" : "FAILED") + "\n"));
        // Rewriting a file keeps its owner, so without this a client given to user 4321 would
        // spoil later rows.
        fs::remove_all(base_);
    }
}

TEST_F(ClientCheck, AFailingOwnExecutableFailsEveryClient) {
    // Must precede options(), which records this mode.
    ASSERT_EQ(::chmod((base_ / "install" / "program").c_str(), 0775), 0);
    const client_check check(options());
    EXPECT_FALSE(check.own_passes());
    EXPECT_FALSE(check.is_internal(as_running(base_ / "install" / "client")));
    // Decided once: mending the file later does not change the verdict.
    ASSERT_EQ(::chmod((base_ / "install" / "program").c_str(), 0755), 0);
    EXPECT_FALSE(check.is_internal(as_running(base_ / "install" / "client")));
}

TEST_F(ClientCheck, ReadsTheExecutableOfAProcessThroughProc) {
    const client_executable self = executable_of_process(::getpid());
    // The kernel's own link is the reference for the expected path.
    EXPECT_EQ(self.path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(self.opened);
    struct stat st {};
    ASSERT_EQ(::stat(self.path.c_str(), &st), 0);
    EXPECT_EQ(self.inode, st.st_ino);

    // A process that is gone answers nothing.
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers the child copied from the test process.
    if (child == 0)
        ::_exit(0);
    // Rules out a failed fork, whose -1 would also give an empty path below.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(executable_of_process(child).path.empty());
    EXPECT_TRUE(executable_of_process(0).path.empty());
    EXPECT_TRUE(executable_of_process(-1).path.empty());
}

} // namespace
} // namespace ombi::api
