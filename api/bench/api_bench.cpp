// Round trips and fan-out of the local API against bare transports doing the same work, run
// side by side; the ratios of their medians (the middle repetition's, with repetitions) go to
// standard error at the end (JSON output stays JSON), with the peak memory after floods of
// hostile clients beside an idle server's, and what clients that hold messages not yet whole
// grow the process by. What one websocket accept costs the program (its CPU, beside the bare
// library's) is measured with them; API_BENCH_IDLE_PROCESSES=<n> first starts n idle processes
// of this user, as a busy desktop holds. API_BENCH_HANDSHAKES runs a loop of handshakes instead
// (its CPU), API_BENCH_STORM a storm of connects and closes (a fresh client's wait, and an
// established client's round trips during and after it).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <google/protobuf/any.pb.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/api/websocket_server.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/frame.h>

#include "support/ws_raw_client.h"

namespace {

using ombi::api::testing::free_port;
using ombi::api::testing::ws_raw_client;
using ombi::platform::local_stream;
using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;
using clock_type = std::chrono::steady_clock;

// Per benchmark, one value per repetition; the ratios take the middle one.
std::map<std::string, std::vector<double>> medians_us;
std::map<std::string, std::vector<double>> p99s_us;

double middle(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(benchmark::State& state, const std::string& name, std::vector<double>& samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    medians_us[name].push_back(p50);
    p99s_us[name].push_back(p99);
}

class echo_endpoint : public ombi::router::endpoint_base {
public:
    echo_endpoint() : endpoint_base("bench echo") {}
    void on_register() override {
        auto echo = [](const request_ptr& r) -> request::status {
            Message reply = r->message();
            reply.mutable_result()->set_code(ombi::protocol::Result::SUCCESS);
            return r->complete_with(reply);
        };
        register_set("/api/bench/echo", echo, std::make_shared<ombi::protocol::Result>());
    }
};

// The program's side: router, pipe server and websocket server, made once.
struct world {
    world() {
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(std::make_unique<echo_endpoint>());
        ombi::router::router::instance()->start();
        // The fan-out's subscribers are all of this process.
        ombi::api::named_pipe_server_options pipe_options;
        pipe_options.max_connections_per_process = ombi::api::MAX_CONNECTIONS;
        ombi::api::named_pipe_server::create("bench_pipe", false, pipe_options)->start();
        ws_port = free_port();
        auto* ws = ombi::api::websocket_server::create(ws_port, ws_port, true);
        ws->start();
        ws->wait_until_running(std::chrono::seconds(10));
    }
    ombi::testing::test_root root;
    std::uint16_t ws_port = 0;
};

world& the_world() {
    static world* w = new world;
    return *w;
}

std::string frame_bytes(const std::string& protocol, const std::string& payload) {
    ombi::util::Message frame;
    frame.protocol = protocol;
    frame.payload = payload;
    const auto bytes = ombi::util::encode_frame(frame);
    return std::string(bytes.begin(), bytes.end());
}

Message echo_request(const std::string& path) {
    ombi::protocol::Result body;
    body.set_what(std::string(100, 'e'));
    Message m;
    m.set_verb(Message::SET);
    m.set_path(path);
    m.mutable_payload()->PackFrom(body);
    return m;
}

// What the least server of this protocol does with a request: decode the envelope, answer
// it with a result, encode the reply. The bare transports do this too, so that the ratios
// measure what the router and the servers add, not the protocol's own work.
std::string bare_reply(const std::string& request) {
    Message m;
    if (!m.ParseFromString(request))
        return std::string();
    m.mutable_result()->set_code(ombi::protocol::Result::SUCCESS);
    std::string reply;
    m.SerializeToString(&reply);
    return reply;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `count` frames have come; false on an end or a 10 s silence.
bool read_frames(int fd, ombi::util::frame_reader& reader, std::size_t count) {
    std::size_t got = 0;
    std::uint8_t buffer[65536];
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        reader.feed(buffer, static_cast<std::size_t>(n),
                    [&](const ombi::util::Message&) { ++got; });
    }
    return true;
}

// ---- pipe ----------------------------------------------------------------------------------

void pipe_round_trip(benchmark::State& state) {
    the_world();
    auto stream = local_stream::connect("bench_pipe");
    ombi::util::frame_reader reader;
    read_frames(stream->native_handle(), reader, 1); // the greeting
    std::string request;
    echo_request("/api/bench/echo").SerializeToString(&request);
    const std::string frame = frame_bytes("protobuf", request);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        if (!write_all(stream->native_handle(), frame) ||
            !read_frames(stream->native_handle(), reader, 1)) {
            state.SkipWithError("no reply");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    report(state, "pipe_round_trip", samples);
}

void socket_frame_echo(benchmark::State& state) {
    auto ends = local_stream::pair();
    const int server_fd = ends.second->native_handle();
    std::atomic<bool> done{false};
    std::thread echo([&] {
        ombi::util::frame_reader reader;
        std::uint8_t buffer[65536];
        while (!done) {
            pollfd p{server_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(server_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            reader.feed(buffer, static_cast<std::size_t>(n), [&](const ombi::util::Message& m) {
                ombi::util::Message reply;
                reply.protocol = m.protocol;
                reply.payload = bare_reply(m.payload);
                const auto bytes = ombi::util::encode_frame(reply);
                write_all(server_fd, std::string(bytes.begin(), bytes.end()));
            });
        }
    });
    std::string request;
    echo_request("/api/bench/echo").SerializeToString(&request);
    const std::string frame = frame_bytes("protobuf", request);
    ombi::util::frame_reader reader;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        if (!write_all(ends.first->native_handle(), frame) ||
            !read_frames(ends.first->native_handle(), reader, 1)) {
            state.SkipWithError("no echo");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    done = true;
    echo.join();
    report(state, "socket_frame_echo", samples);
}

// ---- websocket -----------------------------------------------------------------------------

void ws_exchange(benchmark::State& state, std::uint16_t port, const std::string& protocol,
                 const std::string& name, bool greeted) {
    ws_raw_client client(port);
    client.handshake("", protocol);
    if (greeted)
        client.next_frame();
    std::string payload;
    if (protocol == "protobuf")
        echo_request("/api/bench/echo").SerializeToString(&payload);
    else
        payload =
            R"({"verb":"SET","path":"/api/bench/echo","payload":{"@type":"type.googleapis.com/ombi.protocol.Result","what":")" +
            std::string(100, 'e') + R"("}})";
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        if (!client.send_frame(protocol == "protobuf" ? 2 : 1, payload) || !client.next_frame()) {
            state.SkipWithError("no reply");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    report(state, name, samples);
}

void ws_round_trip(benchmark::State& state) {
    ws_exchange(state, the_world().ws_port, "protobuf", "ws_round_trip", true);
}

void ws_round_trip_json(benchmark::State& state) {
    ws_exchange(state, the_world().ws_port, "json", "ws_round_trip_json", true);
}

void ws_echo_baseline(benchmark::State& state) {
    using bare_server = websocketpp::server<websocketpp::config::asio>;
    bare_server server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    server.init_asio();
    server.set_reuse_addr(true);
    server.set_tcp_post_init_handler([&](websocketpp::connection_hdl h) {
        boost::system::error_code ec;
        server.get_con_from_hdl(h)->get_raw_socket().set_option(
            boost::asio::ip::tcp::no_delay(true), ec);
    });
    server.set_validate_handler([&](websocketpp::connection_hdl h) {
        auto con = server.get_con_from_hdl(h);
        if (!con->get_requested_subprotocols().empty())
            con->select_subprotocol(con->get_requested_subprotocols().front());
        return true;
    });
    server.set_message_handler([&](websocketpp::connection_hdl h, bare_server::message_ptr m) {
        server.send(h, bare_reply(m->get_payload()), m->get_opcode());
    });
    const std::uint16_t port = free_port();
    server.listen("127.0.0.1", std::to_string(port));
    server.start_accept();
    std::thread loop([&] { server.run(); });
    ws_exchange(state, port, "protobuf", "ws_echo_baseline", false);
    server.stop();
    loop.join();
}

// ---- the cost of one accept -------------------------------------------------------------------

double cpu_us(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Handshakes one after another, each on a new connection that is then closed: the time to the
// 101, and the CPU the server's side took for each (the process's, less this thread's, which is
// the client's).
void ws_accepts(benchmark::State& state, std::uint16_t port, const std::string& name) {
    // A second's rest: the pace's bucket is full again for this repetition.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> samples;
    const double process_before = cpu_us(CLOCK_PROCESS_CPUTIME_ID);
    const double client_before = cpu_us(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        const auto start = clock_type::now();
        ws_raw_client client(port);
        if (client.handshake("", "protobuf").compare(0, 12, "HTTP/1.1 101") != 0) {
            state.SkipWithError("no 101");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    const double server_us = (cpu_us(CLOCK_PROCESS_CPUTIME_ID) - process_before) -
                             (cpu_us(CLOCK_THREAD_CPUTIME_ID) - client_before);
    if (!samples.empty()) {
        state.counters["server_cpu_us"] = server_us / static_cast<double>(samples.size());
        medians_us[name + "_cpu"].push_back(server_us / static_cast<double>(samples.size()));
    }
    report(state, name, samples);
}

void ws_accept(benchmark::State& state) {
    ws_accepts(state, the_world().ws_port, "ws_accept");
}

void ws_accept_baseline(benchmark::State& state) {
    using bare_server = websocketpp::server<websocketpp::config::asio>;
    bare_server server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    server.init_asio();
    server.set_reuse_addr(true);
    server.set_validate_handler([&](websocketpp::connection_hdl h) {
        auto con = server.get_con_from_hdl(h);
        if (!con->get_requested_subprotocols().empty())
            con->select_subprotocol(con->get_requested_subprotocols().front());
        return true;
    });
    const std::uint16_t port = free_port();
    server.listen("127.0.0.1", std::to_string(port));
    server.start_accept();
    std::thread loop([&] { server.run(); });
    ws_accepts(state, port, "ws_accept_baseline");
    server.stop();
    loop.join();
}

// ---- a storm of connects and closes ------------------------------------------------------------

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * fraction))];
}

// API_BENCH_STORM: a child process connects and closes as fast as it can for 5 s while an
// established client makes round trips; then a fresh client's handshake, and the round trips
// for 5 s more.
void storm() {
    auto& w = the_world();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(w.ws_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ws_raw_client established(w.ws_port);
    established.handshake("", "protobuf");
    established.next_frame();
    std::string request;
    echo_request("/api/bench/echo").SerializeToString(&request);
    std::atomic<int> phase{0}; // 0 during the storm, 1 after it, 2 done
    std::vector<double> during, after;
    double slowest = 0;
    std::thread trips([&] {
        while (phase != 2) {
            const auto start = clock_type::now();
            if (!established.send_frame(2, request) || !established.next_frame())
                return;
            const double us =
                std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
            slowest = std::max(slowest, us);
            (phase == 0 ? during : after).push_back(us);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int counted[2];
    if (::pipe(counted) != 0)
        return;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        timespec start{}, now{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        unsigned long done = 0;
        do {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                const timeval wait{0, 200000};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    ++done;
                ::close(fd);
            }
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 5);
        const bool told =
            ::write(counted[1], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
        ::_exit(told ? 0 : 1);
    }
    const auto started = clock_type::now();
    unsigned long done = 0;
    if (::read(counted[0], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
        done = 0;
    int status = 0;
    ::waitpid(child, &status, 0);
    const double storm_s = std::chrono::duration<double>(clock_type::now() - started).count();
    rusage storm_end{};
    ::getrusage(RUSAGE_SELF, &storm_end);
    phase = 1;
    const auto asked = clock_type::now();
    ws_raw_client fresh(w.ws_port);
    const bool served = fresh.handshake("", "protobuf").compare(0, 12, "HTTP/1.1 101") == 0;
    const double fresh_ms =
        std::chrono::duration<double, std::milli>(clock_type::now() - asked).count();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    phase = 2;
    trips.join();
    const auto cpu = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    std::fprintf(stderr,
                 "storm: %lu connects and closes in %.1f s (the server's process used %.1f %% of "
                 "a core); a fresh client %s after %.0f ms\n"
                 "  round trips during it: p50 %.0f us, p99 %.0f us (%zu); after it: p50 %.0f "
                 "us, p99 %.0f us (%zu); slowest %.0f us\n",
                 done, storm_s, 100 * (cpu(storm_end) - cpu(before)) / storm_s,
                 served ? "got its 101" : "got NO 101", fresh_ms, percentile(during, 0.5),
                 percentile(during, 0.99), during.size(), percentile(after, 0.5),
                 percentile(after, 0.99), after.size(), slowest);
}

// ---- idle processes ------------------------------------------------------------------------

// Children that wait, doing nothing, until `release` is closed (or this process ends): the
// processes of a busy desktop, whose descriptors a walk of /proc reads.
std::vector<pid_t> start_idle_processes(int count, int& release) {
    std::vector<pid_t> children;
    int ends[2];
    if (count <= 0 || ::pipe(ends) != 0)
        return children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[1]);
            char c;
            while (::read(ends[0], &c, 1) != 0) {
            }
            ::_exit(0);
        }
        if (child < 0)
            break;
        children.push_back(child);
    }
    ::close(ends[0]);
    release = ends[1];
    return children;
}

// ---- fan-out -------------------------------------------------------------------------------

constexpr int FANOUT = 100;

void broadcast_fanout_100(benchmark::State& state) {
    the_world();
    std::vector<std::shared_ptr<local_stream>> clients;
    std::vector<ombi::util::frame_reader> readers(FANOUT);
    std::string subscribe;
    Message sub;
    sub.set_verb(Message::SUBSCRIBE);
    sub.set_path("/bench/news");
    sub.SerializeToString(&subscribe);
    // A client's frames are taken in order, so once the reply to a request sent after its
    // SUBSCRIBE is back, it is subscribed. (Waiting for the path to be listed is not enough:
    // a repetition finds it listed still for the clients of the one before.)
    std::string request;
    echo_request("/api/bench/echo").SerializeToString(&request);
    const std::string subscribed =
        frame_bytes("protobuf", subscribe) + frame_bytes("protobuf", request);
    for (int i = 0; i < FANOUT; ++i) {
        clients.push_back(local_stream::connect("bench_pipe"));
        read_frames(clients.back()->native_handle(), readers[i], 1); // the greeting
        write_all(clients.back()->native_handle(), subscribed);
    }
    for (int i = 0; i < FANOUT; ++i)
        if (!read_frames(clients[i]->native_handle(), readers[i], 1)) {
            state.SkipWithError("a subscriber got no reply");
            return;
        }
    ombi::protocol::Result body;
    body.set_what(std::string(100, 'n'));
    ombi::router::broadcast("/bench/news", &body);
    for (int i = 0; i < FANOUT; ++i)
        read_frames(clients[i]->native_handle(), readers[i], 1);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        ombi::router::broadcast("/bench/news", &body);
        for (int i = 0; i < FANOUT; ++i) {
            if (!read_frames(clients[i]->native_handle(), readers[i], 1)) {
                state.SkipWithError("a subscriber got nothing");
                return;
            }
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    report(state, "broadcast_fanout_100", samples);
}

void bare_fanout_100(benchmark::State& state) {
    std::vector<std::pair<std::shared_ptr<local_stream>, std::shared_ptr<local_stream>>> pairs;
    for (int i = 0; i < FANOUT; ++i)
        pairs.push_back(local_stream::pair());
    std::vector<ombi::util::frame_reader> readers(FANOUT);
    ombi::protocol::Result body;
    body.set_what(std::string(100, 'n'));
    Message m;
    m.set_verb(Message::BROADCAST);
    m.set_path("/bench/news");
    m.mutable_payload()->PackFrom(body);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        std::string payload;
        m.SerializeToString(&payload);
        const std::string frame = frame_bytes("protobuf", payload);
        for (auto& p : pairs)
            write_all(p.first->native_handle(), frame);
        for (int i = 0; i < FANOUT; ++i)
            read_frames(pairs[i].second->native_handle(), readers[i], 1);
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    report(state, "bare_fanout_100", samples);
}

BENCHMARK(pipe_round_trip)->UseRealTime()->Iterations(20000);
BENCHMARK(socket_frame_echo)->UseRealTime()->Iterations(20000);
BENCHMARK(ws_round_trip)->UseRealTime()->Iterations(20000);
BENCHMARK(ws_round_trip_json)->UseRealTime()->Iterations(20000);
BENCHMARK(ws_echo_baseline)->UseRealTime()->Iterations(20000);
// Fewer than the pace's burst (100) a repetition, with the time between repetitions: none waits
// for its turn.
BENCHMARK(ws_accept)->UseRealTime()->Iterations(90)->Repetitions(5);
BENCHMARK(ws_accept_baseline)->UseRealTime()->Iterations(90)->Repetitions(5);
BENCHMARK(broadcast_fanout_100)->UseRealTime()->Iterations(2000);
BENCHMARK(bare_fanout_100)->UseRealTime()->Iterations(2000);

// ---- memory after floods -------------------------------------------------------------------

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

void floods() {
    the_world();
    // 1000 connections at once, then gone.
    {
        std::vector<std::shared_ptr<local_stream>> many;
        for (int i = 0; i < 1000; ++i)
            many.push_back(local_stream::connect("bench_pipe"));
    }
    // 100,000 requests from one client that reads only at the end.
    {
        auto stream = local_stream::connect("bench_pipe");
        std::string request;
        echo_request("/api/bench/echo").SerializeToString(&request);
        const std::string frame = frame_bytes("protobuf", request);
        std::string all;
        for (int i = 0; i < 100000; ++i)
            all += frame;
        std::thread writer([&] { write_all(stream->native_handle(), all); });
        ombi::util::frame_reader reader;
        read_frames(stream->native_handle(), reader, 100001);
        writer.join();
    }
    // 5,000 subscriptions of one client.
    {
        auto stream = local_stream::connect("bench_pipe");
        std::string all;
        for (int i = 0; i < 5000; ++i) {
            Message sub;
            sub.set_verb(Message::SUBSCRIBE);
            sub.set_path("/flood/" + std::to_string(i));
            std::string payload;
            sub.SerializeToString(&payload);
            all += frame_bytes("protobuf", payload);
        }
        write_all(stream->native_handle(), all);
        ombi::util::frame_reader reader;
        read_frames(stream->native_handle(), reader, 1 + 5000 - 1024);
    }
}

// ---- memory held for messages not yet whole -------------------------------------------------

constexpr std::size_t HOLDERS = 40;
constexpr std::size_t HELD = 31000000; // each sends all of a message of this size but one byte

// Sets the peak to what the process holds now, and returns that.
long reset_peak_kb() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kb("VmRSS:");
}

bool send_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends `HELD - 1` bytes of a message's body after its head; false once the server cut it.
bool send_body_but_one(int fd, const std::string& head) {
    static const std::string chunk(1u << 20, 'u');
    if (!send_all(fd, head.data(), head.size()))
        return false;
    for (std::size_t sent = 0; sent < HELD - 1;) {
        const std::size_t n = std::min(chunk.size(), HELD - 1 - sent);
        if (!send_all(fd, chunk.data(), n))
            return false;
        sent += n;
    }
    return true;
}

struct flood_result {
    long peak_growth_kb = 0;
    int cut = 0;
    bool served = false;
};

// The holders side by side; then a client of whole messages; the peak over what was held before.
template <typename Holder, typename Served>
flood_result unfinished_flood(Holder&& hold, Served&& served) {
    flood_result out;
    const long before = reset_peak_kb();
    std::atomic<int> cut{0};
    std::vector<std::thread> holders;
    std::vector<std::shared_ptr<void>> kept(HOLDERS);
    for (std::size_t i = 0; i < HOLDERS; ++i)
        holders.emplace_back([&, i] {
            if (!hold(kept[i]))
                ++cut;
        });
    for (auto& t : holders)
        t.join();
    out.served = served();
    out.peak_growth_kb = status_kb("VmHWM:") - before;
    out.cut = cut;
    return out;
}

// API_BENCH_UNFINISHED=pipe or =websocket floods that server alone, so that what the
// allocator kept of the other's flood does not hide a growth; unset, both in turn.
void unfinished_floods() {
    auto& w = the_world();
    const char* only = std::getenv("API_BENCH_UNFINISHED");
    const bool pipe_too = !only || std::string(only) == "pipe";
    const bool ws_too = !only || std::string(only) == "websocket";
    std::string request;
    echo_request("/api/bench/echo").SerializeToString(&request);
    if (pipe_too) {
        const auto pipe = unfinished_flood(
            [](std::shared_ptr<void>& kept) {
                auto stream = local_stream::connect("bench_pipe");
                kept = stream;
                std::string head = frame_bytes("protobuf", "");
                const std::uint32_t length = HELD;
                for (int i = 0; i < 4; ++i)
                    head[head.size() - 4 + i] = static_cast<char>(length >> (24 - 8 * i));
                return send_body_but_one(stream->native_handle(), head);
            },
            [&] {
                auto stream = local_stream::connect("bench_pipe");
                ombi::util::frame_reader reader;
                return read_frames(stream->native_handle(), reader, 1) &&
                       write_all(stream->native_handle(), frame_bytes("protobuf", request)) &&
                       read_frames(stream->native_handle(), reader, 1);
            });
        std::fprintf(stderr,
                     "unfinished messages, %zu clients of %zu bytes but one: pipe peak +%ld kB "
                     "(%d cut, a client served meanwhile: %s)\n",
                     HOLDERS, HELD, pipe.peak_growth_kb, pipe.cut, pipe.served ? "yes" : "no");
    }
    if (!ws_too)
        return;
    const auto ws = unfinished_flood(
        [&](std::shared_ptr<void>& kept) {
            auto client = std::make_shared<ws_raw_client>(w.ws_port);
            kept = client;
            client->handshake("", "protobuf");
            client->next_frame(); // the greeting
            // Binary, final, masked with a zero key: the body goes as it is.
            std::string head("\x82\xff", 2);
            for (int i = 7; i >= 0; --i)
                head += static_cast<char>((std::uint64_t(HELD) >> (8 * i)) & 0xff);
            head += std::string(4, '\0');
            return send_body_but_one(client->fd(), head);
        },
        [&] {
            ws_raw_client client(w.ws_port);
            client.handshake("", "protobuf");
            return client.next_frame() && client.send_frame(2, request) && client.next_frame();
        });
    std::fprintf(stderr,
                 "unfinished messages, %zu clients of %zu bytes but one: websocket peak +%ld "
                 "kB (%d cut, a client served meanwhile: %s)\n",
                 HOLDERS, HELD, ws.peak_growth_kb, ws.cut, ws.served ? "yes" : "no");
}

// ---- the cost of handshakes ------------------------------------------------------------------

// API_BENCH_HANDSHAKES=this (or =other: a child that runs as "nobody", which needs root): a
// child process does websocket handshakes with the server one after another for 10 s; the
// server's process CPU meanwhile, in per cent of a core.
void handshake_loop(const char* who) {
    auto& w = the_world();
    const bool other = std::string(who) == "other";
    const std::string request = ws_raw_client::handshake_request(w.ws_port, "", "json");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(w.ws_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int counted[2];
    if (::pipe(counted) != 0)
        return;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto started = clock_type::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        if (other && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        timespec start{}, now{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        unsigned long done = 0;
        do {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::write(fd, request.data(), request.size()) ==
                    static_cast<ssize_t>(request.size())) {
                char head[512];
                if (::read(fd, head, sizeof head) > 0)
                    ++done;
            }
            if (fd >= 0)
                ::close(fd);
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 10);
        const bool told =
            ::write(counted[1], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
        ::_exit(told ? 0 : 1);
    }
    unsigned long done = 0;
    if (::read(counted[0], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
        done = 0; // the child could not tell its count: nothing is counted as done
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    std::fprintf(stderr,
                 "handshakes of %s user: %lu in %.1f s, the server's process used %.1f %% of a "
                 "core (%.1f us a handshake)\n",
                 other ? "another" : "this", done, seconds,
                 100 * (cpu(after) - cpu(before)) / seconds,
                 done ? 1e6 * (cpu(after) - cpu(before)) / done : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Before any thread: the children are copies of a process of one thread.
    int release = -1;
    const char* idle = std::getenv("API_BENCH_IDLE_PROCESSES");
    const auto idle_children = start_idle_processes(idle ? std::atoi(idle) : 0, release);
    if (!idle_children.empty())
        std::fprintf(stderr, "%zu idle processes of this user\n", idle_children.size());
    const auto end_idle = [&] {
        if (release >= 0)
            ::close(release);
        for (const pid_t child : idle_children)
            ::waitpid(child, nullptr, 0);
    };
    the_world();
    if (const char* who = std::getenv("API_BENCH_HANDSHAKES")) {
        handshake_loop(who);
        end_idle();
        return 0;
    }
    if (std::getenv("API_BENCH_STORM")) {
        storm();
        end_idle();
        return 0;
    }
    const long idle_kb = status_kb("VmRSS:");
    benchmark::RunSpecifiedBenchmarks();
    floods();
    const long peak_kb = status_kb("VmHWM:");
    unfinished_floods();
    std::fprintf(stderr, "\nratios of medians (bound 2.0), and of the 99th percentiles:\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"ws_round_trip", "ws_echo_baseline"},
        {"pipe_round_trip", "socket_frame_echo"},
        {"broadcast_fanout_100", "bare_fanout_100"},
    };
    for (const auto& [ours, bare] : pairs)
        if (medians_us.count(ours) && medians_us.count(bare))
            std::fprintf(stderr, "  %-22s / %-18s = %.2f  (p99 %.2f)\n", ours, bare,
                         middle(medians_us[ours]) / middle(medians_us[bare]),
                         middle(p99s_us[ours]) / middle(p99s_us[bare]));
    if (medians_us.count("ws_accept_cpu") && medians_us.count("ws_accept_baseline_cpu"))
        std::fprintf(stderr,
                     "one websocket accept and handshake: the server's CPU %.0f us (the bare "
                     "library's %.0f us); to its 101 p50 %.0f us (bare %.0f us)\n",
                     middle(medians_us["ws_accept_cpu"]),
                     middle(medians_us["ws_accept_baseline_cpu"]), middle(medians_us["ws_accept"]),
                     middle(medians_us["ws_accept_baseline"]));
    std::fprintf(stderr, "memory: idle server %ld kB, peak after the floods %ld kB\n", idle_kb,
                 peak_kb);
    end_idle();
    return 0;
}
