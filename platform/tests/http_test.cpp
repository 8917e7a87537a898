#include <ombi/platform/http.h>
#include <ombi/testing/child_process.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "http_poll.h"

using namespace std::chrono_literals;
namespace http = ombi::platform::http;

namespace {

using server_type = ombi::testing::loopback_http_server;

TEST(Http, RequestsWithoutATimeOutOrUrlAreRefused) {
    http::request req;
    req.url = "http://127.0.0.1:1/";
    EXPECT_THROW(http::perform(req), std::invalid_argument);
    req.timeout = -5ms;
    EXPECT_THROW(http::perform(req), std::invalid_argument);
    EXPECT_THROW(http::get("", 100ms, 1024), std::invalid_argument);
}

TEST(Http, GetReturnsStatusBodyAndHeaders) {
    const struct {
        std::string answer;
        long status;
        std::string body;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Brand: Ombi\r\n\r\nhello", 200, "hello"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
    };
    for (const auto& row : rows) {
        server_type server(row.answer);
        auto res = http::get(server.url("/brand"), 2s, 1024);
        EXPECT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.status, row.status);
        EXPECT_EQ(res.body, row.body);
        EXPECT_EQ(server.first_request().rfind("GET /brand HTTP/1.1\r\n", 0), 0u);
        if (row.status == 200) {
            EXPECT_EQ(res.headers["x-brand"], "Ombi");
        }
    }
}

TEST(Http, RangedGetAndPostSendWhatTheyAreGiven) {
    {
        server_type server("HTTP/1.1 206 Partial\r\nContent-Length: 2\r\n\r\nab");
        http::request req;
        req.url = server.url("/file");
        req.timeout = 2s;
        req.range_start = 10;
        req.range_end = 11;
        auto res = http::perform(req);
        EXPECT_EQ(res.status, 206);
        EXPECT_NE(server.first_request().find("Range: bytes=10-11\r\n"), std::string::npos);
    }
    {
        server_type server("HTTP/1.1 204 No Content\r\n\r\n");
        http::request req;
        req.verb = http::method::post;
        req.url = server.url("/events");
        req.timeout = 2s;
        req.headers["Content-Type"] = "application/json";
        req.body = "{}";
        auto res = http::perform(req);
        EXPECT_EQ(res.status, 204);
        std::string sent = server.first_request();
        EXPECT_EQ(sent.rfind("POST /events HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
    }
}

TEST(Http, SilentServerEndsInATimeOut) {
    server_type server("");
    const auto t0 = std::chrono::steady_clock::now();
    auto res = http::get(server.url("/"), 200ms, 1024);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(res.timed_out) << res.error;
    EXPECT_EQ(res.status, 0);
    EXPECT_LT(took, 2s);
}

TEST(Http, RefusedConnectionIsReportedNotThrown) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd); // nothing listens there now
    auto res = http::get("http://127.0.0.1:" + std::to_string(port) + "/", 1s, 1024);
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.error.empty());
}

