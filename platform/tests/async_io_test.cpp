#include <ombi/platform/kit/async_io.h>

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <ombi/testing/eventually.h>
#include <ombi/testing/local_socket.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombi::platform::async_io_queue;
using ombi::platform::io_error;
using ombi::platform::local_stream;
using ombi::platform::local_stream_server;
using ombi::platform::peer_is_this_user;
using ombi::platform::socket_path_for_pipe;

namespace {

// Collects what the event thread reports.
class recording_sink : public ombi::platform::stream_event_sink {
public:
    void handle_stream_read(local_stream&, const std::uint8_t* data, std::size_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(reinterpret_cast<const char*>(data), size);
        ++reads;
        changed.notify_all();
    }
    void handle_stream_disconnect(local_stream&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++disconnects;
        changed.notify_all();
    }
    void handle_stream_error(local_stream&, const std::exception& e) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(e.what());
        changed.notify_all();
    }
    void handle_stream_drained(local_stream&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++drained;
        changed.notify_all();
    }
    void handle_stream_sent(local_stream&, std::size_t waiting) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent_waiting.push_back(waiting);
        changed.notify_all();
    }
    template <typename Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, pred);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    int reads = 0;
    int disconnects = 0;
    int drained = 0;
    std::vector<std::size_t> sent_waiting; // what still waited after each send
    std::vector<std::string> errors;
};

TEST(PipeNames, MapToSocketsInTheRuntimeFolder) {
    ombi::testing::test_root root;
    EXPECT_EQ(socket_path_for_pipe("\\\\.\\pipe\\ombrisk_wemb_agent-abc"),
              root.runtime() / "ombrisk_wemb_agent-abc");
    EXPECT_EQ(socket_path_for_pipe("plain"), root.runtime() / "plain");
    for (const char* bad : {"", "\\\\.\\pipe\\", "a/b", "..", ".", "a\\b", "a\nb", "\x7f", "tab\t"})
        EXPECT_THROW(socket_path_for_pipe(bad), io_error) << bad;
    EXPECT_THROW(socket_path_for_pipe(std::string(200, 'x')), io_error);
}

// The refusal's text goes to a log line: a control character in the name shows as \xNN, and
// a long name is cut.
TEST(PipeNames, ARefusedNameIsShownWithoutItsControlCharacters) {
    ombi::testing::test_root root;
    const struct {
        std::string name;
        std::string what;
    } rows[] = {
        {"agent\nforged line", "invalid pipe name: agent\\x0aforged line"},
        {"\\\\.\\pipe\\x\x1b[31m/y", "invalid pipe name: x\\x1b[31m/y"},
        {std::string(300, 'a') + "/",
         "invalid pipe name: " + std::string(256, 'a') + "... (301 bytes in all)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            (void)socket_path_for_pipe(row.name);
            ADD_FAILURE() << "accepted";
        } catch (const io_error& e) {
            EXPECT_EQ(std::string(e.what()), row.what);
        }
    }
}

