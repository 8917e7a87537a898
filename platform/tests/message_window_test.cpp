#include "ombi/platform/message_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/accept_backoff.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/known_folders.h"
#include "ombi/testing/descriptor_limit.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/local_socket.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/test_root.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mw = ombi::platform;

namespace {

std::vector<std::uint8_t> window_test_raw(std::uint32_t id, std::uint32_t reserved,
                                          std::uint64_t wparam, std::uint64_t lparam) {
    std::vector<std::uint8_t> bytes(24);
    std::memcpy(bytes.data(), &id, 4);
    std::memcpy(bytes.data() + 4, &reserved, 4);
    std::memcpy(bytes.data() + 8, &wparam, 8);
    std::memcpy(bytes.data() + 16, &lparam, 8);
    return bytes;
}

// A raw peer of the window: one connection, records sent as they are given. The address holds
// a descriptor of its folder: a test short of descriptors makes it before.
int window_test_connect(const ombi::testing::local_socket_address& address) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(fd, address.get(), address.size()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int window_test_connect(const std::string& name) {
    return window_test_connect(ombi::testing::local_socket_address(mw::runtime_dir() / name));
}

// Reads until `count` messages came (or a generous limit passed), as an owner's loop would.
std::vector<mw::window_message> window_test_collect(mw::message_window& window, std::size_t count) {
    std::vector<mw::window_message> all;
    ombi::testing::eventually([&] {
        pollfd ready{window.descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 5) > 0)
            for (const auto& m : window.read())
                all.push_back(m);
        return all.size() >= count;
    });
    return all;
}

class MessageWindow : public ::testing::Test {
protected:
    ombi::testing::test_root root_;
    ombi::testing::log_capture log_;
};

} // namespace

TEST(MessageWindowRecord, MalformedRecordsAreRefusedWithAReason) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* why; // empty: accepted
    } rows[] = {
        {"empty", {}, "a record of 0 bytes, not 24"},
        {"one byte short",
         [] {
             auto b = window_test_raw(mw::WM_USER, 0, 0, 0);
             b.pop_back();
             return b;
         }(),
         "a record of 23 bytes, not 24"},
        {"one byte long",
         [] {
             auto b = window_test_raw(mw::WM_USER, 0, 0, 0);
             b.push_back(0);
             return b;
         }(),
         "a record of 25 bytes, not 24"},
        {"reserved field set", window_test_raw(mw::WM_USER, 1, 0, 0),
         "a record whose reserved field is 1, not 0"},
        {"reserved field high bit", window_test_raw(mw::WM_CLOSE, 0x80000000u, 0, 0),
         "a record whose reserved field is 2147483648, not 0"},
        {"unknown id 0", window_test_raw(0, 0, 0, 0), "a record of the unknown message 0"},
        {"unknown id beside WM_USER", window_test_raw(mw::WM_USER + 1, 0, 0, 0),
         "a record of the unknown message 1025"},
        {"just below WM_APP", window_test_raw(mw::WM_APP - 1, 0, 0, 0),
         "a record of the unknown message 32767"},
        {"just past the program's own range", window_test_raw(mw::WM_APP_LAST + 1, 0, 0, 0),
         "a record of the unknown message 49152"},
        {"WM_USER", window_test_raw(mw::WM_USER, 0, 7, 9), ""},
        {"WM_APP plus an action", window_test_raw(mw::WM_APP + 4, 0, 3, 0), ""},
        {"the last of the program's own", window_test_raw(mw::WM_APP_LAST, 0, 0, 0), ""},
        {"WM_CLOSE", window_test_raw(mw::WM_CLOSE, 0, 0, 0), ""},
        {"WM_QUIT with full parameters", window_test_raw(mw::WM_QUIT, 0, ~0ull, 1ull << 63), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string why;
        const auto parsed = mw::parse_window_record(row.bytes.data(), row.bytes.size(), &why);
        if (*row.why) {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(why, row.why);
            continue;
        }
        ASSERT_TRUE(parsed) << why;
        EXPECT_EQ(mw::encode_window_record(parsed->id, parsed->wparam, parsed->lparam), row.bytes);
    }
    // The length is checked before anything is read.
    EXPECT_FALSE(mw::parse_window_record(nullptr, 24));
}

