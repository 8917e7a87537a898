// The program's local sockets in a folder whose path is too long for a socket address (a TMPDIR
// or an XDG_RUNTIME_DIR some 150 characters deep): each is bound at its usual name there and
// reached by a client, through the folder's descriptor; only a file name too long for even that
// is refused.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/kit/async_io.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/message_window.h"
#include "ombi/testing/descriptor_limit.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/local_socket.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/test_root.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace op = ombi::platform;

namespace {

// The longest socket file name taken whatever the folder (what fits behind
// "/proc/self/fd/<any descriptor>/" in an address).
constexpr std::size_t deep_socket_longest_name = 82;

// Where the sockets go in each case, set up in a test root.
struct deep_socket_setup {
    const char* what;
    // Sets the environment below `deep` (a folder of the user's, 0700, ~150 characters deep);
    // the folder the sockets are then expected in.
    std::function<fs::path(ombi::testing::test_root&, const fs::path& deep)> arrange;
};

const std::vector<deep_socket_setup>& deep_socket_setups() {
    static const std::vector<deep_socket_setup> setups = {
        {"a deep TMPDIR and no runtime folder: the user's temporary folder, held",
         [](ombi::testing::test_root& root, const fs::path& deep) {
             ::unsetenv("OMBI_TEMP_DIR");
             ::unsetenv("XDG_RUNTIME_DIR");
             root.set_env("TMPDIR", deep.string());
             root.set_env("XDG_CACHE_HOME", (root.path() / "cache").string());
             return deep / ("ombi-" + std::to_string(::geteuid()));
         }},
        {"a deep XDG_RUNTIME_DIR",
         [](ombi::testing::test_root& root, const fs::path& deep) {
             root.set_env("XDG_RUNTIME_DIR", deep.string());
             return deep;
         }},
        {"both deep, the runtime folder a different one",
         [](ombi::testing::test_root& root, const fs::path& deep) {
             ::unsetenv("OMBI_TEMP_DIR");
             root.set_env("TMPDIR", deep.string());
             root.set_env("XDG_CACHE_HOME", (root.path() / "cache").string());
             const fs::path runtime = deep / "runtime";
             fs::create_directory(runtime);
             ::chmod(runtime.c_str(), 0700);
             root.set_env("XDG_RUNTIME_DIR", runtime.string());
             return runtime;
         }},
    };
    return setups;
}

// One server and its clients: binds `name`, reaches it as the program's clients do; an empty
// text when a client got through, else what failed.
struct deep_socket_use {
    const char* what;
    std::function<std::string(const std::string& name)> serve_and_reach;
};

// Whether the socket `name` is at its usual name in the runtime folder, where other programs
// look for it.
bool deep_socket_at_its_name(const std::string& name) {
    struct stat st {};
    return ::lstat((op::runtime_dir() / name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string deep_window_round(const std::string& name) {
    std::string error;
    const auto window = op::message_window::create(name, &error);
    if (!window)
        return "the window was not made: " + error;
    if (!deep_socket_at_its_name(name))
        return "no socket at the window's name";
    if (op::find_message_window(name) != std::optional<pid_t>(::getpid()))
        return "the window was not found";
    if (!op::post_window_message(name, op::WM_USER, 7, 8).delivered)
        return "the message was not delivered";
    std::vector<op::window_message> got;
    ombi::testing::eventually([&] {
        pollfd ready{window->descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 5) > 0)
            for (const auto& m : window->read())
                got.push_back(m);
        return !got.empty();
    });
    if (got.empty() || got[0].id != op::WM_USER || got[0].wparam != 7u)
        return "the window read no message";
    return {};
}

// A byte from the client to the server's side of the connection.
std::string deep_stream_round(op::local_stream_server& server,
                              const std::function<std::shared_ptr<op::local_stream>()>& connect) {
    if (!deep_socket_at_its_name(server.path().filename().string()))
        return "no socket at the server's name";
    auto accepted = std::async(std::launch::async, [&] { return server.accept(10s); });
    std::shared_ptr<op::local_stream> client;
    try {
        client = connect();
    } catch (const op::io_error& e) {
        server.close();
        accepted.wait();
        return std::string("the client did not connect: ") + e.what();
    }
    const auto peer = accepted.get();
    if (!peer)
        return "the server accepted nobody";
    if (!client->write("x", 1))
        return "the client could not write";
    pollfd ready{peer->native_handle(), POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 10000) != 1 || ::recv(peer->native_handle(), &byte, 1, 0) != 1 ||
        byte != 'x')
        return "the server's side read nothing";
    return {};
}

const std::vector<deep_socket_use>& deep_socket_uses() {
    static const std::vector<deep_socket_use> uses = {
        {"a message window, found and posted to", deep_window_round},
        {"a pipe's stream server and client",
         [](const std::string& name) -> std::string {
             std::unique_ptr<op::local_stream_server> server;
             try {
                 server = op::local_stream_server::for_pipe("\\\\.\\pipe\\" + name);
             } catch (const op::io_error& e) {
                 return std::string("the server did not listen: ") + e.what();
             }
             return deep_stream_round(*server, [&] { return op::local_stream::connect(name); });
         }},
        {"a stream server at a path and its client",
         [](const std::string& name) -> std::string {
             const fs::path socket = op::runtime_dir() / name;
             std::unique_ptr<op::local_stream_server> server;
             try {
                 server = op::local_stream_server::at_path(socket);
             } catch (const op::io_error& e) {
                 return std::string("the server did not listen: ") + e.what();
             }
             return deep_stream_round(*server,
                                      [&] { return op::local_stream::connect_path(socket); });
         }},
    };
    return uses;
}

class LocalSocketDeepFolder : public ::testing::Test {
protected:
    ombi::testing::test_root root_;
    ombi::testing::log_capture log_;
};

} // namespace

TEST_F(LocalSocketDeepFolder, EachServerBindsItsUsualNameAndItsClientReachesIt) {
    const std::vector<std::string> names = {
        "OmbiQuenMainWindow",
        "ombiquen-window-42",
        std::string(deep_socket_longest_name, 'n'),
    };
    int case_number = 0;
    for (const auto& setup : deep_socket_setups()) {
        SCOPED_TRACE(setup.what);
        const fs::path base = root_.path() / std::to_string(case_number++);
        fs::create_directory(base);
        const fs::path deep = ombi::testing::make_deep_folder(base, 150);
        const fs::path folder = setup.arrange(root_, deep);
        ASSERT_EQ(op::runtime_dir(), folder);
        for (const auto& use : deep_socket_uses()) {
            SCOPED_TRACE(use.what);
            for (const auto& name : names) {
                SCOPED_TRACE(name);
                // Too long for an address by its path: the case this is about.
                ASSERT_GE((folder / name).native().size(), sizeof(sockaddr_un{}.sun_path));
                EXPECT_EQ(use.serve_and_reach(name), "");
                // Removed once closed.
                struct stat left {};
                EXPECT_NE(::lstat((folder / name).c_str(), &left), 0);
            }
        }
    }
}

TEST_F(LocalSocketDeepFolder, ANameTooLongForAnyAddressIsRefusedWithAReason) {
    const fs::path deep = ombi::testing::make_deep_folder(root_.path(), 150);
    root_.set_env("XDG_RUNTIME_DIR", deep.string());
    const std::string name(deep_socket_longest_name + 1, 'n');
    std::string error;
    EXPECT_FALSE(op::message_window::create(name, &error));
    EXPECT_NE(error.find("is too long (at most 82 bytes)"), std::string::npos) << error;
    EXPECT_FALSE(op::post_window_message(name, op::WM_USER).delivered);
    EXPECT_FALSE(op::find_message_window(name));
    try {
        (void)op::socket_path_for_pipe(name);
        ADD_FAILURE() << "a pipe name of " << name.size() << " bytes was taken";
    } catch (const op::io_error& e) {
        EXPECT_EQ(e.error_number(), ENAMETOOLONG);
        EXPECT_NE(std::string(e.what()).find("is too long (at most 82 bytes)"), std::string::npos)
            << e.what();
    }
    // Nothing was made.
    EXPECT_TRUE(fs::is_empty(deep));
}

// A client needs no descriptor beyond its socket's, as one that connects by the path does: the
// deep folder is held once reached, so that a process short of descriptors still reaches its
// peers (a second start finding the window, a client of the API).
TEST_F(LocalSocketDeepFolder, AClientWithOneDescriptorLeftStillReachesTheDeepFolder) {
    const fs::path deep = ombi::testing::make_deep_folder(root_.path(), 150);
    root_.set_env("XDG_RUNTIME_DIR", deep.string());
    const auto window = op::message_window::create("OmbiQuenMainWindow");
    ASSERT_TRUE(window);
    const auto server = op::local_stream_server::for_pipe("agent");
    // Reached once, with descriptors to spare.
    ASSERT_EQ(op::find_message_window("OmbiQuenMainWindow"), std::optional<pid_t>(::getpid()));
    (void)op::local_stream::connect("agent");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the window" : "the pipe");
        ombi::testing::one_descriptor_left limit;
        if (round == 0) {
            EXPECT_EQ(op::find_message_window("OmbiQuenMainWindow"),
                      std::optional<pid_t>(::getpid()));
        } else {
            std::shared_ptr<op::local_stream> client;
            EXPECT_NO_THROW(client = op::local_stream::connect("agent"));
        }
    }
}
