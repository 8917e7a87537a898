/*
 * Tests the scripted loopback server by sending it real HTTP requests with the platform's client.
 * A test queues answers, makes requests and checks both what the client got and what the server
 * recorded. Delays run on a clock the test can move by hand, so they cost no real waiting. Where
 * an answer is held back, the request runs in its own thread, and the test waits until the server
 * has reached that point before it goes on.
 */
#include <ombi/platform/clock.h>
#include <ombi/platform/http.h>
#include <ombi/testing/loopback_http_server.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace std::chrono_literals;

namespace {

namespace scripted_http = ombi::platform::http;
using scripted_server = ombi::testing::loopback_http_server;
using scripted_answer = ombi::testing::loopback_answer;

// Every answer of these tests is small.
scripted_http::response scripted_get(const std::string& url, std::chrono::milliseconds timeout) {
    return scripted_http::get(url, timeout, 1 << 20);
}

// Sends the two headers that the recording test later looks up in different letter case. The body
// is taken by value, so the caller keeps its own copy to compare with.
scripted_http::response scripted_post(const std::string& url, std::string body,
                                      std::chrono::milliseconds timeout = 5s) {
    scripted_http::request req;
    req.verb = scripted_http::method::post;
    req.url = url;
    req.timeout = timeout;
    req.headers["Content-Type"] = "application/json";
    req.headers["X-Trace"] = "t-1";
    req.body = std::move(body);
    return scripted_http::perform(req);
}

// Scripted answers are used up in order, and the default then repeats for as long as requests
// come. The 500 row still expects ok, which here means that an answer arrived, whatever its
// status.
TEST(LoopbackServer, AnswersInScriptOrderThenTheDefault) {
    scripted_server server;
    server.script(
        {scripted_answer::with_status(201, "first"), scripted_answer::with_status(500, "second")});
    server.set_default_answer(scripted_answer::with_status(204));
    const struct {
        long status;
        std::string body;
    } rows[] = {{201, "first"}, {500, "second"}, {204, ""}, {204, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        const auto res = scripted_get(server.url("/x"), 5s);
        EXPECT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.status, row.status);
        EXPECT_EQ(res.body, row.body);
    }
    EXPECT_EQ(server.requests(), 4);
}

TEST(LoopbackServer, RecordsMethodTargetHeadersAndTheWholeBody) {
    // Larger than one read and large enough for the client to ask for 100-continue.
    std::string body;
    // Counting numbers make the text differ along its length, so a lost or swapped piece would
    // show in the comparison.
    for (int i = 0; body.size() < 300 * 1024; ++i)
        body += std::to_string(i) + ",";
    scripted_server server;
    const auto res = scripted_post(server.url("/ingest?x=1"), body);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 200);
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto got = server.received().at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/ingest?x=1");
    EXPECT_EQ(got.version, "HTTP/1.1");
    EXPECT_EQ(got.header("content-type"), "application/json");
    EXPECT_EQ(got.header("X-TRACE"), "t-1");
    EXPECT_EQ(got.header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(got.header("X-Missing").has_value());
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.body, body);
}

// The delay runs on the manual clock, which the client is not given, so moving it by 30 seconds
// does not use up the client's own limit of 20.
TEST(LoopbackServer, DelayedAnswerWaitsForTheTestsClock) {
    ombi::platform::manual_clock clock;
    scripted_server server(clock);
    server.script(scripted_answer::with_status(200, "late").after(30s));
    auto reply =
        std::async(std::launch::async, [&] { return scripted_get(server.url("/slow"), 20s); });
    // Advancing before the server has begun to wait would start its delay from the later time, and
    // the 30 seconds below would not be enough.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // The server is held on the manual clock: no answer can have gone out.
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    clock.advance(29s);
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    // Completes 29 + 1 = 30 seconds, the exact length of the delay.
    clock.advance(1s);
    const auto res = reply.get();
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.body, "late");
}

// A client must be able to tell a timeout from a connection that broke or was never made;
// timed_out is true for the silent answer alone.
TEST(LoopbackServer, SilenceClosingAndRefusalAreFailuresOfTheirKind) {
    scripted_server server;
    server.script({scripted_answer::no_answer(), scripted_answer::closed_connection()});
    // Kept short because the test really waits this time out.
    const auto silent = scripted_get(server.url("/a"), 300ms);
    EXPECT_FALSE(silent.ok);
    EXPECT_TRUE(silent.timed_out) << silent.error;
    const auto closed = scripted_get(server.url("/b"), 5s);
    EXPECT_FALSE(closed.ok);
    EXPECT_FALSE(closed.timed_out) << closed.error;
    EXPECT_EQ(closed.status, 0);

    server.set_refusing(true);
    const auto refused = scripted_get(server.url("/c"), 5s);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.timed_out) << refused.error;
    // Still the two from before: a refused connection is not counted as a request.
    EXPECT_EQ(server.requests(), 2);

    // The same port serves again, where a client that kept its URL finds it.
    server.set_refusing(false);
    const auto again = scripted_get(server.url("/d"), 5s);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.status, 200);
    ASSERT_EQ(server.requests(), 3);
    EXPECT_EQ(server.received().back().target, "/d");

    const auto nobody = scripted_get(
        "http://127.0.0.1:" + std::to_string(scripted_server::refused_port()) + "/", 5s);
    EXPECT_FALSE(nobody.ok);
    EXPECT_FALSE(nobody.timed_out);
}

TEST(LoopbackServer, RawBytesGoOutAsTheyStand) {
    scripted_server server;
    server.script(
        scripted_answer::raw_bytes("HTTP/1.1 418 Teapot\r\nContent-Length: 3\r\n\r\ntea"));
    const auto res = scripted_get(server.url("/"), 5s);
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 418);
    EXPECT_EQ(res.body, "tea");
}

TEST(LoopbackServer, StopsWhileAnAnswerIsHeldOrSilent) {
    // Declared before the server, so the clock outlives the server that waits on it.
    ombi::platform::manual_clock clock;
    // Declared outside the block because a future from std::async waits for its thread when
    // destroyed; inside, it would be destroyed before the server and wait for an answer that never
    // comes.
    std::future<scripted_http::response> held, silent;
    {
        scripted_server server(clock);
        server.script({scripted_answer::with_status(200).after(1h), scripted_answer::no_answer()});
        held =
            std::async(std::launch::async, [&] { return scripted_get(server.url("/held"), 20s); });
        // Makes sure that /held has taken the first scripted answer before /silent is sent for the
        // second.
        ASSERT_TRUE(clock.wait_for_waiters(1));
        silent = std::async(std::launch::async,
                            [&] { return scripted_get(server.url("/silent"), 20s); });
        // Both requests have to be with the server before it is destroyed, or the test would not
        // show that it can stop with them open.
        ASSERT_TRUE(server.wait_for_requests(2));
    } // the destructor must not wait for the clock or the clients
    EXPECT_FALSE(held.get().ok);
    EXPECT_FALSE(silent.get().ok);
}

} // namespace
