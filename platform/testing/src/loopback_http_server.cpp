#include <ombi/testing/loopback_http_server.h>

#include <ombi/platform/clock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ombi::testing {

namespace {

// Polls in short steps so that the destructor never waits long for a connection's thread.
bool loopback_wait_readable(int fd, const std::atomic<bool>& stopping) {
    // A return of true can also mean a hang-up or error; the recv that follows tells which. The 20
    // ms step bounds how long a set stopping flag goes unnoticed.
    pollfd p{fd, POLLIN, 0};
    while (!stopping) {
        const int n = ::poll(&p, 1, 20);
        if (n > 0)
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

bool loopback_send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string loopback_lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string loopback_trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits a request head (without the blank line) into its request line and header fields.
void loopback_parse_head(const std::string& head, loopback_request& out) {
    std::size_t pos = 0;
    bool first = true;
    // The last line has no line end, so end becomes head.size() and pos moves past it, which ends
    // the loop.
    while (pos <= head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        if (first) {
            first = false;
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving "GET", then two characters
            // from 4, "/a", then "HTTP/1.1". A line with fewer than two spaces leaves the three
            // fields untouched.
            const auto a = line.find(' ');
            const auto b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            out.method = line.substr(0, a);
            out.target = line.substr(a + 1, b - a - 1);
            out.version = line.substr(b + 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Fields keep their order and duplicates; loopback_request::header returns the first
        // match.
        out.headers.emplace_back(line.substr(0, colon), loopback_trim(line.substr(colon + 1)));
    }
}

const char* loopback_reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Builds the complete answer with the body last, which handle relies on when it cuts the body off
// for a reset. The connection is always announced as closing, because a scripted connection
// carries one request.
std::string loopback_render(const loopback_answer& answer) {
    std::string out =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + loopback_reason(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    // 1xx, 204 and 304 answers carry no body and no length.
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless)
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!bodiless)
        out += answer.body;
    return out;
}

void loopback_wake(int event_fd) {
    const std::uint64_t one = 1;
    // The write makes the eventfd readable and so ends the server thread's endless poll. Its
    // result can be ignored: several wakes before a read simply add up in the counter.
    [[maybe_unused]] const ssize_t n = ::write(event_fd, &one, sizeof one);
}

} // namespace

loopback_answer loopback_answer::with_status(int status, std::string body) {
    loopback_answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

loopback_answer loopback_answer::no_answer() {
    loopback_answer a;
    a.what = kind::silent;
    return a;
}

loopback_answer loopback_answer::closed_connection() {
    loopback_answer a;
    a.what = kind::close;
    return a;
}

loopback_answer loopback_answer::raw_bytes(std::string bytes) {
    loopback_answer a;
    a.what = kind::raw;
    a.body = std::move(bytes);
    return a;
}

// Asks for an answer once the given number of body bytes has arrived, without waiting for the
// rest. The body of this answer is empty.
loopback_answer loopback_answer::early(int status, std::size_t bytes) {
    loopback_answer a = with_status(status);
    a.answer_after_body_bytes = bytes;
    return a;
}

loopback_answer loopback_answer::reset_after_status(int status, std::string body) {
    loopback_answer a = with_status(status, std::move(body));
    a.reset_after_head = true;
    return a;
}

// Works on a copy, so it can be chained onto a factory call and leaves the original answer
// undelayed.
loopback_answer loopback_answer::after(std::chrono::milliseconds wait) const {
    loopback_answer a = *this;
    a.delay = wait;
    return a;
}

std::optional<std::string> loopback_request::header(const std::string& name) const {
    const std::string wanted = loopback_lower(name);
    for (const auto& [n, v] : headers)
        if (loopback_lower(n) == wanted)
            return v;
    return std::nullopt;
}

loopback_http_server::loopback_http_server(std::string response) : clock_(platform::real_clock()) {
    // An empty response means accept and stay silent; any other text is sent exactly as given,
    // with no status line or headers added.
    default_answer_ = response.empty() ? loopback_answer::no_answer()
                                       : loopback_answer::raw_bytes(std::move(response));
    // The listener is opened before the thread starts, so port_ is known when the constructor
    // returns and clients that connect early wait in the backlog.
    listen_on(0);
    thread_ = std::thread([this] { serve(); });
}

loopback_http_server::loopback_http_server() : loopback_http_server(platform::real_clock()) {}

loopback_http_server::loopback_http_server(platform::clock& clock) : clock_(clock) {
    listen_on(0);
    thread_ = std::thread([this] { serve(); });
}

// The server thread is joined first so that no new connection can be added while the remaining
// ones are collected. The descriptors close last, since both kinds of thread may use them until
// then.
loopback_http_server::~loopback_http_server() {
    {
        // Setting the flag under mutex_ keeps a waiter from testing it, finding it false, and then
        // missing the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    delay_wake_.notify_all();
    arrived_.notify_all();
    loopback_wake(wake_fd_);
    thread_.join();
    std::list<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(connections_mutex_);
        connections.swap(connections_);
    }
    // Joined with the lock released: an ending connection takes it to say so.
    for (auto& t : connections)
        t.join();
    if (fd_ >= 0)
        ::close(fd_);
    ::close(wake_fd_);
}

// Opens the listener on the given port, 0 letting the kernel choose. It runs in the constructors
// and again on the server thread when refusing ends. That second call holds mutex_, so this method
// must not lock it.
void loopback_http_server::listen_on(int port) {
    // The eventfd is created once and kept when the listener is closed and opened again.
    if (wake_fd_ < 0) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0)
            throw std::runtime_error("loopback_http_server: eventfd failed");
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("loopback_http_server: socket failed");
    // Allows the same port to be bound again while connections from the earlier listener linger in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback_http_server: cannot listen on 127.0.0.1");
    }
    // Stored so that a later reopening uses the same port and URLs already handed out stay valid.
    port_ = ntohs(addr.sin_port);
    fd_ = fd;
}

std::string loopback_http_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void loopback_http_server::script(loopback_answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(answer));
}

void loopback_http_server::script(std::vector<loopback_answer> answers) {
    // One lock for the whole batch keeps another thread's answers from landing in between.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : answers)
        script_.push_back(std::move(a));
}

void loopback_http_server::set_default_answer(loopback_answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_answer_ = std::move(answer);
}

// Closes or reopens the listener. The work is handed to the server thread, which polls fd_ and
// must not have it closed underneath it; the caller sleeps until the change is made, so
// connections are refused or accepted as asked on return.
void loopback_http_server::set_refusing(bool refusing) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (refusing_wanted_ == refusing && !listener_change_pending_)
        return;
    refusing_wanted_ = refusing;
    listener_change_pending_ = true;
    listener_error_.clear();
    loopback_wake(wake_fd_);
    // The wait releases mutex_, which the server thread needs to make the change. Failure to
    // reopen comes back as text and is thrown here, on the caller's thread.
    arrived_.wait(lock, [this] { return !listener_change_pending_ || stopping_; });
    if (!listener_error_.empty())
        throw std::runtime_error(listener_error_);
}

