#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/clock.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/request.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

namespace ombi::configuration::testing {

// A fresh folder tree, log capture, a settings store whose writes wait for a clock nobody
// moves, and a router with the configuration endpoint and a listener of the broadcasts of
// "/configuration" and "/configuration/known_device_unitids".
class configuration_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The system language the store reports while "use_system_language" is on.
    static constexpr const char* system_language = "de-DE";
    static constexpr const char* stored_brand = "Ombrisk Test";

    // Makes the store (settings_loaded_from_backup() true when `from_backup`) and the router.
    void start(bool from_backup = false);

    ombi::settings& store() { return *ombi::settings::instance(); }

    // The completed reply to one envelope on "/configuration".
    ombi::router::request_ptr call(ombi::protocol::Message::Verb verb,
                                   const google::protobuf::Message* payload);
    ombi::protocol::application::Configuration get_configuration();
    ombi::router::request_ptr
    set_configuration(const ombi::protocol::application::Configuration& c);
    ombi::router::request_ptr
    remove_configuration(const ombi::protocol::application::Configuration& c);

    // The broadcasts received so far, each as it arrived.
    std::vector<ombi::protocol::Message> broadcasts() const;
    // The router's listing of every route.
    ombi::protocol::Routes call_routes();
    // Waits (with a generous limit) until `count` broadcasts have arrived.
    bool wait_for_broadcasts(std::size_t count) const;
    // The stored value of a key as compact JSON text ("null" when absent).
    std::string stored(const std::string& key);

    // The registration tokens of the endpoint's queue, in the order it registered them.
    std::vector<std::uint32_t> endpoint_tokens() const;

    std::unique_ptr<ombi::testing::test_root> root_;
    std::unique_ptr<ombi::testing::log_capture> log_;
    ombi::platform::manual_clock settings_clock_;

private:
    ombi::router::endpoint_base* endpoint_ = nullptr; // owned by the router
    mutable std::mutex mutex_;
    std::vector<ombi::protocol::Message> broadcasts_;
    bool router_started_ = false;
};

} // namespace ombi::configuration::testing