TEST(Http, BodyLimitEndsALongerAnswerAsAFailure) {
    const std::string ten(10, 'x');
    const struct {
        const char* name;
        std::string answer;
        std::size_t limit;
        bool ok;
    } rows[] = {
        {"under", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten, 11, true},
        {"exactly", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten, 10, true},
        {"announced past", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten, 9, false},
        {"unannounced past", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + ten, 9, false},
        {"chunked past",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nxxxxx\r\n5\r\n"
         "xxxxx\r\n0\r\n\r\n",
         9, false},
        {"empty body, zero limit", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, true},
        {"a byte, zero limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nx", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_type server(row.answer);
        http::request req;
        req.url = server.url("/big");
        req.timeout = 5s;
        req.max_body_bytes = row.limit;
        const auto res = http::perform(req);
        EXPECT_EQ(res.ok, row.ok) << res.error;
        EXPECT_EQ(res.body_too_long, !row.ok);
        EXPECT_FALSE(res.timed_out);
        if (row.ok) {
            EXPECT_EQ(res.body.size(), row.limit == 0 ? 0u : 10u);
        } else {
            EXPECT_TRUE(res.body.empty());
            EXPECT_NE(res.error.find("longer than " + std::to_string(row.limit) + " bytes"),
                      std::string::npos)
                << res.error;
        }
    }
}

// A 2xx counts as a delivery only when the whole request had gone out before it: a service
// that answers 200 after part of a body and closes has not taken the rest. Once a 2xx has come
// after the whole body, it is a delivery whatever follows it (a reset, a body past the limit).
TEST(Http, A2xxIsADeliveryOnlyAfterTheWholeBodyWentOut) {
    using ombi::testing::loopback_answer;
    // More than the client's send buffer grows to (tcp_wmem: at most 4 MiB by default) and the
    // server's receive buffer hold together.
    const std::string large(8 * 1024 * 1024, 'e');
    const std::string small = "{}";
    const struct {
        const char* name;
        http::method verb;
        const std::string& body;
        loopback_answer answer;
        bool ok;
        long status;
        bool sent;
        bool delivered;
    } rows[] = {
        {"200 after the body", http::method::post, large, loopback_answer::with_status(200), true,
         200, true, true},
        {"204 after the body", http::method::post, large, loopback_answer::with_status(204), true,
         204, true, true},
        // The library ends these exchanges as complete: only what was sent tells them apart.
        {"200 after the first 65,360 bytes, then closed", http::method::post, large,
         loopback_answer::early(200, 65360), true, 200, false, false},
        {"200 before a byte of the body, then closed", http::method::post, large,
         loopback_answer::early(200, 0), true, 200, false, false},
        {"200 after the body, then a reset", http::method::post, large,
         loopback_answer::reset_after_status(200), false, 200, true, true},
        {"200 after the body with an answer past the limit", http::method::post, large,
         loopback_answer::with_status(200, std::string(2 * 1024 * 1024, 'a')), false, 200, true,
         true},
        {"503 after the body", http::method::post, large, loopback_answer::with_status(503), true,
         503, true, false},
        {"closed without an answer", http::method::post, small,
         loopback_answer::closed_connection(), false, 0, false, false},
        {"a GET answered 200", http::method::get, std::string(), loopback_answer::with_status(200),
         true, 200, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_type server;
        server.script(row.answer);
        http::request req;
        req.verb = row.verb;
        req.url = server.url("/ingest");
        req.timeout = 20s;
        req.body = row.body;
        req.max_body_bytes = 1024 * 1024;
        const auto res = http::perform(req);
        EXPECT_EQ(res.ok, row.ok) << res.error;
        EXPECT_EQ(res.status, row.status) << res.error;
        EXPECT_EQ(res.request_sent, row.sent) << res.error;
        EXPECT_EQ(http::is_delivery(res), row.delivered) << res.error;
        ASSERT_TRUE(server.wait_for_requests(1));
        EXPECT_EQ(server.received()[0].complete, row.sent || row.status == 0);
    }
}

// A GET of a text takes its limit at the call: a body up to it is read whole, one byte more is
// refused, announced or not.
TEST(Http, GetReadsABodyUpToItsLimitWholeAndRefusesOneByteMore) {
    const std::string big(3 * 1024 * 1024, 'b');
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        const std::string head =
            announced
                ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"
                : std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        {
            server_type server(head + big);
            const auto res = http::get(server.url("/"), 10s, big.size());
            EXPECT_TRUE(res.ok) << res.error;
            EXPECT_EQ(res.body, big);
        }
        {
            server_type server(head + big);
            const auto res = http::get(server.url("/"), 10s, big.size() - 1);
            EXPECT_FALSE(res.ok);
            EXPECT_TRUE(res.body_too_long);
            EXPECT_TRUE(res.body.empty());
        }
    }
}

// A server on 127.0.0.1 that answers every connection with the head of a 1,000-byte body and
// ten bytes of it, and then sends nothing more while the connection lasts.
class http_stalled_body {
public:
    http_stalled_body() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            pollfd wait{listener_, POLLIN, 0};
            while (!stop_.load() && ::poll(&wait, 1, 50) >= 0) {
                if (!(wait.revents & POLLIN))
                    continue;
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                const std::string part =
                    "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x');
                if (::send(client, part.data(), part.size(), MSG_NOSIGNAL) > 0)
                    sent_.store(true);
                clients_.push_back(client);
            }
        });
    }
    ~http_stalled_body() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        for (const int fd : clients_)
            ::close(fd);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool sent() const { return sent_.load(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sent_{false};
    std::vector<int> clients_; // the serving thread's
    std::thread thread_;
};

// The running transfers' look for a cancellation made far longer than a test waits, for the
// test's life: a request given up within the test's bound was woken by its cancellation, not
// found given up at the next look (which came a second later at most, inside any bound).
class http_long_cancel_poll {
public:
    http_long_cancel_poll() { http::set_cancel_poll_period(10min); }
    ~http_long_cancel_poll() { http::set_cancel_poll_period(kept_); }
    http_long_cancel_poll(const http_long_cancel_poll&) = delete;
    http_long_cancel_poll& operator=(const http_long_cancel_poll&) = delete;

private:
    std::chrono::milliseconds kept_ = http::cancel_poll_period();
};

// Whether the one running transfer comes to a wait of a minute or more (its library's own short
// timers, such as the connection's, over): a cancellation now that ends it within the tests' 20 s
// has woken it.
bool in_a_long_wait() {
    return ombi::testing::eventually([] { return http::transfer_wait() >= 1min; }, 20s);
}

// A request given up by its cancellation ends at once, whatever the service does, and is told
// apart from a time-out; one whose cancellation went first never connects. The time-out is far
// longer than the test waits, and so is the transfer's own look for a cancellation, so that only
// the cancellation's wake-up can end it.
TEST(Http, ACancelledRequestEndsAtOnceInEveryPhase) {
    const http_long_cancel_poll woken_only;
    enum class phase { before, awaiting_the_answer, amid_the_body };
    const struct {
        const char* name;
        phase when;
    } rows[] = {
        {"cancelled before it starts", phase::before},
        {"while the service holds its answer", phase::awaiting_the_answer},
        {"while the rest of the body does not come", phase::amid_the_body},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_type silent("");
        http_stalled_body stalled;
        auto cancel = std::make_shared<http::cancellation>();
        http::request req;
        req.url = row.when == phase::amid_the_body ? stalled.url() : silent.url("/");
        req.timeout = 120s;
        req.cancel = cancel;
        if (row.when == phase::before)
            cancel->cancel();
        auto running = std::async(std::launch::async, [&] { return http::perform(req); });
        if (row.when == phase::awaiting_the_answer)
            ASSERT_TRUE(silent.wait_for_requests(1));
        if (row.when == phase::amid_the_body)
            ASSERT_TRUE(ombi::testing::eventually([&] { return stalled.sent(); }));
        if (row.when != phase::before)
            ASSERT_TRUE(in_a_long_wait());
        cancel->cancel();
        ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "not given up";
        const auto res = running.get();
        EXPECT_TRUE(res.cancelled) << res.error;
        EXPECT_FALSE(res.ok);
        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(res.body.empty());
        EXPECT_EQ(res.error, "the request was given up");
        if (row.when == phase::before) {
            EXPECT_EQ(silent.connections(), 0) << "connected though cancelled";
            EXPECT_EQ(res.status, 0);
        }
    }
}

// A session whose request was given up serves the next one, with a cancellation of its own.
TEST(Http, ASessionServesTheNextRequestAfterOneWasGivenUp) {
    const http_long_cancel_poll woken_only;
    server_type silent("");
    server_type answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    http::session one;
    http::request req;
    req.url = silent.url("/");
    req.timeout = 120s;
    req.cancel = std::make_shared<http::cancellation>();
    auto running = std::async(std::launch::async, [&] { return one.perform(req); });
    ASSERT_TRUE(silent.wait_for_requests(1));
    ASSERT_TRUE(in_a_long_wait());
    req.cancel->cancel();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(running.get().cancelled);
    http::request next;
    next.url = answering.url("/");
    next.timeout = 20s;
    next.cancel = std::make_shared<http::cancellation>();
    const auto res = one.perform(next);
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_FALSE(res.cancelled);
    EXPECT_EQ(res.body, "ok");
}

// In a child, since the quit cannot be undone: give_up_all() wakes and ends a request that
// carries no cancellation of its own, and ends every later one before it connects.
TEST(HttpChild, GiveUpAllEndsEveryRequest) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by Http.TheQuitGivesUpEveryRequest";
    const http_long_cancel_poll woken_only;
    server_type silent("");
    http::request req;
    req.url = silent.url("/");
    req.timeout = 120s;
    auto running = std::async(std::launch::async, [&] { return http::perform(req); });
    ASSERT_TRUE(silent.wait_for_requests(1));
    ASSERT_TRUE(in_a_long_wait());
    http::give_up_all();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "not given up";
    EXPECT_TRUE(running.get().cancelled);
    const auto later = http::get(silent.url("/later"), 120s, 1024);
    EXPECT_TRUE(later.cancelled);
    EXPECT_EQ(silent.connections(), 1) << "a later request connected";
}

TEST(Http, TheQuitGivesUpEveryRequest) {
    const auto run = ombi::testing::run_self("HttpChild.GiveUpAllEndsEveryRequest");
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

} // namespace
