#include <ombi/platform/http.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ombi::platform::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& buffer = *static_cast<body_buffer*>(user);
    const std::size_t n = size * count;
    if (buffer.limit && n > *buffer.limit - buffer.received) {
        buffer.too_long = true;
        return 0; // anything but n aborts the transfer
    }
    buffer.received += n;
    if (!buffer.sink) {
        buffer.body->append(data, n);
        return n;
    }
    if (!buffer.head_given) {
        buffer.head_given = true;
        long status = 0;
        curl_easy_getinfo(buffer.curl, CURLINFO_RESPONSE_CODE, &status);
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

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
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
    }
    return size * count;
}

struct easy_deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct list_deleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

struct session::handle {
    std::unique_ptr<CURL, easy_deleter> curl;
};

session::session() : handle_(std::make_unique<handle>()) {
    global_init();
    handle_->curl.reset(curl_easy_init());
}

session::~session() = default;

response perform(const request& req) {
    session one;
    return one.perform(req);
}

response session::perform(const request& req, const body_sink* sink) {
    if (req.timeout.count() <= 0)
        throw std::invalid_argument("an HTTP request needs a positive time-out");
    if (req.url.empty())
        throw std::invalid_argument("an HTTP request needs a URL");

    response out;
    if (!handle_->curl) {
        out.error = "cannot create an HTTP session";
        return out;
    }
    CURL* c = handle_->curl.get();
    // Options of the last request go; its connection stays for the next one.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    body_buffer buffer{&out.body, req.max_body_bytes};
    buffer.curl = c;
    buffer.headers = &out.headers;
    buffer.sink = sink;
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &buffer);
    if (req.max_body_bytes) {
        // Refuses an announced length past the limit before any of the body is read.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::size_t>(
                             *req.max_body_bytes, static_cast<std::size_t>(INT64_MAX))));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.headers);

    switch (req.verb) {
    case method::get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case method::head: curl_easy_setopt(c, CURLOPT_NOBODY, 1L); break;
    case method::post:
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        break;
    }
    std::string range;
    if (req.range_start) {
        range = std::to_string(*req.range_start) + "-" +
                (req.range_end ? std::to_string(*req.range_end) : std::string());
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    std::unique_ptr<curl_slist, list_deleter> headers;
    for (const auto& [name, value] : req.headers) {
        std::string line = name + ": " + value;
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (!appended) {
            out.error = "cannot build the request headers";
            return out;
        }
        headers.release();
        headers.reset(appended);
    }
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    const char* final_url = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        out.final_url = final_url;
    if (buffer.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
        out.body.clear();
        out.body_too_long = true;
        out.error =
            "the answer's body is longer than " + std::to_string(*req.max_body_bytes) + " bytes";
        return out;
    }
    if (rc != CURLE_OK) {
        out.error = curl_easy_strerror(rc);
        out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        out.host_unresolved = rc == CURLE_COULDNT_RESOLVE_HOST;
        out.sink_refused = buffer.refused;
        return out;
    }
    out.ok = true;
    return out;
}

response get(const std::string& url, std::chrono::milliseconds timeout) {
    request req;
    req.url = url;
    req.timeout = timeout;
    return perform(req);
}

} // namespace ombi::platform::http
