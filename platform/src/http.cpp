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

struct body_sink {
    std::string* body;
    std::optional<std::size_t> limit;
    bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<body_sink*>(user);
    const std::size_t n = size * count;
    if (sink.limit && n > *sink.limit - sink.body->size()) {
        sink.too_long = true;
        return 0; // anything but n aborts the transfer
    }
    sink.body->append(data, n);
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

response perform(const request& req) {
    if (req.timeout.count() <= 0)
        throw std::invalid_argument("an HTTP request needs a positive time-out");
    if (req.url.empty())
        throw std::invalid_argument("an HTTP request needs a URL");
    global_init();

    response out;
    std::unique_ptr<CURL, easy_deleter> curl(curl_easy_init());
    if (!curl) {
        out.error = "cannot create an HTTP session";
        return out;
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    body_sink sink{&out.body, req.max_body_bytes};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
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
    if (sink.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
        out.body.clear();
        out.body_too_long = true;
        out.error =
            "the answer's body is longer than " + std::to_string(*req.max_body_bytes) + " bytes";
        return out;
    }
    if (rc != CURLE_OK) {
        out.error = curl_easy_strerror(rc);
        out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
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
