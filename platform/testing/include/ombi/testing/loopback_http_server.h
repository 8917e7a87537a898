#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 for tests of code that talks to a service: it answers every
// connection with one fixed response and keeps the request heads it got. An empty response
// means the server reads the request and never answers (for time-out tests).

namespace ombi::testing {

class loopback_http_server {
public:
    explicit loopback_http_server(std::string response);
    ~loopback_http_server();
    loopback_http_server(const loopback_http_server&) = delete;
    loopback_http_server& operator=(const loopback_http_server&) = delete;

    std::string url(const std::string& path) const;
    int port() const { return port_; }

    // Number of requests read so far.
    int requests() const;
    // The first request's head and body as received, waiting up to `timeout` for it; empty
    // when none came.
    std::string first_request(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void serve();
    void handle(int client);

    const std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace ombi::testing
