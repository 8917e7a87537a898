// The user's temporary folder is the program's own below the shared one: once opened it is held,
// and everything later made or reached in it (folders, log files, the local sockets) goes through
// what was opened, even after its name has been swapped for a link to another folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/file_io.h"
#include "ombi/platform/kit/async_io.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/message_window.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/local_socket.h"
#include "ombi/testing/test_root.h"

namespace fs = std::filesystem;
namespace op = ombi::platform;

namespace {

// Everything below `folder` (names relative to it), for a message when something appeared.
std::vector<std::string> swap_test_entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    return names;
}

// A listener of someone else's making at `path` (this user's, as a planted socket would be).
int swap_test_listener(const fs::path& path, int type) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const ombi::testing::local_socket_address address(path);
    if (fd < 0 || ::bind(fd, address.get(), address.size()) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool swap_test_was_called(int listener) {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return false;
    ::close(peer);
    return true;
}

// The default temporary folder ("ombi-<uid>" in a shared TMPDIR, no runtime folder: the local
// sockets live in it too), swapped for a link to another folder of the user's once in use.
class TempFolderSwap : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("OMBI_TEMP_DIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        shared_ = root_.path() / "shared_tmp";
        fs::create_directories(shared_);
        ::chmod(shared_.c_str(), 01777);
        root_.set_env("TMPDIR", shared_.string());
        root_.set_env("XDG_CACHE_HOME", (root_.path() / "cache").string());
        temp_ = op::user_temp_dir();
        ASSERT_EQ(temp_, shared_ / ("ombi-" + std::to_string(::geteuid())));
        target_ = root_.path() / "target";
        fs::create_directories(target_);
        ::chmod(target_.c_str(), 0700);
    }

    // The held folder moves aside and a link to the target takes its name.
    void swap() {
        moved_ = shared_ / "moved";
        fs::rename(temp_, moved_);
        fs::create_directory_symlink(target_, temp_);
    }

    ombi::testing::test_root root_;
    fs::path shared_;
    fs::path temp_;
    fs::path target_;
    fs::path moved_;
};

TEST_F(TempFolderSwap, FoldersMadeInItAfterTheSwapAreMadeInTheFolderHeld) {
    struct use {
        const char* what;
        std::function<int()> run; // the error number of the use
        fs::path made;            // what it made, relative to the temporary folder
    };
    const std::vector<use> uses = {
        {"a folder walked from it by its name",
         [&] {
             op::open_folder made;
             return op::open_program_folder(op::user_temp_dir(), "xlog", true, made);
         },
         "xlog"},
        {"a folder deeper below it, split from its roots",
         [&] {
             fs::path root;
             fs::path below;
             if (!op::split_at_known_root(temp_ / "app" / "updater", root, below))
                 return EINVAL;
             EXPECT_EQ(root, temp_);
             EXPECT_EQ(below, fs::path("app") / "updater");
             op::open_folder made;
             return op::open_program_folder(root, below, true, made);
         },
         fs::path("app") / "updater"},
        {"a file written in the folder held",
         [&] {
             op::open_folder held;
             if (const int err = op::open_root_folder(op::user_temp_dir(), false, held))
                 return err;
             return op::write_file_atomically_in(held, "note.txt", "kept", 0600);
         },
         "note.txt"},
    };
    swap();
    for (const auto& u : uses) {
        SCOPED_TRACE(u.what);
        EXPECT_EQ(u.run(), 0);
        EXPECT_TRUE(fs::exists(moved_ / u.made));
    }
    EXPECT_EQ(swap_test_entries(target_), std::vector<std::string>{});
    // Its name is still the one it was found at.
    EXPECT_EQ(op::user_temp_dir(), temp_);
}

TEST_F(TempFolderSwap, TheLocalSocketsInItAreReachedInTheFolderHeld) {
    // The servers were made before the swap; a planted listener of the same names waits in the
    // link's target.
    auto window = op::message_window::create("ombiquen-window-swap");
    ASSERT_TRUE(window);
    auto server = op::local_stream_server::for_pipe("swap_pipe");
    ASSERT_TRUE(server);
    swap();
    const int planted_window = swap_test_listener(target_ / "ombiquen-window-swap", SOCK_SEQPACKET);
    const int planted_pipe = swap_test_listener(target_ / "swap_pipe", SOCK_STREAM);
    ASSERT_GE(planted_window, 0);
    ASSERT_GE(planted_pipe, 0);

    EXPECT_TRUE(op::message_window_present("ombiquen-window-swap"));
    const auto posted = op::post_window_message("ombiquen-window-swap", op::WM_USER, 7, 0);
    EXPECT_TRUE(posted.delivered);
    EXPECT_EQ(posted.receiver_pid, ::getpid());
    std::vector<op::window_message> got;
    EXPECT_TRUE(ombi::testing::eventually([&] {
        for (const auto& m : window->read())
            got.push_back(m);
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wparam, 7u);

    std::shared_ptr<op::local_stream> stream;
    EXPECT_NO_THROW(stream = op::local_stream::connect("swap_pipe"));
    EXPECT_TRUE(stream);
    std::shared_ptr<op::local_stream> served;
    served = server->accept(std::chrono::milliseconds(5000));
    EXPECT_TRUE(served);

    EXPECT_FALSE(swap_test_was_called(planted_window));
    EXPECT_FALSE(swap_test_was_called(planted_pipe));
    ::close(planted_window);
    ::close(planted_pipe);
}

TEST_F(TempFolderSwap, ARemovedFolderIsFoundAgainAndALinkAtItsNameRefused) {
    {
        op::open_folder held;
        ASSERT_EQ(op::open_root_folder(op::user_temp_dir(), false, held), 0);
    }
    swap();
    fs::remove_all(moved_);
    // The folder held is gone: it is found again, and the link now at its name is not taken.
    std::string note;
    const fs::path found = op::user_temp_dir(note);
    EXPECT_EQ(found, root_.path() / "cache" / "ombiquen" / "tmp");
    EXPECT_NE(note.find("symbolic link"), std::string::npos) << note;
    op::open_folder made;
    EXPECT_EQ(op::open_program_folder(found, "xlog", true, made), 0);
    EXPECT_EQ(swap_test_entries(target_), std::vector<std::string>{});
}

} // namespace