TEST_F(MessageWindow, APostedMessageArrivesWithTheSendersPid) {
    auto window = mw::message_window::create("OmbiQuenMainWindow");
    ASSERT_TRUE(window);
    struct stat info {};
    ASSERT_EQ(::lstat((mw::runtime_dir() / "OmbiQuenMainWindow").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(mw::find_message_window("OmbiQuenMainWindow"), std::optional<pid_t>(::getpid()));
    const auto posted = mw::post_window_message("OmbiQuenMainWindow", mw::WM_USER, 5, 6);
    EXPECT_TRUE(posted.delivered);
    EXPECT_EQ(posted.receiver_pid, ::getpid());
    ASSERT_TRUE(mw::post_window_message("OmbiQuenMainWindow", mw::WM_CLOSE).delivered);

    const auto got = window_test_collect(*window, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, mw::WM_USER);
    EXPECT_EQ(got[0].wparam, 5u);
    EXPECT_EQ(got[0].lparam, 6u);
    EXPECT_EQ(got[0].sender_pid, ::getpid());
    EXPECT_EQ(got[1].id, mw::WM_CLOSE);
    // Senders that left are let go.
    EXPECT_TRUE(ombi::testing::eventually([&] {
        window->read();
        return window->peer_count() == 0;
    }));

    window.reset();
    EXPECT_FALSE(fs::exists(mw::runtime_dir() / "OmbiQuenMainWindow"));
    EXPECT_FALSE(mw::message_window_present("OmbiQuenMainWindow"));
}

TEST_F(MessageWindow, MalformedRecordsOnTheSocketAreLoggedAndTheRestStillArrives) {
    auto window = mw::message_window::create("ombiquen-window-test");
    ASSERT_TRUE(window);
    const int peer = window_test_connect("ombiquen-window-test");
    ASSERT_GE(peer, 0);
    auto send = [&](const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    };
    auto long_record = window_test_raw(mw::WM_USER, 0, 0, 0);
    long_record.resize(4096, 0xee);
    send(std::vector<std::uint8_t>(23, 0));
    send(long_record);
    send(window_test_raw(mw::WM_USER, 3, 0, 0));
    send(window_test_raw(77, 0, 0, 0));
    send(window_test_raw(mw::WM_QUIT, 0, 1, 2));
    const auto got = window_test_collect(*window, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, mw::WM_QUIT);
    EXPECT_EQ(got[0].wparam, 1u);
    const std::string pid = std::to_string(::getpid());
    // The first refusal says why; the others of the peer are summed up when it goes.
    EXPECT_TRUE(log_.has("platform", 1,
                         "Window ombiquen-window-test: refused a record of 23 bytes, not 24 from "
                         "pid " +
                             pid + "\n"));
    for (const std::string why :
         {"a record of 4096 bytes, not 24", "a record whose reserved field is 3, not 0",
          "a record of the unknown message 77"})
        EXPECT_FALSE(
            log_.has("platform", 1,
                     "Window ombiquen-window-test: refused " + why + " from pid " + pid + "\n"))
            << why;
    // An empty record ends the peer like a close does; the window goes on.
    ASSERT_EQ(::send(peer, "", 0, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(ombi::testing::eventually([&] {
        window->read();
        return window->peer_count() == 0;
    }));
    EXPECT_TRUE(
        log_.has("platform", 1,
                 "Window ombiquen-window-test: refused 3 more records from pid " + pid + "\n"));
    ::close(peer);
    EXPECT_TRUE(mw::post_window_message("ombiquen-window-test", mw::WM_USER).delivered);
    EXPECT_EQ(window_test_collect(*window, 1).size(), 1u);
}

// A killed program leaves its socket file behind with nobody listening on it.
TEST_F(MessageWindow, AStaleSocketIsReplacedAndALiveOneKept) {
    const fs::path path = mw::runtime_dir() / "OmbiQuenMainWindow";
    {
        const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const ombi::testing::local_socket_address address(path);
        ASSERT_EQ(::bind(stale, address.get(), address.size()), 0);
        ::close(stale);
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(mw::message_window_present("OmbiQuenMainWindow"));
    EXPECT_FALSE(mw::post_window_message("OmbiQuenMainWindow", mw::WM_USER).delivered);

    auto window = mw::message_window::create("OmbiQuenMainWindow");
    ASSERT_TRUE(window);
    EXPECT_TRUE(log_.has("platform", 3, "Window OmbiQuenMainWindow: replaced a stale socket\n"));

    std::string error;
    EXPECT_FALSE(mw::message_window::create("OmbiQuenMainWindow", &error));
    EXPECT_EQ(error, path.string() + " is served by a running program");
    EXPECT_TRUE(mw::message_window_present("OmbiQuenMainWindow")) << "the first one still serves";
}

// The runtime folder swapped for another folder of the user's after the window was made: the
// window's end removes its own socket in the folder it opened, and leaves the other folder's
// file of that name alone.
TEST_F(MessageWindow, TheFolderSwappedAfterTheOpenIsNotGoneThrough) {
    const fs::path runtime = root_.runtime();
    const fs::path moved = root_.path() / "moved";
    auto window = mw::message_window::create("OmbiQuenMainWindow");
    ASSERT_TRUE(window);
    fs::rename(runtime, moved);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::ofstream(runtime / "OmbiQuenMainWindow") << "the other folder's";
    window.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "OmbiQuenMainWindow")))
        << "its own socket is removed";
    EXPECT_TRUE(fs::exists(runtime / "OmbiQuenMainWindow")) << "the other folder's file is left";
}

TEST_F(MessageWindow, NamesThatAreNoSocketOfThisUserAreLeftAlone) {
    const fs::path file = mw::runtime_dir() / "plain-file";
    std::ofstream(file) << "keep me";
    std::string error;
    EXPECT_FALSE(mw::message_window::create("plain-file", &error));
    EXPECT_EQ(error, file.string() + " exists and is not this user's socket");
    EXPECT_TRUE(fs::exists(file));
    for (const char* bad : {"", "a/b", "..", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(mw::message_window::create(bad, &error));
        EXPECT_FALSE(mw::post_window_message(bad, mw::WM_USER).delivered);
    }
    EXPECT_FALSE(mw::message_window::create(std::string(200, 'x'), &error));
    EXPECT_NE(error.find("is too long"), std::string::npos) << error;
}

// Nobody reads: once the socket's queue of newcomers is full, a post waits one second of its
// clock and then drops the message.
TEST_F(MessageWindow, APostToAFullSocketIsDroppedAfterOneSecond) {
    auto window = mw::message_window::create("ombiquen-window-full");
    ASSERT_TRUE(window);
    ombi::platform::manual_clock time;
    int delivered = 0;
    std::future<mw::post_result> blocked;
    for (int i = 0; i < 1000; ++i) {
        auto attempt = std::async(std::launch::async, [&time] {
            return mw::post_window_message("ombiquen-window-full", mw::WM_USER, 0, 0, time);
        });
        ASSERT_TRUE(ombi::testing::eventually([&] {
            return attempt.wait_for(0s) == std::future_status::ready || time.waiters() > 0;
        }));
        if (attempt.wait_for(0s) == std::future_status::ready) {
            ASSERT_TRUE(attempt.get().delivered);
            ++delivered;
            continue;
        }
        blocked = std::move(attempt);
        break;
    }
    ASSERT_TRUE(blocked.valid()) << "the socket never filled";
    time.advance(999ms);
    ASSERT_TRUE(time.wait_for_waiters(1, 10s));
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout) << "waits the whole second";
    time.advance(1ms);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(blocked.get().delivered);
    EXPECT_TRUE(log_.has(
        "platform", 1,
        "Message 1024 to window ombiquen-window-full dropped: its socket stayed full for a "
        "second\n"));
    // What was queued before is still there, and room comes back once the owner reads.
    EXPECT_EQ(window_test_collect(*window, delivered).size(), static_cast<std::size_t>(delivered));
    EXPECT_TRUE(
        mw::post_window_message("ombiquen-window-full", mw::WM_CLOSE, 0, 0, time).delivered);
}

// Only a peer of the window's own user is heard. Another user can reach the socket only when
// its folder and mode are opened up, as here; the check still turns it away.
TEST_F(MessageWindow, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    auto window = mw::message_window::create("ombiquen-window-users");
    ASSERT_TRUE(window);
    const fs::path dir = mw::runtime_dir();
    const fs::path path = dir / "ombiquen-window-users";
    const auto root_mode = fs::status(root_.path()).permissions();
    fs::permissions(root_.path(), root_mode | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(path, fs::perms::all);
    // Everything the peer needs is made before the fork: the child only makes system calls. It
    // reaches the socket through the folder held, past folders above it that are not open to
    // it (TMPDIR=/tmp/user/0), once its /proc/self is its own again.
    const ombi::testing::local_socket_address address(path);
    const auto record = mw::encode_window_record(mw::WM_QUIT, 0, 0);
    const pid_t peer = ::fork();
    if (peer == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::connect(fd, address.get(), address.size()) != 0)
            ::_exit(3);
        ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    fs::permissions(dir, fs::perms::owner_all);
    fs::permissions(root_.path(), root_mode);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the peer could not connect";
    EXPECT_TRUE(ombi::testing::eventually([&] {
        EXPECT_TRUE(window->read().empty());
        return log_.has("platform", 1,
                        "Window ombiquen-window-users: refused a peer of user 65534 (pid " +
                            std::to_string(peer) + "): not this user\n");
    }));
    EXPECT_EQ(window->peer_count(), 0u);
}

// An owner that waits in the window's own set: records and its own descriptors in one wait,
// and a sender's records (even one not accepted yet) before the signal that came after them.
TEST_F(MessageWindow, OneWaitCoversTheOwnersDescriptorsAndTakesTheRecordsBeforeThem) {
    auto window = mw::message_window::create("ombiquen-window-wait");
    ASSERT_TRUE(window);
    const int signal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(signal, 0);
    ASSERT_TRUE(window->watch_descriptor(signal, 77));
    EXPECT_FALSE(window->watch_descriptor(signal, 78)) << "watched already";
    EXPECT_FALSE(window->watch_descriptor(-1, 79));
    EXPECT_TRUE(log_.has("platform", 1,
                         "Window ombiquen-window-wait: cannot watch descriptor " +
                             std::to_string(signal) + ": watched already\n"));

    std::vector<mw::window_message> messages;
    std::vector<std::uint64_t> ready;
    ASSERT_TRUE(window->wait(0, messages, ready));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(ready.empty());

    const int peer = window_test_connect("ombiquen-window-wait");
    ASSERT_GE(peer, 0);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        const auto record = mw::encode_window_record(mw::WM_APP + 1, i, 0);
        ASSERT_EQ(::send(peer, record.data(), record.size(), MSG_NOSIGNAL), 24);
    }
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(signal, &one, sizeof one), 8);
    // The connection is still waiting to be accepted: one wait takes all of it.
    ASSERT_TRUE(window->wait(10000, messages, ready));
    ASSERT_EQ(messages.size(), 3u);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(messages[i - 1].wparam, i);
        EXPECT_EQ(messages[i - 1].sender_pid, ::getpid());
    }
    EXPECT_EQ(ready, std::vector<std::uint64_t>{77});

    // Readable until the owner takes it; then a record alone brings no key.
    messages.clear();
    ready.clear();
    ASSERT_TRUE(window->wait(0, messages, ready));
    EXPECT_EQ(ready, std::vector<std::uint64_t>{77});
    std::uint64_t count = 0;
    ASSERT_EQ(::read(signal, &count, sizeof count), 8);
    const auto last = mw::encode_window_record(mw::WM_USER, 4, 0);
    ASSERT_EQ(::send(peer, last.data(), last.size(), MSG_NOSIGNAL), 24);
    messages.clear();
    ready.clear();
    ASSERT_TRUE(window->wait(10000, messages, ready));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wparam, 4u);
    EXPECT_TRUE(ready.empty());

    // Unwatched, it is no longer reported.
    window->unwatch_descriptor(signal);
    ASSERT_EQ(::write(signal, &one, sizeof one), 8);
    messages.clear();
    ASSERT_TRUE(window->wait(0, messages, ready));
    EXPECT_TRUE(ready.empty());
    ::close(peer);
    ::close(signal);
}