TEST(LocalStreamServer, SocketIsPrivateAndConnectionsCarryBytesBothWays) {
    ombi::testing::test_root root;
    auto server_ptr = local_stream_server::for_pipe("\\\\.\\pipe\\agent");
    auto& server = *server_ptr;
    struct stat st {};
    ASSERT_EQ(::lstat(server.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto accepted = std::async(std::launch::async, [&] { return server.accept(5s); });
    auto client = local_stream::connect("agent");
    auto peer = accepted.get();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->peer_uid(), ::geteuid());
    EXPECT_EQ(peer->peer_pid(), ::getpid());

    async_io_queue queue;
    recording_sink sink;
    queue.attach(peer, &sink);
    EXPECT_TRUE(peer->is_attached());
    ASSERT_TRUE(client->write("hello", 5));
    EXPECT_TRUE(sink.wait([&] { return sink.received == "hello"; }));

    client->close();
    EXPECT_TRUE(sink.wait([&] { return sink.disconnects == 1; }));
    EXPECT_FALSE(peer->is_attached()); // no events follow a disconnect
    EXPECT_TRUE(sink.errors.empty());
}

TEST(LocalStreamServer, StaleSocketIsReplacedLiveOneIsNot) {
    ombi::testing::test_root root;
    const fs::path path = root.runtime() / "stale";
    {
        // A socket file whose server died: bound, never listening, closed.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const ombi::testing::local_socket_address addr(path);
        ASSERT_EQ(::bind(fd, addr.get(), addr.size()), 0);
        ::close(fd);
    }
    auto server = local_stream_server::at_path(path);
    EXPECT_THROW(local_stream_server::at_path(path), io_error);
    server->close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(server->accept(10ms), nullptr);
}

// A server tells its own socket file from any other at a name (without connecting to it), as
// long as it listens; a socket bound where it was after it closed is not its own.
TEST(LocalStreamServer, KnowsItsOwnSocketWhileItListens) {
    ombi::testing::test_root root;
    const auto at = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        return local_stream_server::listens_at(st.st_dev, st.st_ino);
    };
    auto server = local_stream_server::for_pipe("own-socket");
    auto second = local_stream_server::for_pipe("second-socket");
    const fs::path other = root.runtime() / "someone-else";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        const ombi::testing::local_socket_address addr(other);
        ASSERT_EQ(::bind(fd, addr.get(), addr.size()), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
    }
    EXPECT_TRUE(at(server->path()));
    EXPECT_TRUE(at(second->path()));
    EXPECT_FALSE(at(other));
    server->close();
    EXPECT_TRUE(at(second->path()));
    // The name bound again by another after the server let it go.
    const ombi::testing::local_socket_address again(root.runtime() / "own-socket");
    const int rebound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(rebound, again.get(), again.size()), 0);
    EXPECT_FALSE(at(root.runtime() / "own-socket"));
    ::close(rebound);
    ::close(fd);
}

