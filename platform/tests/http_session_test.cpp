/*
 * Drives http::session against a loopback server with a 1,000-byte file, and pins how a session
 * reuses its connection, hands a body to a sink and reports faults. Each test builds its own
 * files, server and session, so request counts and scripted faults start afresh. In the responses,
 * ok does not stand for a successful status: a complete 503 or 404 is ok, a body cut short is not.
 */
#include <ombi/platform/http.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"

using namespace std::chrono_literals;
namespace http = ombi::platform::http;
using ombi::testing::loopback_fault;

namespace {

// The root is declared before the server and so destroyed after it: the folder outlives the server
// that serves from it.
struct session_files {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    std::string content;

    session_files() {
        // The letters repeat every 26 bytes and 500 is not a multiple of 26: the second half
        // starts with 'g' (500 % 26 = 6), so halves swapped or sent twice would not match.
        for (int i = 0; i < 1000; ++i)
            content.push_back(static_cast<char>('a' + i % 26));
        // The stream is a temporary, closed at the end of this statement, so the whole file is
        // written out before a request can ask for it.
        std::ofstream(root.temp() / "object.bin", std::ios::binary) << content;
        server.serve_folder(root.temp());
    }
};

http::request session_get(const std::string& url, std::optional<std::string> range = {}) {
    http::request r;
    r.url = url;
    r.timeout = 10s;
    if (range)
        r.headers["range"] = *range;
    return r;
}

} // namespace

TEST(HttpSession, KeepsItsConnectionAndStreamsToASink) {
    session_files f;
    http::session session;
    http::request head = session_get(f.server.url("/object.bin?x=1"));
    head.verb = http::method::head;
    const http::response h = session.perform(head);
    ASSERT_TRUE(h.ok) << h.error;
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.headers.at("content-length"), "1000");

    std::string received;
    long head_status = 0;
    int heads = 0;
    // Both range requests share this sink, so received grows across them. The head callback
    // accepts an answer only with a content-range header; a plain 200 with the whole file would be
    // refused and fail the ok check below.
    const http::body_sink sink{[&](long status, const std::map<std::string, std::string>& headers) {
                                   head_status = status;
                                   ++heads;
                                   return headers.count("content-range") == 1;
                               },
                               [&](const char* data, std::size_t size) {
                                   received.append(data, size);
                                   return true;
                               }};
    for (const char* range : {"bytes=0-499", "bytes=500-999"}) {
        const http::response r =
            session.perform(session_get(f.server.url("/object.bin"), range), &sink);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body, "") << "the sink took the body";
    }
    EXPECT_EQ(received, f.content);
    EXPECT_EQ(heads, 2);
    EXPECT_EQ(head_status, 206);
    EXPECT_EQ(f.server.connections(), 1) << "one connection for all three requests";
    ASSERT_EQ(f.server.received().size(), 3u);
    EXPECT_EQ(f.server.received()[0].target, "/object.bin?x=1");
    EXPECT_EQ(f.server.received()[2].header("range"), "bytes=500-999");
}

TEST(HttpSession, ASinkThatRefusesEndsTheExchange) {
    session_files f;
    http::session session;
    const http::body_sink refuse_head{[](long, const auto&) { return false; }, nullptr};
    http::response r = session.perform(session_get(f.server.url("/object.bin")), &refuse_head);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.sink_refused);
    EXPECT_EQ(r.status, 200) << "the status is known all the same";
    std::size_t taken = 0;
    const http::body_sink refuse_data{nullptr, [&](const char*, std::size_t n) {
                                          taken += n;
                                          return false;
                                      }};
    r = session.perform(session_get(f.server.url("/object.bin")), &refuse_data);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.sink_refused);
    // How many bytes come in the first piece is up to the transfer, so the test asks only that the
    // callback got some.
    EXPECT_GT(taken, 0u);
}

TEST(HttpSession, FileModeFaults) {
    struct row {
        const char* what;
        loopback_fault fault;
        const char* range;
        bool ok;
        long status;
        std::size_t body_size;
        bool has_length;
    };
    // A fault's numbers after its kind are the status, the bytes added to the body and the bytes
    // after which it is cut: 7 added to a 100-byte range gives 107, a cut at 40 leaves 40. The cut
    // answer fails, yet its status and those 40 bytes stay in the response.
    const row rows[] = {
        {"a status", {loopback_fault::kind::status, 503}, "bytes=0-99", true, 503, 5, true},
        {"no length", {loopback_fault::kind::no_length}, "bytes=0-99", true, 206, 100, false},
        {"range ignored",
         {loopback_fault::kind::ignore_range},
         "bytes=0-99",
         true,
         200,
         1000,
         true},
        {"empty body", {loopback_fault::kind::empty_body}, "bytes=0-99", true, 206, 0, true},
        {"longer body",
         {loopback_fault::kind::longer_body, 0, 7},
         "bytes=0-99",
         true,
         206,
         107,
         true},
        {"truncated",
         {loopback_fault::kind::truncate, 0, 0, 40},
         "bytes=0-99",
         false,
         206,
         40,
         true},
        {"a scripted 200 without a range",
         {loopback_fault::kind::status, 200},
         nullptr,
         true,
         200,
         5,
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new server for each row, so the fault's attempt number 1 is this row's first GET.
        session_files f;
        f.server.add_fault("GET", "/object.bin", 1, r.fault);
        http::session session;
        http::request req = session_get(f.server.url("/object.bin"));
        // A null range must not reach session_get, since a std::string cannot be made from a null
        // pointer.
        if (r.range)
            req.headers["range"] = r.range;
        const http::response first = session.perform(req);
        EXPECT_EQ(first.ok, r.ok) << first.error;
        EXPECT_EQ(first.status, r.status);
        EXPECT_EQ(first.body.size(), r.body_size);
        EXPECT_EQ(first.headers.count("content-length") == 1, r.has_length);
        // The fault was for the first attempt only.
        const http::response second =
            session.perform(session_get(f.server.url("/object.bin"), "bytes=0-99"));
        EXPECT_TRUE(second.ok) << second.error;
        EXPECT_EQ(second.status, 206);
        EXPECT_EQ(second.body, f.content.substr(0, 100));
    }
}

TEST(HttpSession, FileModeStallsRedirectsAndMisses) {
    session_files f;
    // Attempt 1 stalls and attempt 2 redirects, so the order of the requests below matters.
    f.server.add_fault("GET", "/object.bin", 1, {loopback_fault::kind::stall});
    f.server.add_fault("GET", "/object.bin", 2,
                       {loopback_fault::kind::redirect, 302, 0, 0, f.server.url("/other")});
    http::session session;
    http::request req = session_get(f.server.url("/object.bin"));
    req.timeout = 300ms;
    const http::response stalled = session.perform(req);
    EXPECT_FALSE(stalled.ok);
    EXPECT_TRUE(stalled.timed_out);
    // Back to a long limit, so that the failure that follows comes from the redirect and not from
    // the clock.
    req.timeout = 10s;
    req.follow_redirects = true;
    const http::response redirected = session.perform(req);
    EXPECT_FALSE(redirected.ok) << "a redirect to http is not followed";
    const http::response missing = session.perform(session_get(f.server.url("/missing.bin")));
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    // The last byte is number 999, so a range from 1000 starts just past the end and gets 416, not
    // an empty 206.
    const http::response past =
        session.perform(session_get(f.server.url("/object.bin"), "bytes=1000-1099"));
    EXPECT_EQ(past.status, 416);
}