// Records are taken several to a call: across the calls' and the per-peer bounds a long run
// from one sender still comes whole and in order, its malformed records left out.
TEST_F(MessageWindow, ALongRunOfRecordsFromOnePeerArrivesInOrder) {
    auto window = mw::message_window::create("ombiquen-window-run");
    ASSERT_TRUE(window);
    const int peer = window_test_connect("ombiquen-window-run");
    ASSERT_GE(peer, 0);
    // The socket queues only a few records: the sender waits for the reader as it goes.
    std::vector<std::uint64_t> sent;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint64_t i = 0; i < 150; ++i) {
        records.push_back(mw::encode_window_record(mw::WM_APP + 1, i, 0));
        if (i % 10 == 9)
            records.back().resize(23);
        else
            sent.push_back(i);
    }
    std::atomic<int> failed_sends{0};
    std::thread sender([&] {
        for (const auto& record : records)
            if (::send(peer, record.data(), record.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(record.size()))
                ++failed_sends;
    });
    const auto got = window_test_collect(*window, sent.size());
    sender.join();
    EXPECT_EQ(failed_sends, 0);
    std::vector<std::uint64_t> order;
    for (const auto& m : got)
        order.push_back(m.wparam);
    EXPECT_EQ(order, sent);
    ::close(peer);
}

