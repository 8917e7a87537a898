/*
 * Runs HTTP requests over libcurl, which is loaded at first use, and lets another thread give them
 * up. A session owns an easy handle and a multi handle; perform() sets the options from the
 * request, registers the transfer with its cancellations, then alternates between driving it and
 * waiting until it ends. Meanwhile two callbacks gather header fields and body bytes, or hand them
 * to the caller's sink. Network and library failures come back in the response, while a request
 * without a URL or a positive time-out throws.
 */
#include <ombi/platform/http.h>
#include <ombi/platform/shared_library.h>

#include "http_poll.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombi::platform::http {

namespace {

// libcurl, with the TLS, Kerberos and LDAP libraries it pulls in, is about a third of the
// shared libraries the program would load at start, and most starts make no HTTP request for a
// long time: it is opened at the first session instead.
constexpr const char* curl_library_name = "libcurl.so.4";

// The entry points used here, null until curl() binds them. The two setopt and getinfo entries are
// variadic, so the compiler converts nothing for them: a number must be passed as the exact type
// the option expects, hence the 1L and the casts.
struct curl_api {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* curl) = nullptr;
    void (*easy_reset)(CURL* curl) = nullptr;
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* curl) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* curl) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* curl) = nullptr;
    CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                            int timeout_ms, int* ready) = nullptr;
    CURLMcode (*multi_wakeup)(CURLM* multi) = nullptr;
    CURLMcode (*multi_timeout)(CURLM* multi, long* milliseconds) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left) = nullptr;
    const char* (*multi_strerror)(CURLMcode code) = nullptr;
    std::string error; // why the library is not there; empty when every entry is set
};

// Opened once, never closed: sessions on any thread share it.
const curl_api& curl() {
    // A static's initializer runs once even when threads race to it, which also keeps global_init
    // to a single call. A failed load is remembered and not tried again.
    static const curl_api api = [] {
        curl_api out;
        shared_library library(curl_library_name);
        library.bind("curl_global_init", out.global_init);
        library.bind("curl_easy_init", out.easy_init);
        library.bind("curl_easy_cleanup", out.easy_cleanup);
        library.bind("curl_easy_reset", out.easy_reset);
        library.bind("curl_easy_setopt", out.easy_setopt);
        library.bind("curl_easy_getinfo", out.easy_getinfo);
        library.bind("curl_easy_perform", out.easy_perform);
        library.bind("curl_easy_strerror", out.easy_strerror);
        library.bind("curl_slist_append", out.slist_append);
        library.bind("curl_slist_free_all", out.slist_free_all);
        // The transfer runs in a multi handle of its own, so that a cancellation can wake it.
        library.bind("curl_multi_init", out.multi_init);
        library.bind("curl_multi_cleanup", out.multi_cleanup);
        library.bind("curl_multi_add_handle", out.multi_add_handle);
        library.bind("curl_multi_remove_handle", out.multi_remove_handle);
        library.bind("curl_multi_perform", out.multi_perform);
        library.bind("curl_multi_poll", out.multi_poll);
        library.bind("curl_multi_wakeup", out.multi_wakeup);
        library.bind("curl_multi_timeout", out.multi_timeout);
        library.bind("curl_multi_info_read", out.multi_info_read);
        library.bind("curl_multi_strerror", out.multi_strerror);
        if (!library.usable()) {
            out.error = library.error();
            return out;
        }
        // A failure here leaves the pointers set, so callers must go by error and not by a null
        // entry.
        if (out.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            out.error = std::string(curl_library_name) + " did not initialize";
        return out;
    }();
    return api;
}

// What on_body() needs during one transfer. The two flags outlive the abort they cause, because
// libcurl reports both kinds merely as a write error.
struct body_buffer {
    std::string* body;
    std::optional<std::size_t> limit;
    bool too_long = false;
    CURL* curl = nullptr;
    const std::map<std::string, std::string>* headers = nullptr;
    const body_sink* sink = nullptr;
    std::size_t received = 0;
    bool head_given = false;
    bool refused = false;
};

// Called for each piece of the body as it arrives. Returning less than the piece's size makes
// libcurl end the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& buffer = *static_cast<body_buffer*>(user);
    const std::size_t n = size * count;
    // received never exceeds the limit, so the subtraction cannot wrap, as a sum of received and n
    // could. With a limit of 10 and 8 received, a piece of 3 is more than the 2 left and is
    // refused whole.
    if (buffer.limit && n > *buffer.limit - buffer.received) {
        buffer.too_long = true;
        return 0; // anything but n aborts the transfer
    }
    buffer.received += n;
    if (!buffer.sink) {
        buffer.body->append(data, n);
        return n;
    }
    // The sink gets the status and header fields once, ahead of its first bytes. Waiting until now
    // means the header lines have been read, so it can decide on the answer before taking data.
    if (!buffer.head_given) {
        buffer.head_given = true;
        long status = 0;
        curl().easy_getinfo(buffer.curl, CURLINFO_RESPONSE_CODE, &status);
        if (buffer.sink->on_head && !buffer.sink->on_head(status, *buffer.headers)) {
            buffer.refused = true;
            return 0;
        }
    }
    if (buffer.sink->on_data && !buffer.sink->on_data(data, n)) {
        buffer.refused = true;
        return 0;
    }
    return n;
}

