#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombi::platform {
class clock;
}

// An HTTP server on 127.0.0.1 for tests of code that talks to a service.
//
// Fixed form: every connection gets one fixed response text; an empty one means the server
// reads the request and never answers (for time-out tests).
//
// Scripted form: each request takes the next answer of the script (the default answer once the
// script is used up): a status, headers and a body, optionally after a delay measured on the
// test's clock (a manual_clock holds the answer until the test advances it), or no answer at
// all, or the connection closed without an answer, or an answer that comes before the whole
// request was read, or a reset right after the status. `set_refusing(true)` closes the listening
// socket so that connections to the port are refused, and `set_refusing(false)` listens on the
// same port again. Every request is recorded: method, target, headers and the whole body as
// announced by Content-Length. Each connection is served on its own thread, so a request left
// unanswered does not hold up the next one.

namespace ombi::testing {

struct loopback_answer {
    enum class kind {
        respond, // send the status, headers and body
        silent,  // read the request and never answer; the connection stays open until the
                 // client gives up or the server stops
        close,   // read the request and close the connection without a byte
        raw,     // send `body` as it stands (a broken or hand-made response), then close
    };
    kind what = kind::respond;
    int status = 200;
    std::string body;
    // Sent after the status line, besides Content-Length and Connection: close.
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited for on the server's clock after the request has been read, before the answer.
    std::chrono::milliseconds delay{0};
    // With `respond`: the answer goes as soon as this many bytes of the request's body have
    // been read (a service that answers before it has the whole request); the rest is never
    // read, and the connection is closed with it unread once the client has closed its end.
    // The request is recorded with what was read, not complete.
    std::optional<std::size_t> answer_after_body_bytes;
    // With `respond`: after the status line and the header fields (announcing the body), the
    // connection is reset instead of the body being sent.
    bool reset_after_head = false;

    static loopback_answer with_status(int status, std::string body = {});
    static loopback_answer no_answer();
    static loopback_answer closed_connection();
    static loopback_answer raw_bytes(std::string bytes);
    // `status` once `bytes` of the body have been read, the rest left unread.
    static loopback_answer early(int status, std::size_t bytes);
    // The whole request read, then `status` and its header fields, then a reset.
    static loopback_answer reset_after_status(int status, std::string body = "never sent");
    loopback_answer after(std::chrono::milliseconds wait) const;
};

// A fault of the file mode (see serve_folder), for one request.
struct loopback_fault {
    enum class kind {
        status,       // answer `status` with a short body
        no_length,    // the answer without Content-Length, its end marked by closing
        ignore_range, // 200 with the whole file, whatever range was asked
        empty_body,   // 206 with no body
        longer_body,  // 206 with `extra` bytes more than the range asked
        truncate,     // announce the whole range, send `keep` bytes of it, close
        stall,        // read the request and never answer
        redirect,     // `status` (a 3xx) to `location`
    };
    kind what = kind::status;
    int status = 500;
    std::size_t extra = 0;
    std::size_t keep = 0;
    std::string location;
    bool without_length = false; // leave Content-Length out (and close after the body)
};

struct loopback_request {
    std::string method;
    std::string target; // path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;                                         // Content-Length bytes
    bool complete = false; // the head and the announced body were read whole

    // The value of the first header of that name (any case), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

class loopback_http_server {
public:
    // Fixed form (see above).
    explicit loopback_http_server(std::string response);
    // Scripted form: answers 200 with an empty body until given a script or another default.
    // Delays are measured on `clock` (the real clock when none is given), which must outlive
    // the server.
    loopback_http_server();
    explicit loopback_http_server(platform::clock& clock);
    ~loopback_http_server();
    loopback_http_server(const loopback_http_server&) = delete;
    loopback_http_server& operator=(const loopback_http_server&) = delete;

    std::string url(const std::string& path) const;
    int port() const { return port_; }

    // Appends answers for the requests to come, in order.
    void script(loopback_answer answer);
    void script(std::vector<loopback_answer> answers);
    // The answer once the script is used up.
    void set_default_answer(loopback_answer answer);
    // Refuses connections to the port (true) or listens on it again (false). Throws
    // std::runtime_error when the port cannot be taken again.
    void set_refusing(bool refusing);

    // Number of requests read so far.
    int requests() const;
    // Number of connections accepted so far.
    int connections() const { return connections_accepted_.load(); }
    // The requests read so far, in the order they arrived.
    std::vector<loopback_request> received() const;
    // Waits (in real time, at most `timeout`) until `count` requests have been read.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits (in real time, at most `timeout`) until every request read so far has had its
    // answer sent (or the connection closed or left silent), so that a test can inspect what
    // followed an answer.
    bool wait_until_answered(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The first request's head and body as received, waiting up to `timeout` for it; empty
    // when none came.
    std::string first_request(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // File mode: from now on every request is answered from the files of `folder`, by the
    // target's path (the query is ignored): HEAD with Content-Length, GET whole (200) or with
    // "Range: bytes=a-b" (206 with Content-Range; 416 past the end), 404 for a missing file; the
    // connection is kept for further requests (keep-alive) unless the client asks to close.
    void serve_folder(std::filesystem::path folder);
    // A fault for the `attempt`-th request (counted from 1) of `method` to `path` in file mode.
    void add_fault(const std::string& method, const std::string& path, int attempt,
                   loopback_fault fault);

    // A port on 127.0.0.1 that nothing listens on at the time of the call.
    static int refused_port();

private:
    void listen_on(int port);
    void serve();
    void handle(int client);
    loopback_answer next_answer();
    void serve_files(int client, std::string data);

    std::optional<std::filesystem::path> folder_;
    std::map<std::string, loopback_fault> faults_; // "<method> <path> <attempt>"
    std::map<std::string, int> attempts_;          // "<method> <path>"

    platform::clock& clock_;
    int fd_ = -1;      // the listening socket; -1 while refusing (serving thread only)
    int wake_fd_ = -1; // wakes the serving thread for a listener change or the stop
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_accepted_{0};
    bool refusing_wanted_ = false;
    bool listener_change_pending_ = false;
    std::string listener_error_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> raw_requests_;
    std::vector<loopback_request> requests_;
    std::deque<loopback_answer> script_;
    loopback_answer default_answer_;
    std::size_t answered_ = 0;
    std::condition_variable delay_wake_; // wakes delayed answers when the server stops
    std::mutex connections_mutex_;
    std::list<std::thread> connections_;
    std::vector<std::thread::id> ended_connections_; // of connections_, joined at the next one
    std::thread thread_;
};

} // namespace ombi::testing