namespace {

int window_test_lines_with(const ombi::testing::log_capture& log, const std::string& part) {
    int n = 0;
    for (const auto& line : log.lines())
        n += line.message.find(part) != std::string::npos;
    return n;
}

// Whether the window has ended the peer's connection (it reads the end of it).
bool window_test_ended(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

void window_test_send(int fd, std::uint32_t id) {
    const auto record = mw::encode_window_record(id, 0, 0);
    ASSERT_EQ(::send(fd, record.data(), record.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(record.size()));
}

} // namespace

// Peers that connect and send nothing can neither hold the window shut nor stay: with 64 held,
// the one idle longest makes room for a newcomer (a second start's quit gets through), and a
// peer with no message for three seconds of the window's clock is dropped.
TEST_F(MessageWindow, IdlePeersCannotHoldItShutAndGoAfterThreeSecondsOfItsClock) {
    const std::string name = "ombiquen-window-held";
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(window_test_connect(name));
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(ombi::testing::eventually([&] {
            window->read();
            return window->peer_count() == idle.size();
        }));
    }
    const int quitter = window_test_connect(name);
    ASSERT_GE(quitter, 0);
    window_test_send(quitter, mw::WM_QUIT);
    const auto got = window_test_collect(*window, 1);
    ASSERT_EQ(got.size(), 1u) << "the newcomer was turned away";
    EXPECT_EQ(got[0].id, mw::WM_QUIT);
    EXPECT_EQ(window->peer_count(), 64u);
    EXPECT_EQ(window_test_lines_with(log_, "dropped the one idle longest"), 1);
    int ended = 0;
    for (const int fd : idle)
        ended += window_test_ended(fd);
    EXPECT_EQ(ended, 1) << "one made room";

    // One of them sends after two seconds and stays; the rest go at three.
    time.advance(2s);
    const int sender = idle.back();
    window_test_send(sender, mw::WM_APP + 1);
    ASSERT_EQ(window_test_collect(*window, 1).size(), 1u);
    time.advance(999ms);
    window->read();
    EXPECT_EQ(window->peer_count(), 64u) << "dropped early";
    time.advance(1ms);
    window->read();
    EXPECT_EQ(window->peer_count(), 1u);
    EXPECT_FALSE(window_test_ended(sender));
    // Sixteen lines a period say so; the sum of the rest follows once the period is over.
    EXPECT_EQ(window_test_lines_with(log_, "no message from it in 3 s"), 16);
    time.advance(2s);
    window->read();
    EXPECT_EQ(window->peer_count(), 0u);
    EXPECT_TRUE(window_test_ended(sender));
    time.advance(1s);
    window->read();
    EXPECT_TRUE(log_.has("platform", 1,
                         "Window " + name +
                             ": 48 more lines on refused or dropped peers were not logged\n"));
    for (const int fd : idle) {
        EXPECT_TRUE(window_test_ended(fd));
        ::close(fd);
    }
    ::close(quitter);
    // It still serves.
    EXPECT_TRUE(mw::post_window_message(name, mw::WM_USER, 0, 0, time).delivered);
    EXPECT_EQ(window_test_collect(*window, 1).size(), 1u);
}

// A peer that floods refused records costs a line, not a line per record; many peers that each
// send one cost at most sixteen lines a period and a sum.
TEST_F(MessageWindow, RefusedRecordsAreLoggedOncePerPeerAndSixteenTimesAPeriod) {
    const std::string name = "ombiquen-window-flood";
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    const std::string pid = std::to_string(::getpid());
    const int flooder = window_test_connect(name);
    ASSERT_GE(flooder, 0);
    constexpr int flood = 20000;
    std::atomic<int> failed_sends{0};
    std::thread sender([&] {
        const auto record = window_test_raw(77, 0, 0, 0);
        for (int i = 0; i < flood; ++i)
            if (::send(flooder, record.data(), record.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(record.size()))
                ++failed_sends;
        const auto last = mw::encode_window_record(mw::WM_QUIT, 0, 0);
        if (::send(flooder, last.data(), last.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(last.size()))
            ++failed_sends;
    });
    const auto got = window_test_collect(*window, 1);
    sender.join();
    ASSERT_EQ(failed_sends, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, mw::WM_QUIT);
    ::close(flooder);
    ASSERT_TRUE(ombi::testing::eventually([&] {
        window->read();
        return window->peer_count() == 0;
    }));
    EXPECT_EQ(window_test_lines_with(log_, "refused a record of the unknown message 77"), 1);
    EXPECT_TRUE(log_.has("platform", 1,
                         "Window " + name + ": refused " + std::to_string(flood - 1) +
                             " more records from pid " + pid + "\n"));
    std::size_t bytes = 0;
    for (const auto& line : log_.lines())
        bytes += line.message.size();
    EXPECT_LT(bytes, 4096u);

    // Forty peers with one refused record each: sixteen lines in the period (the one above
    // among them), the rest summed up once it is over.
    std::vector<int> peers;
    for (int i = 0; i < 40; ++i) {
        peers.push_back(window_test_connect(name));
        ASSERT_GE(peers.back(), 0);
        const auto record = window_test_raw(78, 0, 0, 0);
        ASSERT_EQ(::send(peers.back(), record.data(), record.size(), MSG_NOSIGNAL), 24);
        ASSERT_TRUE(ombi::testing::eventually([&] {
            window->read();
            return window->peer_count() == peers.size();
        }));
    }
    EXPECT_EQ(window_test_lines_with(log_, "refused a record of the unknown message 78"), 14);
    time.advance(2s); // within the period
    window->read();
    EXPECT_EQ(window_test_lines_with(log_, "were not logged"), 0);
    time.advance(1s);
    window->read();
    EXPECT_TRUE(log_.has("platform", 1,
                         "Window " + name +
                             ": 26 more lines on refused or dropped peers were not logged\n"));
    for (const int fd : peers)
        ::close(fd);
}

// Out of descriptors with a peer waiting, the window does not try again each time its owner's
// loop wakes: it takes the peer out of the set for the servers' back-off on its clock, says
// once that it runs short and once that it accepts again, and its descriptor wakes the owner
// when the next attempt is due.
TEST_F(MessageWindow, ShortOfDescriptorsItAcceptsAgainAfterTheBackOff) {
    const std::string name = "ombiquen-window-short";
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    // What runs under the limit runs once before it (the sanitizers look up a type the first
    // time a check meets it, through a descriptor): a logged refusal, the clock's calls.
    {
        const int first = window_test_connect(name);
        ASSERT_GE(first, 0);
        const auto record = window_test_raw(79, 0, 0, 0);
        ASSERT_EQ(::send(first, record.data(), record.size(), MSG_NOSIGNAL), 24);
        ASSERT_TRUE(ombi::testing::eventually([&] {
            window->read();
            return window_test_lines_with(log_, "unknown message 79") == 1;
        }));
        ::close(first);
        ASSERT_TRUE(ombi::testing::eventually([&] {
            window->read();
            return window->peer_count() == 0;
        }));
        (void)window_test_lines_with(log_, "Too many open files");
    }
    auto failures = [&] { return window_test_lines_with(log_, "Too many open files"); };
    // Under the limit only what needs no descriptor: the outcomes are checked after it (the
    // sanitizers' first look at a type through a descriptor included).
    int peer = -1;
    int after_wakes = 0, early[3] = {}, on_time[3] = {};
    std::size_t peers_meanwhile = 0;
    const ombi::testing::local_socket_address peer_address(mw::runtime_dir() / name);
    {
        ombi::testing::one_descriptor_left limit;
        // The peer's socket takes the last one: the window has none for its end.
        peer = window_test_connect(peer_address);
        if (peer >= 0) {
            const auto record = mw::encode_window_record(mw::WM_USER, 0, 0);
            (void)::send(peer, record.data(), record.size(), MSG_NOSIGNAL);
        }
        // The owner's loop woken again and again meanwhile.
        for (int i = 0; i < 100; ++i)
            window->read();
        after_wakes = failures();
        const std::chrono::milliseconds delays[] = {50ms, 100ms, 200ms};
        for (int step = 0; step < 3; ++step) {
            time.advance(delays[step] - 1ms);
            window->read();
            early[step] = failures();
            time.advance(1ms);
            window->read();
            on_time[step] = failures();
        }
        peers_meanwhile = window->peer_count();
    }
    ASSERT_GE(peer, 0);
    EXPECT_EQ(after_wakes, 1) << "it tried again at once";
    EXPECT_TRUE(log_.has("platform", 1,
                         "Cannot accept connections (Window " + name +
                             ": accept failed: Too many open files); trying again until the "
                             "process has descriptors to spare.\n"));
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(early[step], step + 1) << "tried before its time";
        EXPECT_EQ(on_time[step], step + 2) << "not tried once its time came";
    }
    EXPECT_EQ(peers_meanwhile, 0u);
    time.advance(400ms);
    // An owner that reads when the descriptor is readable is woken for the next attempt.
    pollfd ready{window->descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "the descriptor does not wake its owner";
    const auto got = window_test_collect(*window, 1);
    ASSERT_EQ(got.size(), 1u) << "the waiting peer was not served";
    EXPECT_EQ(got[0].id, mw::WM_USER);
    EXPECT_EQ(log_.count("Accepting connections again.\n"), 1);
    EXPECT_EQ(failures(), 4);
    ::close(peer);
}

// Peers connecting in a loop cost a bounded share of a core: past the pace's burst the next is
// accepted only when the window's clock brings its turn (it waits in the backlog meanwhile),
// with one line for the episode; after a quiet second a peer is heard at once.
TEST_F(MessageWindow, PeersPastTheBurstAreAcceptedOnlyAsItsClockMoves) {
    const std::string name = "ombiquen-window-paced";
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    const std::string paced = "Connections to window " + name + " come faster than " +
                              std::to_string(pace.rate) +
                              " a second: accepting at most that many until they slow down.\n";
    auto post = [&](std::uint32_t id) {
        const int fd = window_test_connect(name);
        EXPECT_GE(fd, 0);
        window_test_send(fd, id);
        ::close(fd);
    };
    // The burst: heard with no time passing.
    for (std::size_t i = 0; i < pace.burst; ++i) {
        post(mw::WM_APP + 1);
        ASSERT_EQ(window_test_collect(*window, 1).size(), 1u) << i;
    }
    EXPECT_EQ(log_.count(paced), 0);
    // Past it, each in turn as the clock moves.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        post(mw::WM_APP + 2);
        EXPECT_TRUE(window->read().empty()) << "accepted without waiting for its turn";
        time.advance(pace.interval());
        const auto got = window_test_collect(*window, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, mw::WM_APP + 2);
    }
    EXPECT_EQ(log_.count(paced), 1) << "once for the episode";
    // A quiet second fills the bucket again: the episode ends, and a peer is heard at once.
    time.advance(std::chrono::seconds(1));
    window->read();
    EXPECT_EQ(log_.count("Connections to window " + name +
                         " come at an ordinary pace again (2 waited their turn).\n"),
              1);
    post(mw::WM_QUIT);
    const auto got = window_test_collect(*window, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, mw::WM_QUIT);
    EXPECT_EQ(log_.count(paced), 1);
}

// A program's last records may come on a connection that waits for the pace: with the burst
// spent, whatever waits in the backlog when the owner's descriptor says that the program ended
// is accepted and read by the same wait, before the end is reported, with no time passing.
TEST_F(MessageWindow, RecordsWaitingForThePaceComeBeforeTheEndOfTheirProgram) {
    const std::string name = "ombiquen-window-ended";
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    const int ended = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(ended, 0);
    ASSERT_TRUE(window->watch_descriptor(ended, 77));
    for (std::size_t i = 0; i < pace.burst; ++i) {
        const int fd = window_test_connect(name);
        ASSERT_GE(fd, 0);
        window_test_send(fd, mw::WM_APP + 1);
        ::close(fd);
        ASSERT_EQ(window_test_collect(*window, 1).size(), 1u) << i;
    }
    // As many as the backlog takes, each with its last record, sent and closed.
    const ombi::testing::local_socket_address address(mw::runtime_dir() / name);
    std::size_t waiting = 0;
    for (std::uint64_t i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, address.get(), address.size()) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        const auto record = mw::encode_window_record(mw::WM_APP + 2, i, 0);
        ASSERT_EQ(::send(fd, record.data(), record.size(), MSG_NOSIGNAL), 24);
        ::close(fd);
        ++waiting;
    }
    ASSERT_GE(waiting, 16u) << "the backlog took fewer than it should";
    EXPECT_TRUE(window->read().empty()) << "the burst was not spent";

    const std::uint64_t one = 1;
    ASSERT_EQ(::write(ended, &one, sizeof one), 8);
    std::vector<mw::window_message> messages;
    std::vector<std::uint64_t> ready;
    ASSERT_TRUE(window->wait(10000, messages, ready));
    EXPECT_EQ(ready, std::vector<std::uint64_t>{77});
    ASSERT_EQ(messages.size(), waiting) << "records were left waiting behind the end";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].id, mw::WM_APP + 2);
        EXPECT_EQ(messages[i].wparam, i) << "first come, first read";
    }
    window->unwatch_descriptor(ended);
    ::close(ended);
}