int loopback_http_server::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(requests_.size());
}

std::vector<loopback_request> loopback_http_server::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Returns true as soon as the count is reached, false on timeout. A request is counted before its
// answer goes out, so use wait_until_answered to know that the answering is done.
bool loopback_http_server::wait_for_requests(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool loopback_http_server::wait_until_answered(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds at once when no request has arrived yet, so wait for the expected requests first.
    return arrived_.wait_for(lock, timeout, [&] { return answered_ >= requests_.size(); });
}

// Gives the raw bytes of the earliest scripted request, or an empty string on timeout. File mode
// records parsed requests alone, so there this waits out the timeout.
std::string loopback_http_server::first_request(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return !raw_requests_.empty(); });
    return raw_requests_.empty() ? std::string() : raw_requests_.front();
}

int loopback_http_server::refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("loopback_http_server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback_http_server: cannot bind on 127.0.0.1");
    }
    ::close(fd); // bound but never listening: nothing answers there now
    return ntohs(addr.sin_port);
}

// Takes answers in the order connections ask for them. When the script is used up, the default
// answer is copied and can serve repeatedly.
loopback_answer loopback_http_server::next_answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_.empty())
        return default_answer_;
    loopback_answer a = std::move(script_.front());
    script_.pop_front();
    return a;
}

