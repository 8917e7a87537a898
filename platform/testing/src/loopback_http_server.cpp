#include <ombi/testing/loopback_http_server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ombi::testing {

namespace {

// Polls in short steps so that the destructor never waits long for the serving thread.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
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

} // namespace

loopback_http_server::loopback_http_server(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("loopback_http_server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::listen(fd_, 8) != 0) {
        ::close(fd_);
        throw std::runtime_error("loopback_http_server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

loopback_http_server::~loopback_http_server() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
}

std::string loopback_http_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int loopback_http_server::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(requests_.size());
}

std::string loopback_http_server::first_request(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return !requests_.empty(); });
    return requests_.empty() ? std::string() : requests_.front();
}

void loopback_http_server::serve() {
    while (wait_readable(fd_, stopping_)) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        handle(client);
        ::close(client);
    }
}

void loopback_http_server::handle(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(client, stopping_)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // Whatever body came along with the head stays in the text; small test bodies do.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    arrived_.notify_all();
    if (response_.empty()) {
        while (!stopping_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
}

} // namespace ombi::testing