// Malformed records are no sign of life: a peer that sends nothing else goes after three
// seconds of the window's clock, whatever kind of refused record it keeps sending, as a silent
// one does, while a peer whose record was well formed stays.
TEST_F(MessageWindow, APeerOfMalformedRecordsAloneIsDroppedAsIdle) {
    const std::string name = "ombiquen-window-junk";
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    const struct {
        const char* kind;
        std::vector<std::uint8_t> record;
    } rows[] = {
        {"short", std::vector<std::uint8_t>(23, 0)},
        {"long", std::vector<std::uint8_t>(25, 0)},
        {"reserved field set", window_test_raw(mw::WM_USER, 1, 0, 0)},
        {"unknown id", window_test_raw(0x7FFF, 0, 0, 0)},
        {"well formed", mw::encode_window_record(mw::WM_APP + 1, 0, 0)},
    };
    std::vector<int> peers;
    for (const auto& row : rows) {
        peers.push_back(window_test_connect(name));
        ASSERT_GE(peers.back(), 0) << row.kind;
    }
    ASSERT_TRUE(ombi::testing::eventually([&] {
        window->read();
        return window->peer_count() == peers.size();
    }));
    // Each sends at the start and again after two seconds.
    auto send_all = [&] {
        for (std::size_t i = 0; i < peers.size(); ++i)
            ASSERT_EQ(::send(peers[i], rows[i].record.data(), rows[i].record.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(rows[i].record.size()))
                << rows[i].kind;
    };
    send_all();
    ASSERT_EQ(window_test_collect(*window, 1).size(), 1u);
    time.advance(2s);
    send_all();
    ASSERT_EQ(window_test_collect(*window, 1).size(), 1u);
    time.advance(1s);
    window->read();
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(rows[i].kind);
        EXPECT_EQ(window_test_ended(peers[i]), i + 1 != peers.size());
    }
    EXPECT_EQ(window->peer_count(), 1u);
    for (const int fd : peers)
        ::close(fd);
}

