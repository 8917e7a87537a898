#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/clock.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/request.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "ui_endpoint.h"

namespace ombi::frontend::testing {

// One request as the scripted service received it.
struct ui_seen_request {
    std::int32_t verb;
    std::string path;
    std::string payload; // the payload's ShortDebugString, "none" without one
};

// Runs its function when it goes out of scope, also when an assertion returns early.
struct ui_scope_exit {
    std::function<void()> run;
    ~ui_scope_exit() { run(); }
};

// How the scripted service answers one verb and path.
struct ui_scripted_reply {
    std::int32_t code = ombi::protocol::Result::SUCCESS;
    std::shared_ptr<const google::protobuf::Message> payload; // none: complete without one
    bool never = false; // keep the request open until the test ends
    // When set, answers the request in place of the above (a service with state of its own).
    std::function<ombi::router::request::status(const ombi::router::request_ptr&)> handle;
};

// A router with the UI endpoint "/UIEndPoint" and a scripted service in place of the
// endpoints it asks (provider, configuration, analytics, updates...), and a capture of the
// log. The test's main thread is the GUI thread.
class ui_endpoint_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Before start(): the scripted service answers `verb` on `path` as given.
    void serve(ombi::protocol::Message::Verb verb, const std::string& path,
               ui_scripted_reply reply = {});
    bool serves(ombi::protocol::Message::Verb verb, const std::string& path) const;
    // Starts the router (on `clock` when given) with the scripted service and the endpoint.
    void start(ombi::ui_endpoint::ui_endpoint_options options = {},
               ombi::platform::clock* clock = nullptr);
    // A settings store and the real configuration endpoint beside the others; before start().
    void with_configuration_endpoint();

    ombi::ui_endpoint::UIEndPoint& ui() { return *ui_; }
    std::vector<ui_seen_request> seen() const;
    // The texts of the "frontend" lines logged at Info since the last clear.
    std::vector<std::string> frontend_lines() const;
    // Every line logged on any channel at any level.
    std::vector<std::string> all_lines() const;
    void clear_log() { log_->clear(); }
    // Completes the requests held open with an error, and answers later ones at once, so that
    // nothing waits on them.
    void release_held_requests();

    std::unique_ptr<ombi::testing::test_root> root_;
    std::unique_ptr<ombi::testing::log_capture> log_;
    // For start(options, &manual_clock_): it outlives the router.
    ombi::platform::manual_clock manual_clock_;
    // Run on the reading thread after each of the UI endpoint's reads of "/configuration",
    // before the reader has the record: what another writer does while the window holds it.
    std::function<void()> after_configuration_read_;

private:
    struct route {
        ombi::protocol::Message::Verb verb;
        std::string path;
        ui_scripted_reply reply;
    };
    std::vector<route> routes_;
    ombi::ui_endpoint::UIEndPoint* ui_ = nullptr; // owned by the router
    bool with_configuration_ = false;
    bool router_started_ = false;
    mutable std::mutex mutex_;
    std::vector<ui_seen_request> seen_;
    std::vector<ombi::router::request_ptr> held_;
    bool releasing_ = false;
};

} // namespace ombi::frontend::testing