// The server thread's loop. After construction it is the only place where fd_ changes until the
// destructor has joined it, which is why it can poll and accept without holding mutex_.
void loopback_http_server::serve() {
    while (!stopping_) {
        pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        // There is no timeout, so stopping and listener changes depend on the eventfd. While
        // refusing, fd_ is -1 and just the eventfd is polled.
        const int n = ::poll(p, fd_ >= 0 ? 2 : 1, -1);
        if (n < 0)
            continue;
        if (p[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the counter to zero; otherwise poll would return immediately again
            // and again.
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
            std::lock_guard<std::mutex> lock(mutex_);
            if (listener_change_pending_) {
                if (refusing_wanted_ && fd_ >= 0) {
                    ::close(fd_);
                    fd_ = -1;
                } else if (!refusing_wanted_ && fd_ < 0) {
                    try {
                        listen_on(port_);
                    } catch (const std::exception& e) {
                        listener_error_ = e.what();
                    }
                }
                // Cleared on failure too, so that set_refusing wakes up and finds the error text.
                listener_change_pending_ = false;
                arrived_.notify_all();
            }
            // The listener may just have been closed or replaced, so the poll result for it is
            // stale and a fresh poll is needed.
            continue;
        }
        if (fd_ < 0 || !(p[1].revents & POLLIN))
            continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++connections_accepted_;
        std::lock_guard<std::mutex> lock(connections_mutex_);
        // The connections that have ended are joined as new ones come: a long test would
        // otherwise keep a thread's stack mapped per request until the server stops.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (std::find(ended_connections_.begin(), ended_connections_.end(), it->get_id()) !=
                ended_connections_.end()) {
                // Joining under the lock can't deadlock: an id gets into the ended list under this
                // same mutex, so its thread has already released it or is past needing it.
                it->join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // Thread ids can be reused, so an old id left here could match a running thread and make
        // the join above block.
        ended_connections_.clear();
        // Added while connections_mutex_ is held, so even a connection that ends at once can't
        // report its id before its thread is in the list.
        connections_.emplace_back([this, client] {
            handle(client);
            ::close(client);
            std::lock_guard<std::mutex> ended(connections_mutex_);
            ended_connections_.push_back(std::this_thread::get_id());
        });
    }
}

void loopback_http_server::serve_folder(std::filesystem::path folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = std::move(folder);
}

void loopback_http_server::add_fault(const std::string& method, const std::string& path,
                                     int attempt, loopback_fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is method, path and attempt, such as "GET /a.bin 2" for the second GET of that path.
    // Attempts count from 1, and a second fault with the same key replaces the first.
    faults_[method + " " + path + " " + std::to_string(attempt)] = std::move(fault);
}

// Answers requests on one connection until it closes, a fault or header ends it, or the server
// stops. Each round parses a head, records it, picks a fault by attempt number, chooses status and
// body, and then sends them.
void loopback_http_server::serve_files(int client, std::string data) {
    char buffer[16384];
    // False means the server is stopping, the client closed its end, or the read failed; the
    // connection then ends without an answer.
    auto read_more = [&] {
        if (!loopback_wait_readable(client, stopping_))
            return false;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    auto hold_until_closed = [&] {
        while (loopback_wait_readable(client, stopping_))
            if (::recv(client, buffer, sizeof buffer, 0) <= 0)
                break;
    };
    for (;;) {
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
            if (!read_more())
                return;
        loopback_request req;
        loopback_parse_head(data.substr(0, head_end), req);
        req.complete = true;
        // Bytes after the blank line stay in data, so a following request that arrived in the same
        // read is found without another recv.
        data.erase(0, head_end + 4);
        const std::string path = req.target.substr(0, req.target.find('?'));
        std::optional<loopback_fault> fault;
        std::filesystem::path folder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            // Counting and fault lookup share the lock with recording, so parallel requests for
            // one path get distinct attempt numbers.
            const int attempt = ++attempts_[req.method + " " + path];
            const auto f = faults_.find(req.method + " " + path + " " + std::to_string(attempt));
            if (f != faults_.end())
                fault = f->second;
            // A copy, so a later serve_folder call affects following requests and not this one.
            folder = *folder_;
        }
        arrived_.notify_all();
        auto answered = [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++answered_;
            }
            arrived_.notify_all();
        };
        const bool head = req.method == "HEAD";
        const auto connection = req.header("Connection");
        // Connections persist unless the client asks to close, as HTTP/1.1 does by default.
        bool keep_open = !(connection && loopback_lower(*connection) == "close");

        // The file, or nothing; a path that climbs out of the folder is not served. Only the
        // bytes an answer carries are read, so large files cost what a real server's do.
        std::optional<std::uint64_t> file_size;
        const std::filesystem::path file = folder / path.substr(path.empty() ? 0 : 1);
        if (path.find("..") == std::string::npos && !path.empty() && path[0] == '/') {
            std::error_code ec;
            if (std::filesystem::is_regular_file(file, ec)) {
                const auto size = std::filesystem::file_size(file, ec);
                if (!ec)
                    file_size = size;
            }
        }
        const auto read_part = [&](std::uint64_t at, std::uint64_t count) {
            std::string part(count, '\0');
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(at));
            in.read(part.data(), static_cast<std::streamsize>(count));
            // Cut to what was really read, in case the file gave fewer bytes than asked for.
            part.resize(static_cast<std::size_t>(in.gcount()));
            return part;
        };
        std::string status_line;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool with_length = true;
        std::size_t send_body = std::string::npos; // bytes of the body to send, then close
        std::optional<std::uint64_t> head_length;  // what a HEAD answer announces
        int status = 200;
        if (fault && fault->what == loopback_fault::kind::stall) {
            // Nothing is sent, yet the request counts as answered; wait_until_answered would
            // otherwise hang until its timeout.
            answered();
            hold_until_closed();
            return;
        }
        // Status and redirect faults come before the file check, so they work for paths with no
        // file. The faults that reshape a body apply only when the file exists.
        if (fault && fault->what == loopback_fault::kind::status) {
            status = fault->status;
            body = "fault";
        } else if (fault && fault->what == loopback_fault::kind::redirect) {
            status = fault->status;
            headers.emplace_back("Location", fault->location);
        } else if (!file_size) {
            status = 404;
            body = "not found";
        } else {
            const std::uint64_t size = *file_size;
            std::uint64_t first = 0;
            // An empty file needs its own case because size - 1 would wrap around.
            std::uint64_t last = size == 0 ? 0 : size - 1;
            const auto range = req.header("Range");
            const bool ranged = range && range->rfind("bytes=", 0) == 0 && !head &&
                                !(fault && fault->what == loopback_fault::kind::ignore_range);
            if (ranged) {
                const std::string spec = range->substr(6);
                const auto dash = spec.find('-');
                try {
                    first = std::stoull(spec.substr(0, dash));
                    // With 100 bytes, "bytes=10-19" sends 10 bytes as 206 with "bytes 10-19/100".
                    // "bytes=90-500" is clamped to last = 99, and "bytes=90-" keeps that same
                    // default.
                    if (dash != std::string::npos && dash + 1 < spec.size())
                        last = std::min<std::uint64_t>(last, std::stoull(spec.substr(dash + 1)));
                } catch (const std::exception&) {
                    // Numbers that don't parse, including the missing start in "bytes=-5", are
                    // turned into an unsatisfiable range and get 416.
                    first = size;
                }
                if (first >= size || first > last) {
                    status = 416;
                    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                } else {
                    status = 206;
                    if (!head)
                        body = read_part(first, last - first + 1);
                    headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                              std::to_string(last) + "/" +
                                                              std::to_string(size));
                }
            } else if (head) {
                head_length = size; // announced, not sent
            } else {
                body = read_part(0, size);
            }
            // This and the longer body change the content before Content-Length is computed, so
            // the announced length agrees with what is sent.
            if (fault && fault->what == loopback_fault::kind::empty_body)
                body.clear();
            if (fault && fault->what == loopback_fault::kind::longer_body)
                body += std::string(fault->extra, 'X');
            if (fault && fault->what == loopback_fault::kind::truncate) {
                // The announced length stays whole: with a 100-byte body and keep = 40, the client
                // is told 100, receives 40 and then sees the connection close.
                send_body = std::min(fault->keep, body.size());
                keep_open = false;
            }
        }
        if (fault && (fault->what == loopback_fault::kind::no_length || fault->without_length)) {
            // Without a length, the end of the connection is what marks the end of the body, so it
            // can't be kept open.
            with_length = false;
            keep_open = false;
        }
        std::string out =
            "HTTP/1.1 " + std::to_string(status) + " " + loopback_reason(status) + "\r\n";
        for (const auto& [name, value] : headers)
            out += name + ": " + value + "\r\n";
        if (with_length)
            out += "Content-Length: " + std::to_string(head_length ? *head_length : body.size()) +
                   "\r\n";
        out += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!head)
            out += send_body == std::string::npos ? body : body.substr(0, send_body);
        loopback_send_all(client, out);
        answered();
        if (!keep_open) {
            ::shutdown(client, SHUT_WR);
            // Reading on until the client closes avoids a reset from unread bytes, which could
            // destroy the answer in transit.
            hold_until_closed();
            return;
        }
    }
}