// What the head callback fills in: the answer's header fields and, at each status line,
// whether the request had gone out whole by then.
struct head_state {
    std::map<std::string, std::string>* headers = nullptr;
    CURL* curl = nullptr;
    curl_off_t body_size = 0; // of the request
    bool request_sent = false;
};

// libcurl hands over one complete header line at a time. Names are stored in lower case, so
// "Content-Type: text/html" is found under "content-type"; of a repeated field the last value
// stays. The split is at the first colon, so a value may contain more of them.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<head_state*>(user);
    auto& headers = *state.headers;
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r\n");
        headers[name] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    } else if (line.rfind("HTTP/", 0) == 0) {
        headers.clear(); // a new response (after a redirect or 100 Continue)
        // The library counts a body's bytes as they are written to the connection; the last
        // status line is the final answer's.
        curl_off_t uploaded = 0;
        if (curl().easy_getinfo(state.curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK)
            uploaded = -1;
        // A POST of 500 bytes answered after 200 were written gives false. A request without a
        // body has size 0 and gives true, unless the count could not be read: -1 fails even
        // against 0.
        state.request_sent = uploaded >= state.body_size;
    }
    return size * count;
}

// These deleters call through the loaded table. They are not run for a null pointer, so a session
// without the library never reaches an unset entry.
struct easy_deleter {
    void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct list_deleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct multi_deleter {
    void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};

// The longest one wait may last before the cancel flags are looked at again, even if no wake-up
// comes.
std::atomic<std::int64_t> cancel_poll_ms{1000};
// Shared by the whole process: a transfer stores its expected wait before polling and zero after
// it, so with several running the last to store wins.
std::atomic<std::int64_t> transfer_wait_ms{0};

} // namespace

std::chrono::milliseconds transfer_wait() {
    return std::chrono::milliseconds(transfer_wait_ms.load());
}

std::chrono::milliseconds cancel_poll_period() {
    return std::chrono::milliseconds(cancel_poll_ms.load());
}

void set_cancel_poll_period(std::chrono::milliseconds period) {
    // A period of zero would make the wait return at once and the transfer loop spin. A new period
    // applies from a transfer's next wait.
    cancel_poll_ms.store(std::max<std::int64_t>(1, period.count()));
}

// The transfers that carry the cancellation and are running now, woken by cancel().
struct cancellation::state {
    // cancel() sets it and nothing here clears it, so later requests that carry the same
    // cancellation are given up before they start.
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Guarded by mutex. The handles belong to their sessions and are listed just while a
    // cancel_watch for them lives.
    std::vector<CURLM*> running;
};

namespace {

cancellation& process_cancellation() {
    static cancellation* all = new cancellation; // requests may run during static destruction
    return *all;
}

// A running transfer in the cancellation's list while it lives: cancel() wakes its wait.
class cancel_watch {
public:
    // A null state is a request that carries no cancellation; the watch then does nothing and
    // cancelled() is false.
    cancel_watch(cancellation::state* state, CURLM* multi) : state_(state), multi_(multi) {
        if (!state_)
            return;
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->running.push_back(multi_);
    }
    // Takes the handle out under the lock that cancel() holds while waking, so cancel() cannot
    // wake a handle that its session has since destroyed.
    ~cancel_watch() {
        if (!state_)
            return;
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& running = state_->running;
        running.erase(std::find(running.begin(), running.end(), multi_));
    }
    cancel_watch(const cancel_watch&) = delete;
    cancel_watch& operator=(const cancel_watch&) = delete;

    bool cancelled() const { return state_ && state_->cancelled.load(); }

private:
    cancellation::state* state_;
    CURLM* multi_;
};

} // namespace

cancellation::cancellation() : state_(std::make_unique<state>()) {}

cancellation::~cancellation() = default;

