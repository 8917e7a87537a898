#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/client.h>

namespace ombi::api::testing {

using ombi::protocol::Message;

// An endpoint whose routes the test gives as a function.
class test_endpoint : public ombi::router::endpoint_base {
public:
    using registrar = std::function<void(test_endpoint&)>;
    test_endpoint(std::string name, registrar routes)
        : endpoint_base(std::move(name)), routes_(std::move(routes)) {}
    void on_register() override {
        if (routes_)
            routes_(*this);
    }

private:
    registrar routes_;
};

// What a test endpoint saw of the integration routes.
struct integration_log {
    std::mutex mutex;
    std::vector<std::string> lines; // "activate <instance_guid>" / "deactivate <instance_guid>"
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// One API client on the socket: util::client on a queue of its own, every frame it receives
// kept in order.
class api_client {
public:
    explicit api_client(const std::string& pipe_name);
    ~api_client();

    bool send(const std::string& protocol, const Message& envelope);
    bool send_raw(const std::string& bytes);
    // The next frame not yet taken, waiting up to `limit` for it.
    std::optional<ombi::util::Message>
    next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The next frame decoded with its protocol's codec (fails the test when there is none).
    Message next_envelope(std::string* protocol = nullptr);
    std::size_t received() const;
    bool closed() const;
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ombi::util::Message> frames_;
    std::size_t taken_ = 0;
    bool closed_ = false;
    std::unique_ptr<ombi::platform::async_io_queue> queue_;
    std::shared_ptr<ombi::util::client> client_;
};

// A fresh root, log capture, router ("OmbiQuen") with the test's endpoints, and a pipe server.
class api_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Before start_router().
    void add_endpoint(std::string name, test_endpoint::registrar routes);
    // The standard test routes: "/test/echo" (GET, SET: answers with the payload), the
    // integration routes, recorded in `integrations_`.
    void add_standard_endpoint();
    void start_router();
    void start_server(bool check = false, named_pipe_server_options options = {});

    std::unique_ptr<api_client> connect(bool take_greeting = true);

    std::string pipe_name_ = "api_test_pipe";
    std::unique_ptr<ombi::testing::test_root> root_;
    std::unique_ptr<ombi::testing::log_capture> log_;
    std::unique_ptr<ombi::platform::async_io_queue> server_queue_;
    integration_log integrations_;
    std::atomic<std::size_t> echoed_{0}; // requests "/test/echo" answered
    bool router_started_ = false;
};

// Runs `step` on a thread of its own and waits at most `limit` of real time for it. A step that
// has not returned by then (a stop whose I/O loop runs on) fails the running test, naming
// `what`, and ends the test program at once: nothing after a hung stop could run, and ctest's
// time-out would come minutes later without saying what hung.
void returns_within(const std::string& what, std::chrono::milliseconds limit,
                    std::function<void()> step);

// How long a server's stop may take before returns_within gives up on it: a stop takes
// milliseconds; the rest is room for a loaded machine and the sanitizers.
inline constexpr std::chrono::milliseconds STOP_LIMIT{20000};

Message envelope(Message::Verb verb, const std::string& path, const std::string& msg_id = "");
std::string hex(const std::string& bytes);
// The frame for a golden file: marker, protocol length and name, payload length (in hex), then
// the payload (hex for protobuf, the text for JSON).
std::string frame_text(const ombi::util::Message& frame);

} // namespace ombi::api::testing
