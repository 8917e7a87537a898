#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>

namespace ombi::router::testing {

using ombi::platform::kit::recording_logger;

// How long a test waits, in real time, for a reply that must come: the limit only bounds a
// failing test, so it is generous, and a passing test never waits for it.
constexpr std::int64_t reply_limit_ms = 10000;

// Waits up to `limit` for `condition`; true when it held in time.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A process-wide logger manager that keeps every line, replaced for each test.
class log_capture {
public:
    explicit log_capture(std::uint32_t threshold = ombi::platform::kit::LOG_LEVEL_DEVELOPMENT);
    ~log_capture();

    std::vector<recording_logger::line> lines() const { return recorder_->lines(); }
    // Lines of this level whose message contains `text`.
    std::size_t count(std::uint32_t level, const std::string& text) const;
    bool contains(std::uint32_t level, const std::string& text) const {
        return count(level, text) > 0;
    }
    void clear() { recorder_->clear(); }

private:
    std::shared_ptr<recording_logger> recorder_;
};

// An endpoint whose routes and lifecycle are given as functions by the test.
class test_endpoint : public endpoint_base {
public:
    using registrar = std::function<void(test_endpoint&)>;
    using transition = std::function<request::status(const request_ptr&)>;

    explicit test_endpoint(std::string name, registrar routes = nullptr);

    void on_register() override;
    void on_will_start() override { ++will_start; }
    void on_did_start() override { ++did_start; }
    void on_will_stop() override { ++will_stop; }
    void on_did_stop() override { ++did_stop; }
    request::status start(const request_ptr& r) override;
    request::status stop(const request_ptr& r) override;

    registrar routes;
    transition on_start; // default: complete at once
    transition on_stop;
    std::atomic<int> will_start{0}, did_start{0}, will_stop{0}, did_stop{0};
};

// A router made fresh for each test, with short periods so tests stay fast.
class router_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    router& the_router() { return *router::instance(); }
    // Hands the endpoint to the router (before start-up) and returns a plain pointer to it.
    test_endpoint* add(std::string name, test_endpoint::registrar routes = nullptr);
    void start() {
        the_router().start();
        started_ = true;
    }
    void stop() {
        the_router().stop();
        started_ = false;
    }

    static ombi::protocol::Message envelope(ombi::protocol::Message::Verb verb,
                                            const std::string& path);

    router_options options_{std::chrono::milliseconds(0), std::chrono::milliseconds(400),
                            std::chrono::milliseconds(400)};
    std::unique_ptr<log_capture> log_;
    bool started_ = false;
};

} // namespace ombi::router::testing