// The flag is set before the list is read. A transfer registers first and checks the flag second,
// so whichever side comes first, it either sees the flag or is in the list to be woken.
void cancellation::cancel() {
    state_->cancelled.store(true);
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A wake-up given before the transfer waits ends its next wait at once.
    for (CURLM* multi : state_->running)
        curl().multi_wakeup(multi);
}

bool cancellation::cancelled() const {
    return state_->cancelled.load();
}

// Permanent for the process: requests running now are woken and end, and later ones return as
// cancelled.
void give_up_all() {
    process_cancellation().cancel();
}

struct session::handle {
    std::unique_ptr<CURL, easy_deleter> curl;
    // Holds the connection kept between requests; goes before the easy handle.
    std::unique_ptr<CURLM, multi_deleter> multi;
};

// Does not throw when libcurl is missing; perform() reports that. Either both handles exist or the
// easy one is null, so perform() has just one of them to test.
session::session() : handle_(std::make_unique<handle>()) {
    if (curl().error.empty()) {
        handle_->curl.reset(curl().easy_init());
        handle_->multi.reset(curl().multi_init());
        if (!handle_->multi)
            handle_->curl.reset();
    }
}

session::~session() = default;

// The session ends with the call, and its connection with it; keep a session for several requests
// to one server.
response perform(const request& req) {
    session one;
    return one.perform(req);
}