// A sender that never pauses gets at most 64 of its records taken by one read, and another
// peer's record comes in the same read: it does not wait until the sender's queue is empty.
TEST_F(MessageWindow, OneReadTakesAtMostSixtyFourRecordsOfOnePeer) {
    const std::string name = "ombiquen-window-share";
    auto window = mw::message_window::create(name, nullptr);
    ASSERT_TRUE(window);
    const int flooder = window_test_connect(name);
    const int other = window_test_connect(name);
    ASSERT_GE(flooder, 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(ombi::testing::eventually([&] {
        window->read();
        return window->peer_count() == 2;
    }));
    // The flooder's queue is filled as far as the system lets it (no thread: a read that took
    // everything would still end).
    const int room = 1 << 20;
    (void)::setsockopt(flooder, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::uint64_t queued = 0;
    for (;;) {
        const auto record = mw::encode_window_record(mw::WM_APP + 1, queued, 0);
        if (::send(flooder, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != 24)
            break;
        ++queued;
    }
    ASSERT_GT(queued, 2u * 64) << "the socket queued too few records for the test";
    window_test_send(other, mw::WM_QUIT);

    std::vector<std::uint64_t> order;
    bool other_came = false;
    int reads = 0;
    while (order.size() < queued && reads < 10000) {
        pollfd ready{window->descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "records left unread, the window not readable";
        const auto got = window->read();
        ++reads;
        std::size_t from_flooder = 0;
        for (const auto& m : got) {
            if (m.id == mw::WM_QUIT) {
                other_came = true;
                continue;
            }
            order.push_back(m.wparam);
            ++from_flooder;
        }
        ASSERT_LE(from_flooder, 64u) << "in read " << reads;
        if (reads == 1)
            EXPECT_TRUE(other_came) << "the other peer waited for the flooder's queue";
    }
    EXPECT_TRUE(other_came);
    ASSERT_EQ(order.size(), queued);
    for (std::uint64_t i = 0; i < queued; ++i)
        ASSERT_EQ(order[i], i) << "out of order";
    ::close(flooder);
    ::close(other);
}

// Another user's connections are closed at their accept and take no turn of the pace: more of
// them than the pace's burst, on a clock that never moves, still leave this user's sender
// served at once.
TEST_F(MessageWindow, AnotherUsersConnectionsTakeNoTurnOfThePace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string name = "ombiquen-window-paced-users";
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock time;
    auto window = mw::message_window::create(name, nullptr, time);
    ASSERT_TRUE(window);
    const fs::path dir = mw::runtime_dir();
    const fs::path path = dir / name;
    const auto root_mode = fs::status(root_.path()).permissions();
    fs::permissions(root_.path(), root_mode | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(path, fs::perms::all);
    const ombi::testing::local_socket_address address(path);
    const int connections = static_cast<int>(pace.burst) + 30;
    const pid_t peer = ::fork();
    if (peer == 0) {
        // System calls only. Each connection is retried while the backlog is full, for at most
        // 5 s in all: exit 0 once every one got in, 1 when the window stopped taking them.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
            ::_exit(2);
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < connections;) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
            if (fd < 0)
                ::_exit(3);
            const int done = ::connect(fd, address.get(), address.size());
            const int error = errno;
            ::close(fd);
            if (done == 0) {
                ++i;
                continue;
            }
            if (error != EAGAIN)
                ::_exit(4);
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 5)
                ::_exit(1);
            const timespec pause{0, 2000000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    int status = 0;
    for (;;) {
        pollfd ready{window->descriptor(), POLLIN, 5};
        if (::poll(&ready, 1, 5) > 0)
            EXPECT_TRUE(window->read().empty());
        const pid_t ended = ::waitpid(peer, &status, WNOHANG);
        ASSERT_GE(ended, 0);
        if (ended == peer)
            break;
    }
    fs::permissions(dir, fs::perms::owner_all);
    fs::permissions(root_.path(), root_mode);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the window stopped taking the other user's connections";
    // Not blocking: with the backlog full, a blocking connect would wait for ever.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, address.get(), address.size()), 0)
        << "this user's sender found the backlog full: " << std::strerror(errno);
    window_test_send(fd, mw::WM_APP + 3);
    const auto got = window_test_collect(*window, 1);
    ASSERT_EQ(got.size(), 1u) << "this user's sender waits for the pace";
    EXPECT_EQ(got[0].id, mw::WM_APP + 3);
    ::close(fd);
}
