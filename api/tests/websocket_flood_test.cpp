// Floods of the websocket server: another user's, with a child of the test run as "nobody", and
// a storm of connects and closes of this user's. Its own ctest entry runs alone (RUN_SERIAL): a
// flood takes what processor time it can get, which would slow the tests beside it, and it
// measures how long this user's handshakes wait.
#include <ombi/api/websocket_server.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "support/api_fixture.h"
#include "support/ws_raw_client.h"

namespace ombi::api::testing {
namespace {

class WebsocketFlood : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        ombi::util::create_background_queue();
        ombi::util::feature_flags::features::create();
        port_ = free_port();
    }
    void TearDown() override {
        returns_within("websocket_server::destroy (its stop must end the I/O loop)", STOP_LIMIT,
                       [] { websocket_server::destroy(); });
        ombi::util::feature_flags::features::destroy();
        api_fixture::TearDown();
        ombi::util::destroy_background_queue();
    }

    std::uint16_t port_ = 0;
};

// The flood of another user: 2,000 silent connections, each opened again as the server closes
// it, and 64 loops of handshakes. The child's sockets are in static storage: after a fork of a
// threaded process it may not allocate.
constexpr int WS_FLOOD_SILENT = 2000, WS_FLOOD_LOOPS = 64;
int ws_flood_fds[WS_FLOOD_SILENT + WS_FLOOD_LOOPS];
epoll_event ws_flood_ready[256];

// What the handshakes of this user may take while it floods. Held back by the flood, one waits
// in the backlog behind its connections (a turn of the pace each: 100 a second, 2,000 and more
// of them) or is refused: tens of seconds, or never. Not held back, one takes milliseconds; on
// two loaded cores (other builds, or ctest's other entries before this one runs alone) a
// handshake has taken past a second now and then, so the bound is 3 s, three times over under
// the address sanitizer (as for every time limit of the sanitized build; there it is still
// under the 10 s the client waits for a response).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WS_FLOOD_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WS_FLOOD_UNDER_ASAN 1
#endif
#ifdef WS_FLOOD_UNDER_ASAN
constexpr long WS_FLOOD_HANDSHAKE_MS = 9000;
#else
constexpr long WS_FLOOD_HANDSHAKE_MS = 3000;
#endif

// In the forked child, as uid 65534: opens the flood, says so on `ready`, and keeps it up until
// it is killed.
[[noreturn]] void ws_flood_as_nobody(const sockaddr_in& address, const std::string& request,
                                     int ready, pid_t parent) {
    const rlim_t wanted = WS_FLOOD_SILENT + WS_FLOOD_LOOPS + 64;
    const rlimit room{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &room) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    // It ends with the test, however the test ends (set after the change of user, which
    // clears it; a parent already gone is seen below).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(2);
    // One wait for all (epoll): the flood's own cost stays small beside the server's.
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch < 0)
        ::_exit(3);
    const auto open_one = [&](int i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        if (i >= WS_FLOOD_SILENT)
            (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ws_flood_fds[i] = fd;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        if (::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event) != 0)
            ::_exit(3);
    };
    for (int i = 0; i < WS_FLOOD_SILENT + WS_FLOOD_LOOPS; ++i)
        open_one(i);
    if (::write(ready, "x", 1) != 1)
        ::_exit(4);
    char sink[4096];
    while (true) {
        const int n = ::epoll_wait(watch, ws_flood_ready, 256, -1);
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(ws_flood_ready[k].data.u32);
            if (::read(ws_flood_fds[i], sink, sizeof sink) > 0)
                continue;
            ::close(ws_flood_fds[i]); // out of the epoll set with it
            open_one(i);
        }
    }
}

long ws_open_descriptors() {
    long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Another user (a child of this test as "nobody") holding 2,000 silent connections that it
// opens again as each is closed, and running 64 loops of handshakes, neither holds this user
// back nor takes the server's descriptors: 25 of 25 of this user's handshakes, one after the
// other, get 101, none waiting behind the flood (WS_FLOOD_HANDSHAKE_MS).
TEST_F(WebsocketFlood, OfAnotherUserNeitherHoldsThisUserBackNorTakesDescriptors) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a child as another user";
    start_router();
    auto* server = websocket_server::create(port_, port_, true);
    server->start();
    ASSERT_TRUE(server->wait_until_running(std::chrono::seconds(10)));
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long descriptors_before = ws_open_descriptors();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ws_flood_as_nobody(address, request, ready[1], parent);
    }
    ::close(ready[1]);
    char flag = 0;
    const bool flooding = ::read(ready[0], &flag, 1) == 1;
    ::close(ready[0]);
    auto& real = ombi::platform::real_clock();
    std::vector<std::chrono::milliseconds> took;
    long descriptors_during = 0;
    // After a first that is not served, the rest are not tried.
    std::string refused;
    while (flooding && took.size() < 25 && refused.empty()) {
        const auto asked = real.now();
        ws_raw_client client(port_);
        const std::string head = client.handshake("", "json");
        if (head.substr(0, 12) != "HTTP/1.1 101")
            refused = "[" + head + "]";
        took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(real.now() - asked));
        descriptors_during = std::max(descriptors_during, ws_open_descriptors());
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(flooding) << "the child could not open its flood: " << status;
    EXPECT_EQ(refused, "") << "handshake " << took.size() << " was not served";
    EXPECT_EQ(took.size(), 25u);
    for (std::size_t i = 0; i < took.size(); ++i)
        EXPECT_LT(took[i].count(), WS_FLOOD_HANDSHAKE_MS) << "handshake " << i;
    // This test's client and what the server holds for one connection, not the flood's.
    EXPECT_LT(descriptors_during - descriptors_before, 16);
    EXPECT_GE(log_->count("Refusing websocket connection of a program of another user.\n"), 1);
}

// A storm of connects and closes from one process (2 s, a thread of this one, far more than the
// server's backlog holds) leaves no queue of the dead behind it: a fresh client is served within
// 10 s of its end, on the real clock and its pace (at the pace of 100 a second for each, the
// backlog's 4,096 took 40 s).
TEST_F(WebsocketFlood, AfterAStormOfConnectsAndClosesAFreshClientIsServedPromptly) {
    start_router();
    auto* server = websocket_server::create(port_, port_, false);
    server->start();
    ASSERT_TRUE(server->wait_until_running(std::chrono::seconds(10)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto& real = ombi::platform::real_clock();
    std::atomic<long> connected{0};
    std::thread storm([&] {
        const auto end = real.deadline_after(std::chrono::seconds(2));
        while (real.now() < end) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            // With the backlog full a connect waits for its SYN to be taken again.
            const timeval wait{0, 200000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                ++connected;
            ::close(fd);
        }
    });
    storm.join();
    RecordProperty("storm_connections", std::to_string(connected.load()));
    EXPECT_GT(connected.load(), 4096) << "the storm did not fill the backlog";
    const auto asked = real.now();
    ws_raw_client fresh(port_);
    const std::string head = fresh.handshake("", "json");
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(real.now() - asked).count();
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 101") << head;
    EXPECT_LT(took, 10000) << "after " << connected.load() << " connections of the storm";
    EXPECT_TRUE(fresh.next_frame()); // the greeting
}

} // namespace
} // namespace ombi::api::testing