// Serves one accepted connection on its own thread. The mode is chosen once at the start; in
// script mode the request is read and recorded, then the answer is carried out. The thread
// function in serve closes the socket after this returns, so each branch just decides what state
// to leave it in.
void loopback_http_server::handle(int client) {
    bool file_mode = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_mode = folder_.has_value();
    }
    if (file_mode) {
        // File mode keeps the connection, so it reads requests one after the other itself.
        serve_files(client, {});
        return;
    }
    std::string data;
    char buffer[16384];
    auto read_more = [&] {
        if (!loopback_wait_readable(client, stopping_))
            return false;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };

    loopback_request req;
    std::size_t head_end;
    // A connection that ends before the blank line still goes on: it takes an answer from the
    // script and is recorded as a request.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_more())
            break;
    // Taken once the head is in, so that an answer that comes early knows when to come.
    const loopback_answer answer = next_answer();
    const bool early =
        answer.what == loopback_answer::kind::respond && answer.answer_after_body_bytes.has_value();
    if (early) {
        // A small receive buffer of fixed size: the kernel takes no more of the body in the
        // server's place than a few of its windows, however busy the machine is.
        const int bytes = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    if (head_end != std::string::npos) {
        loopback_parse_head(data.substr(0, head_end), req);
        std::size_t length = 0;
        bool length_ok = true;
        if (auto announced = req.header("Content-Length")) {
            try {
                length = static_cast<std::size_t>(std::stoull(*announced));
            } catch (const std::exception&) {
                length_ok = false;
            }
        }
        const auto expect = req.header("Expect");
        // Such a client holds its body back until told to go on, so this must be sent before
        // waiting for the body.
        if (expect && loopback_lower(*expect) == "100-continue")
            loopback_send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
        const std::size_t body_start = head_end + 4;
        // With Content-Length 5000 and an early answer after 1000, reading stops once at least
        // 1000 body bytes are in; without one it waits for all 5000.
        const std::size_t wanted =
            early ? std::min(length, *answer.answer_after_body_bytes) : length;
        while (length_ok && data.size() - body_start < wanted)
            if (!read_more())
                break;
        const std::size_t have = data.size() - body_start;
        // Bytes beyond the announced length are left out of the body but remain in the raw
        // request.
        req.body = data.substr(body_start, std::min(have, length));
        req.complete = length_ok && have >= length;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_requests_.push_back(data);
        // Recorded even if the client stopped halfway; complete then tells that the body fell
        // short or its length was unreadable.
        requests_.push_back(std::move(req));
    }
    arrived_.notify_all();

    auto answered = [this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++answered_;
        }
        arrived_.notify_all();
    };

    if (answer.delay.count() > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting releases mutex_, so other connections go on. The deadline comes from the clock
        // given to the constructor, and the destructor's notification ends the wait without an
        // answer.
        clock_.wait_until(lock, delay_wake_, clock_.deadline_after(answer.delay),
                          [this] { return stopping_.load(); });
        if (stopping_)
            return;
    }
    if (early) {
        // The rest of the body is never read. The connection stays until the client has
        // closed its end (having taken the answer), or has been reset, and then goes with the
        // rest unread.
        loopback_send_all(client, loopback_render(answer));
        answered();
        // Polling for POLLRDHUP rather than POLLIN matters here: the unread body would make POLLIN
        // report ready at once.
        pollfd p{client, POLLRDHUP, 0};
        while (!stopping_) {
            const int n = ::poll(&p, 1, 20);
            if (n < 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))))
                break;
        }
        return;
    }
    if (answer.what == loopback_answer::kind::respond && answer.reset_after_head) {
        std::string head = loopback_render(answer);
        // For a status that carries a body, this leaves the head with its full Content-Length, so
        // the client expects bytes that don't come.
        head.resize(head.size() - answer.body.size());
        loopback_send_all(client, head);
        // Linger with a zero timeout makes the later close send a reset instead of an orderly end.
        // No shutdown or draining happens on this path for that reason.
        const linger reset{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        answered();
        return;
    }
    switch (answer.what) {
    case loopback_answer::kind::respond: loopback_send_all(client, loopback_render(answer)); break;
    case loopback_answer::kind::raw: loopback_send_all(client, answer.body); break;
    case loopback_answer::kind::close: break;
    case loopback_answer::kind::silent:
        // Counted before the hold, so that wait_until_answered doesn't wait for the client to give
        // up.
        answered();
        // Held open until the client gives up (its end closes) or the server stops.
        while (loopback_wait_readable(client, stopping_)) {
            if (::recv(client, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        return;
    }
    // Closing with unread request bytes would reset the connection and could lose the answer.
    ::shutdown(client, SHUT_WR);
    answered();
    while (loopback_wait_readable(client, stopping_)) {
        if (::recv(client, buffer, sizeof buffer, 0) <= 0)
            break;
    }
}

} // namespace ombi::testing
