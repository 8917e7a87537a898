#include "ws_raw_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <ombi/platform/clock.h>

namespace ombi::api::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

int listen_on_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                    ::listen(fd, 1) != 0)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

ws_raw_client::ws_raw_client(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
}

ws_raw_client::~ws_raw_client() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ws_raw_client::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ws_raw_client::handshake_request(std::uint16_t port, const std::string& origin,
                                             const std::string& protocols) {
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";
    if (!protocols.empty())
        request += "Sec-WebSocket-Protocol: " + protocols + "\r\n";
    return request + "\r\n";
}

std::string ws_raw_client::handshake(const std::string& origin, const std::string& protocols) {
    if (!write(handshake_request(port_, origin, protocols)))
        return std::string();
    return response_head();
}

std::string ws_raw_client::response_head(std::chrono::milliseconds limit) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(limit))
            return buffer_;
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return head;
}

bool ws_raw_client::fill(std::chrono::milliseconds limit) {
    if (ended_)
        return false;
    auto& real = ombi::platform::real_clock();
    const auto deadline = real.deadline_after(limit);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - real.now());
        if (left.count() < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<ws_raw_client::frame> ws_raw_client::next_frame(std::chrono::milliseconds limit) {
    while (true) {
        if (buffer_.size() >= 2) {
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
            std::uint64_t length = b(1) & 0x7F;
            std::size_t head = 2;
            if (length == 126 && buffer_.size() >= 4) {
                length = (std::uint64_t(b(2)) << 8) | b(3);
                head = 4;
            } else if (length == 127 && buffer_.size() >= 10) {
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | b(static_cast<std::size_t>(i));
                head = 10;
            } else if (length >= 126) {
                head = 0; // its length is not in yet
            }
            if (head && buffer_.size() >= head + length) {
                frame f;
                f.opcode = b(0) & 0x0F;
                f.payload = buffer_.substr(head, static_cast<std::size_t>(length));
                buffer_.erase(0, head + static_cast<std::size_t>(length));
                return f;
            }
        }
        if (!fill(limit))
            return std::nullopt;
    }
}

bool ws_raw_client::send_frame(int opcode, const std::string& payload, bool fin) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (payload.size() < 126) {
        out += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((std::uint64_t(payload.size()) >> (8 * i)) & 0xFF);
    }
    out.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return write(out);
}

bool ws_raw_client::wait_closed(std::chrono::milliseconds limit) {
    auto& real = ombi::platform::real_clock();
    const auto deadline = real.deadline_after(limit);
    while (!ended_) {
        if (real.now() >= deadline)
            return false;
        fill(std::chrono::milliseconds(50));
        buffer_.clear();
    }
    return true;
}

} // namespace ombi::api::testing