// Blocks until the transfer ends, fails or is given up. With a sink the body goes there piece by
// piece and the response's body stays empty. libcurl handles must not be used by two threads at
// once, so a session serves one request at a time; cancelling from elsewhere is allowed.
response session::perform(const request& req, const body_sink* sink) {
    if (req.timeout.count() <= 0)
        throw std::invalid_argument("an HTTP request needs a positive time-out");
    if (req.url.empty())
        throw std::invalid_argument("an HTTP request needs a URL");

    response out;
    if (!handle_->curl) {
        out.error = curl().error.empty() ? "cannot create an HTTP session"
                                         : "cannot create an HTTP session: " + curl().error;
        return out;
    }
    const curl_api& api = curl();
    CURL* c = handle_->curl.get();
    // Options of the last request go; its connection stays for the next one.
    api.easy_reset(c);
    api.easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // The first limit covers the whole transfer, connecting included. The second is set too
    // because libcurl's own connect limit would otherwise cut short a longer time-out.
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The first URL may be plain http, but a redirect is followed only to https, so an answer
    // cannot move a request onto an unencrypted connection.
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    // libcurl keeps just the addresses of buffer and head. Both must live on this frame until the
    // handle leaves the multi handle, as the callbacks write through them.
    body_buffer buffer{&out.body, req.max_body_bytes};
    buffer.curl = c;
    buffer.headers = &out.headers;
    buffer.sink = sink;
    api.easy_setopt(c, CURLOPT_WRITEDATA, &buffer);
    // An answer that announces no length gets past this option and is stopped by on_body(). So is
    // a limit of 0, which libcurl takes as no limit. The clamp keeps a huge limit from turning
    // negative in the signed type.
    if (req.max_body_bytes) {
        // Refuses an announced length past the limit before any of the body is read.
        api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                        static_cast<curl_off_t>(std::min<std::size_t>(
                            *req.max_body_bytes, static_cast<std::size_t>(INT64_MAX))));
    }
    head_state head{&out.headers, c};
    // Stays 0 for the other verbs, for which on_header() then has no body bytes to wait for.
    if (req.verb == method::post)
        head.body_size = static_cast<curl_off_t>(req.body.size());
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &head);

    switch (req.verb) {
    case method::get: api.easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case method::head: api.easy_setopt(c, CURLOPT_NOBODY, 1L); break;
    case method::post:
        api.easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes; req outlives the transfer, so they stay valid. The
        // size is given apart because a body may contain zero bytes.
        api.easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        break;
    }
    std::string range;
    // A start of 100 and an end of 199 give "100-199"; without an end it is "100-", the rest of
    // the resource. An end without a start is ignored.
    if (req.range_start) {
        range = std::to_string(*req.range_start) + "-" +
                (req.range_end ? std::to_string(*req.range_end) : std::string());
        api.easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    std::unique_ptr<curl_slist, list_deleter> headers;
    for (const auto& [name, value] : req.headers) {
        std::string line = name + ": " + value;
        // On failure the old list is untouched and still owned by headers, so the early return
        // frees it.
        curl_slist* appended = api.slist_append(headers.get(), line.c_str());
        if (!appended) {
            out.error = "cannot build the request headers";
            return out;
        }
        // Appending usually returns the same first node. Without the release, reset() would free
        // the very list it is about to own.
        headers.release();
        headers.reset(appended);
    }
    if (headers)
        api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLM* multi = handle_->multi.get();
    // Registered before the first check of the flags, so a cancel() between the two is not lost.
    // The destructors take the handle off both lists on each way out.
    const cancel_watch own(req.cancel ? req.cancel->state_.get() : nullptr, multi);
    const cancel_watch all(process_cancellation().state_.get(), multi);
    const auto given_up = [&] { return own.cancelled() || all.cancelled(); };
    CURLcode rc = CURLE_OK;
    if (given_up()) {
        // Before it connects; the handle still holds the last request's answer.
        out.cancelled = true;
        out.error = "the request was given up";
        return out;
    }
    bool cancelled = false;
    {
        if (const CURLMcode mc = api.multi_add_handle(multi, c); mc != CURLM_OK) {
            out.error = std::string("cannot start the HTTP transfer: ") + api.multi_strerror(mc);
            return out;
        }
        // One turn moves the transfer as far as it goes without blocking, collects a result if
        // there is one, checks for cancellation, then sleeps until there is socket activity, a
        // timer or a wake-up.
        for (bool done = false; !done;) {
            int running = 0;
            const CURLMcode mc = api.multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                out.error = std::string("the HTTP transfer failed: ") + api.multi_strerror(mc);
                // A handle left in the multi handle would make the session's next multi_add_handle
                // fail.
                api.multi_remove_handle(multi, c);
                return out;
            }
            int left = 0;
            // The result is copied at once, since the message belongs to the multi handle. Reading
            // on until null empties the queue.
            while (CURLMsg* message = api.multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == c) {
                    rc = message->data.result;
                    done = true;
                }
            if (done || running == 0)
                break;
            // Checked after completion, so a transfer that finished just as it was cancelled still
            // counts as finished.
            if (given_up()) {
                cancelled = true;
                break;
            }
            // The library's own time-outs end the wait earlier; a cancellation wakes it.
            const auto period = std::min<std::int64_t>(cancel_poll_ms.load(), INT32_MAX);
            long library_wait = -1;
            if (api.multi_timeout(multi, &library_wait) != CURLM_OK)
                library_wait = -1;
            // Records the wait to be expected: with a period of 1000 ms and a library timer of 200
            // ms it is 200, and with -1, no timer, it is 1000.
            transfer_wait_ms.store(library_wait < 0 ? period
                                                    : std::min<std::int64_t>(period, library_wait));
            // Gets the full period because multi_poll shortens it to the library's own timer by
            // itself.
            api.multi_poll(multi, nullptr, 0, static_cast<int>(period), nullptr);
            transfer_wait_ms.store(0);
        }
        // Ends a transfer still running (its connection is closed, not kept).
        api.multi_remove_handle(multi, c);
    }
    // Read before the outcomes are told apart, so a cancelled, oversized or failed transfer also
    // reports the status and URL it got to.
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    // A status of 0 means no answer came, and then nothing is claimed about the request.
    out.request_sent = out.status != 0 && head.request_sent;
    const char* final_url = nullptr;
    if (api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        out.final_url = final_url;
    if (cancelled) {
        // A status that came before stays: a 2xx after the whole request is still a delivery.
        out.body.clear();
        out.cancelled = true;
        out.error = "the request was given up";
        return out;
    }
    // Must come before the general error check, because stopping in on_body() also makes rc a
    // write error. Both conditions need a limit to have been set, so it can be dereferenced here.
    if (buffer.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
        out.body.clear();
        out.body_too_long = true;
        out.error =
            "the answer's body is longer than " + std::to_string(*req.max_body_bytes) + " bytes";
        return out;
    }
    // Unlike the two cases above, a part of the body already received stays in the response.
    if (rc != CURLE_OK) {
        out.error = api.easy_strerror(rc);
        out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        out.host_unresolved = rc == CURLE_COULDNT_RESOLVE_HOST;
        out.sink_refused = buffer.refused;
        return out;
    }
    // Says that the exchange completed, not that the server agreed: a 404 also ends here with ok
    // set.
    out.ok = true;
    return out;
}

// Leaves ok aside on purpose: a POST sent whole and answered 204 counts even if it was cancelled
// or its body failed afterwards. Statuses 200 to 299 qualify.
bool is_delivery(const response& r) {
    return r.request_sent && r.status >= 200 && r.status < 300;
}

// For small answers kept in memory: a body over the limit comes back as an error with an empty
// body, not cut to length.
response get(const std::string& url, std::chrono::milliseconds timeout,
             std::size_t max_body_bytes) {
    request req;
    req.url = url;
    req.timeout = timeout;
    req.max_body_bytes = max_body_bytes;
    return perform(req);
}

} // namespace ombi::platform::http