// A program of the same user that binds a server's name first, listens with a backlog of 0 and
// fills it: neither the server's look at the name nor a client waits on it for ever.
TEST(LocalStreamServer, AListenerWhoseQueueStaysFullIsNeverWaitedFor) {
    ombi::testing::test_root root;
    const fs::path path = socket_path_for_pipe("planted");
    int planted = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const ombi::testing::local_socket_address addr(path);
    ASSERT_EQ(::bind(planted, addr.get(), addr.size()), 0);
    ASSERT_EQ(::listen(planted, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool taken = ::connect(fd, addr.get(), addr.size()) == 0;
        queued.push_back(fd);
        if (!taken) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
    }
    ASSERT_LT(queued.size(), 64u) << "the planted queue never filled";
    // Closing the planted socket frees a call that waits on it, so that a failing run ends.
    auto unplant = [&] {
        if (planted >= 0)
            ::close(planted);
        planted = -1;
    };
    const struct {
        const char* what;
        std::function<void()> call;
        int error_number;
        const char* says;
    } rows[] = {
        {"the server's look at its name", [] { (void)local_stream_server::for_pipe("planted"); },
         EADDRINUSE, "takes no connection"},
        {"a client's connect", [] { (void)local_stream::connect("planted"); }, EAGAIN,
         "the server takes no connection"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto call = std::async(std::launch::async, [&] {
            try {
                row.call();
            } catch (const io_error& e) {
                return std::make_pair(e.error_number(), std::string(e.what()));
            }
            return std::make_pair(0, std::string("no failure"));
        });
        // The client's wait for room is two seconds; the rest is a bound for a failing run.
        if (call.wait_for(20s) != std::future_status::ready) {
            unplant();
            call.wait();
            FAIL() << "waited on the planted socket";
        }
        const auto [error_number, what] = call.get();
        EXPECT_EQ(error_number, row.error_number) << what;
        EXPECT_NE(what.find(row.says), std::string::npos) << what;
    }
    // The name stays the other program's.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    unplant();
    for (const int fd : queued)
        ::close(fd);
}

TEST(LocalStreamServer, RefusesAFolderOpenToOthersAndPlainFiles) {
    ombi::testing::test_root root;
    const fs::path open = root.path() / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_THROW(local_stream_server::at_path(open / "s"), io_error);
    const fs::path file = root.runtime() / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_THROW(local_stream_server::at_path(file), io_error);
}

// The socket's folder (the runtime folder, or a folder below the data folder) swapped for a
// link to a folder of the user's after the server opened it: the server keeps to the folder it
// opened, so a client still reaches it there, and its close removes its own socket, not the
// file of the same name where the link points.
TEST(LocalStreamServer, AFolderSwappedForALinkAfterTheOpenIsNotGoneThrough) {
    ombi::testing::test_root root;
    const fs::path target = root.temp() / "users";
    const struct {
        const char* what;
        fs::path folder;  // where the socket is
        fs::path swapped; // the folder swapped for the link: the socket's or one above it
        bool by_pipe;
    } rows[] = {
        {"the runtime folder", root.runtime(), root.runtime(), true},
        {"a folder above the socket's", root.local_app_data() / "ombi" / "sockets",
         root.local_app_data() / "ombi", false},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fs::create_directories(r.folder);
        fs::permissions(r.folder, fs::perms::owner_all);
        auto server = r.by_pipe ? local_stream_server::for_pipe("s")
                                : local_stream_server::at_path(r.folder / "s");
        const fs::path moved = root.path() / ("moved" + std::to_string(++n));
        fs::remove_all(target);
        fs::create_directories(target / "sockets");
        const fs::path planted = target / fs::relative(r.folder / "s", r.swapped);
        std::fclose(std::fopen(planted.c_str(), "w"));
        fs::rename(r.swapped, moved);
        fs::create_directory_symlink(target, r.swapped);
        const fs::path held = moved / fs::relative(r.folder / "s", r.swapped);

        auto client = local_stream::connect_path(held);
        auto accepted = server->accept(5s);
        EXPECT_NE(accepted, nullptr) << "the server listens in the folder it opened";
        server->close();
        EXPECT_TRUE(fs::exists(planted)) << "the file where the link points is left";
        EXPECT_FALSE(fs::exists(fs::symlink_status(held))) << "its own socket is removed";
        fs::remove(r.swapped);
        fs::rename(moved, r.swapped);
    }
}

TEST(LocalStreamServer, AcceptTimesOutAndCloseWakesAWaiter) {
    ombi::testing::test_root root;
    auto server_ptr = local_stream_server::for_pipe("s");
    auto& server = *server_ptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(server.accept(50ms), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    auto waiting = std::async(std::launch::async, [&] { return server.accept(10s); });
    std::this_thread::sleep_for(20ms); // lets the accept (likely) reach its wait first
    server.close();
    EXPECT_EQ(waiting.wait_for(9s), std::future_status::ready) << "close() did not wake it";
    EXPECT_EQ(waiting.get(), nullptr);
}

TEST(LocalStreamServer, AcceptTakesAConnectionWhateverItsTimeOut) {
    ombi::testing::test_root root;
    struct row {
        const char* what;
        std::chrono::milliseconds timeout;
        bool connect_first; // the connection waits before accept() is called
    };
    const row rows[] = {
        {"zero, connection waiting", 0ms, true},
        {"no limit", std::chrono::milliseconds::max(), false},
        {"2^32 ms + 1 ms, more than poll() takes",
         std::chrono::milliseconds((std::int64_t{1} << 32) + 1), false},
        {"30 days", std::chrono::hours(24 * 30), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto server = local_stream_server::for_pipe("t");
        std::shared_ptr<local_stream> client;
        if (r.connect_first)
            client = local_stream::connect("t");
        auto accepted = std::async(std::launch::async, [&] { return server->accept(r.timeout); });
        if (!r.connect_first) {
            std::this_thread::sleep_for(20ms); // lets the accept (likely) reach its wait first
            client = local_stream::connect("t");
        }
        ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
        auto peer = accepted.get();
        EXPECT_TRUE(peer) << "accept() gave up at once";
    }
}

TEST(LocalStream, ConnectToNothingFails) {
    ombi::testing::test_root root;
    EXPECT_THROW(local_stream::connect("nobody"), io_error);
}

TEST(AsyncIoQueue, LargeWritesArriveWholeAndInOrder) {
    auto [a, b] = local_stream::pair();
    async_io_queue queue;
    recording_sink sink_b, sink_a;
    queue.attach(a, &sink_a); // a's writes wait in the queue when the socket is full
    queue.attach(b, &sink_b, 4096);
    std::string big(8u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(a->write(big.data(), big.size() / 2));
    ASSERT_TRUE(a->write(big.data() + big.size() / 2, big.size() - big.size() / 2));
    EXPECT_TRUE(sink_b.wait([&] { return sink_b.received.size() == big.size(); }));
    EXPECT_TRUE(sink_b.received == big);
    EXPECT_GT(sink_b.reads, 1);
}

TEST(AsyncIoQueue, WriteRefusedWhenTooMuchWaits) {
    auto [a, b] = local_stream::pair();
    async_io_queue queue;
    recording_sink sink;
    queue.attach(a, &sink); // nobody reads b
    std::string chunk(1u << 20, 'x');
    bool refused = false;
    for (int i = 0; i < 80 && !refused; ++i)
        refused = !a->write(chunk.data(), chunk.size());
    EXPECT_TRUE(refused);
}

// The limit holds for each write, the first one too: what would wait is counted before
// anything is sent, so a refused write sends nothing and leaves the stream usable.
TEST(AsyncIoQueue, TheLimitHoldsForTheFirstWriteToo) {
    constexpr std::size_t limit = 1u << 20;
    const struct {
        const char* name;
        std::vector<std::size_t> writes;
        std::vector<bool> taken;
    } rows[] = {
        {"one write of the limit", {limit}, {true}},
        {"one write over the limit", {limit + 1}, {false}},
        {"far over it", {64u << 20}, {false}},
        {"refused, then a small one", {2 * limit, 16}, {false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Named, not bound: a lambda below takes `a`.
        const auto ends = local_stream::pair();
        const auto a = ends.first;
        const auto b = ends.second;
        recording_sink sink, sink_b; // before the queue, which must stop before they go
        async_io_queue queue;
        queue.attach(a, &sink); // nobody reads b
        a->set_pending_write_limit(limit);
        std::size_t sent = 0;
        for (std::size_t i = 0; i < row.writes.size(); ++i) {
            const std::string bytes(row.writes[i], 'x');
            EXPECT_EQ(a->write(bytes.data(), bytes.size()), row.taken[i]) << i;
            if (row.taken[i])
                sent += bytes.size();
            EXPECT_LE(a->pending_write(), limit);
        }
        EXPECT_TRUE(a->is_open());
        // Only what was taken reaches the peer.
        queue.attach(b, &sink_b);
        EXPECT_TRUE(sink_b.wait([&] { return sink_b.received.size() >= sent; }));
        EXPECT_TRUE(ombi::testing::eventually([&] { return a->pending_write() == 0; }));
        a->shutdown(); // the end comes after everything that was sent
        EXPECT_TRUE(sink_b.wait([&] { return sink_b.disconnects == 1; }));
        EXPECT_EQ(sink_b.received.size(), sent);
    }
}

TEST(AsyncIoQueue, APausedStreamIsNotReadUntilResumed) {
    auto [a, b] = local_stream::pair();
    auto [c, d] = local_stream::pair();
    async_io_queue queue;
    recording_sink sink_b, sink_d;
    queue.attach(b, &sink_b);
    queue.attach(d, &sink_d);
    b->pause_reading(true);
    ASSERT_TRUE(a->write("one", 3));
    // A round trip on another stream of the same queue: had b been readable, its bytes
    // would have been taken by now.
    ASSERT_TRUE(c->write("x", 1));
    ASSERT_TRUE(sink_d.wait([&] { return sink_d.received == "x"; }));
    int waiting = 0;
    ASSERT_EQ(::ioctl(b->native_handle(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3);
    EXPECT_TRUE(sink_b.received.empty());
    b->pause_reading(false);
    EXPECT_TRUE(sink_b.wait([&] { return sink_b.received == "one"; }));
}

TEST(AsyncIoQueue, APerStreamLimitAndTheDrainedEvent) {
    auto [a, b] = local_stream::pair();
    async_io_queue queue;
    recording_sink sink_a, sink_b;
    queue.attach(a, &sink_a);
    a->set_pending_write_limit(1u << 20);
    std::string chunk(256u << 10, 'x');
    std::size_t accepted = 0;
    while (a->write(chunk.data(), chunk.size()))
        accepted += chunk.size();
    // What the socket took, plus at most the limit.
    EXPECT_LE(a->pending_write(), 1u << 20);
    EXPECT_LT(accepted, (1u << 20) + (8u << 20));
    EXPECT_EQ(sink_a.drained, 0);
    // Once the peer reads everything, the writer hears that nothing waits any more.
    queue.attach(b, &sink_b);
    EXPECT_TRUE(sink_b.wait([&] { return sink_b.received.size() == accepted; }));
    EXPECT_TRUE(sink_a.wait([&] { return sink_a.drained >= 1; }));
    EXPECT_EQ(a->pending_write(), 0u);
    // On the way, each send told what still waited: less each time, down to nothing.
    std::lock_guard<std::mutex> lock(sink_a.mutex);
    ASSERT_FALSE(sink_a.sent_waiting.empty());
    EXPECT_EQ(sink_a.sent_waiting.back(), 0u);
    EXPECT_TRUE(std::is_sorted(sink_a.sent_waiting.rbegin(), sink_a.sent_waiting.rend()));
    EXPECT_LE(sink_a.sent_waiting.front(), 1u << 20);
}

TEST(AsyncIoQueue, ShutdownEndsTheStreamForTheEventThread) {
    auto [a, b] = local_stream::pair();
    async_io_queue queue;
    recording_sink sink_a, sink_b;
    queue.attach(a, &sink_a);
    queue.attach(b, &sink_b);
    a->shutdown();
    EXPECT_TRUE(sink_b.wait([&] { return sink_b.disconnects == 1; }));
    EXPECT_TRUE(sink_a.wait([&] { return sink_a.disconnects == 1; }));
}

TEST(AsyncIoQueue, NoEventAfterDetachReturns) {
    auto [a, b] = local_stream::pair();
    // A second stream on the same event thread: once its bytes arrive, the thread has gone
    // past whatever event the first stream had ready before them. Declared before the queue,
    // which must stop before this sink goes.
    auto [fence_in, fence_out] = local_stream::pair();
    recording_sink fence;
    async_io_queue queue;
    struct slow_sink : recording_sink {
        void handle_stream_read(local_stream& s, const std::uint8_t* d, std::size_t n) override {
            std::this_thread::sleep_for(30ms);
            recording_sink::handle_stream_read(s, d, n);
        }
    } sink;
    queue.attach(b, &sink);
    queue.attach(fence_out, &fence);
    ASSERT_TRUE(a->write("x", 1));
    std::this_thread::sleep_for(10ms); // lets the read (likely) be under way
    queue.detach(*b);
    const int reads = sink.reads; // settled: detach waited for the call in progress
    ASSERT_TRUE(a->write("y", 1));
    ASSERT_TRUE(fence_in->write("z", 1));
    ASSERT_TRUE(fence.wait([&] { return fence.received == "z"; }));
    EXPECT_EQ(sink.reads, reads);
    EXPECT_FALSE(b->is_attached());
}

TEST(AsyncIoQueue, CloseWaitsForTheLastEventBeingDelivered) {
    auto [a, b] = local_stream::pair();
    async_io_queue queue;
    struct slow_end_sink : recording_sink {
        void handle_stream_disconnect(local_stream& s) override {
            entered = true;
            std::this_thread::sleep_for(30ms); // the owner lets go meanwhile
            finished = true;
            recording_sink::handle_stream_disconnect(s);
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } sink;
    queue.attach(b, &sink);
    a->close();
    ASSERT_TRUE(ombi::testing::eventually([&] { return sink.entered.load(); }));
    EXPECT_FALSE(b->is_attached()); // no event follows the last one
    // What an owner does before its sink goes: once it returns, the sink is no longer used.
    b->close();
    EXPECT_TRUE(sink.finished);
}

TEST(LocalStreamServer, ServesOnlyItsOwnUsersProgramsAndSaysWhyNot) {
    ombi::testing::log_capture log;
    const struct {
        const char* name;
        uid_t peer;
        uid_t own;
        bool served;
    } rows[] = {
        {"this user", 1000, 1000, true},
        {"another user", 1001, 1000, false},
        {"root, at a user's server", 0, 1000, false},
        {"a user, at root's server", 1000, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        EXPECT_EQ(peer_is_this_user(row.peer, 4242, row.own, "/run/user/1000/agent"), row.served);
        const std::string line = "Refusing connection at /run/user/1000/agent from process 4242: "
                                 "it runs as uid " +
                                 std::to_string(row.peer) + ", not as this program's user (uid " +
                                 std::to_string(row.own) + ").\n";
        EXPECT_EQ(log.count(line), row.served ? 0 : 1);
        EXPECT_EQ(log.lines().size(), row.served ? 0u : 1u);
        if (!row.served)
            EXPECT_TRUE(log.has("platform", ombi::platform::kit::LOG_LEVEL_WARNING, line));
    }
}

TEST(AsyncIoQueue, WritesToAClosedPeerFailQuietly) {
    auto [a, b] = local_stream::pair();
    b->close();
    EXPECT_FALSE(b->write("x", 1));
    // The first write may still be taken by the kernel; later ones fail without SIGPIPE.
    bool failed = false;
    for (int i = 0; i < 10 && !failed; ++i)
        failed = !a->write("x", 1);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(a->is_open());
}

} // namespace
