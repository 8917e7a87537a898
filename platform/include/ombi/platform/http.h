#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// A small synchronous HTTP client. Every request carries a time-out: a call never waits longer.
// A request can also be given up before its time-out (a `cancellation`, or the program's quit
// through give_up_all()): a quit never waits for a service.

namespace ombi::platform::http {

enum class method { get, head, post };

// Gives requests up. Each request that carries it ends as soon as cancel() is called, whether it
// waits for its connection, for the service's answer or for the rest of the body, and one that
// starts after cancel() ends before it connects: with `cancelled` set and no answer (a 2xx that
// came before is kept, so that a delivery still counts). Shared by an owner and its requests on
// any threads; cancel() never waits for a request to end, and cannot be undone.
class cancellation {
public:
    cancellation();
    ~cancellation();
    cancellation(const cancellation&) = delete;
    cancellation& operator=(const cancellation&) = delete;

    void cancel();
    bool cancelled() const;

    struct state;

private:
    friend class session;
    std::unique_ptr<state> state_;
};

// For the program's quit: gives up every request in progress on any thread, and every later
// one, as cancel() does for its own requests. Cannot be undone.
void give_up_all();

struct request {
    method verb = method::get;
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body; // POST only
    // The whole exchange must finish within this time; must be positive.
    std::chrono::milliseconds timeout{0};
    // Ranged GET: bytes from `range_start` (inclusive) to `range_end` (inclusive, open when unset).
    std::optional<std::uint64_t> range_start;
    std::optional<std::uint64_t> range_end;
    bool follow_redirects = false;
    // At most this many bytes of the answer's body are read: a longer body (announced or as it
    // arrives) ends the exchange as a failure with `body_too_long` set and no body kept.
    std::optional<std::size_t> max_body_bytes;
    // With follow_redirects: at most this many, and only to https.
    long max_redirects = 5;
    // Gives this request up when cancelled (see cancellation); none: only give_up_all() does.
    std::shared_ptr<cancellation> cancel;
};

struct response {
    bool ok = false; // the exchange completed (whatever the status)
    long status = 0; // HTTP status code, 0 when there was no answer
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
    std::string error;                          // why the exchange did not complete
    bool timed_out = false;
    bool body_too_long = false;   // the body passed the request's max_body_bytes
    bool host_unresolved = false; // the host name did not resolve
    bool sink_refused = false;    // a body sink refused the head or a piece of the body
    bool cancelled = false;       // given up by the request's cancellation or give_up_all()
    std::string final_url;        // where the answer came from, after redirects
    // The whole request (its head and all of its body) had gone out when the final answer's
    // status came. A service that answers before it has read the whole body, and closes, has
    // not taken what it was sent, whatever its status says.
    bool request_sent = false;
};

// A 2xx status to a request that had gone out whole: the service has taken it, whatever
// follows the status (a connection reset, a body past max_body_bytes, a time-out), so that
// the caller neither keeps it for another try nor sends it twice. A 2xx that came before the
// whole body went out is no delivery.
bool is_delivery(const response& r);

// Takes an answer's body as it arrives instead of keeping it in the response.
struct body_sink {
    // Once, before the first byte of the final answer's body, with its status and headers
    // (names in lower case); false refuses the body and ends the exchange.
    std::function<bool(long status, const std::map<std::string, std::string>& headers)> on_head;
    // Each piece of the body in turn; false ends the exchange.
    std::function<bool(const char* data, std::size_t size)> on_data;
};

// A client that keeps its connection between requests to the same server (keep-alive), for a
// caller that makes several in a row. One object is meant for one thread at a time.
class session {
public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // As perform() below; with a sink the body goes to the sink, not into the response.
    response perform(const request& req, const body_sink* sink = nullptr);

    struct handle;

private:
    std::unique_ptr<handle> handle_;
};

// Throws std::invalid_argument for a request without a positive time-out or without a URL;
// any network failure is reported in the response.
response perform(const request& req);

// A GET of a text held in memory: the caller says how long the text may be, so that no fetch
// of a remote text is left without a limit. A longer answer fails with `body_too_long` (and no
// body kept), whether its length is announced or only shows as it arrives.
response get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body_bytes);

} // namespace ombi::platform::http
