#pragma once

#include <cstdio>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>

#include "devio/facade/cdevio.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/router/endpoint_base.h"
#include "ombi/router/request.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/scenario.h"
#include "ombi/testing/test_root.h"

namespace ombi::devices::testing {

namespace pd = ombi::protocol::devices;

// One broadcast as a subscriber got it.
struct heard_broadcast {
    std::string path;
    google::protobuf::Any payload;
};

// An endpoint that keeps every broadcast of the paths it subscribes to, in arrival order.
class listener : public ombi::router::endpoint_base {
public:
    explicit listener(std::vector<std::string> paths);
    void on_register() override;
    void subscribe(const std::string& path);

    std::vector<heard_broadcast> heard() const;
    std::vector<std::string> paths() const;
    std::size_t count(const std::string& path) const;
    // The payloads of that path, unpacked.
    template <class Record>
    std::vector<Record> records(const std::string& path) const {
        std::vector<Record> out;
        for (const auto& h : heard())
            if (h.path == path) {
                Record r;
                if (h.payload.UnpackTo(&r))
                    out.push_back(r);
            }
        return out;
    }
    void clear();

private:
    std::vector<std::string> initial_;
    mutable std::mutex mutex_;
    std::vector<heard_broadcast> heard_;
};

// A completed request's answer.
struct reply {
    std::int32_t code = 0;
    std::string what;
    google::protobuf::Any payload;
    template <class Record>
    Record as() const {
        Record r;
        EXPECT_TRUE(payload.UnpackTo(&r)) << "payload " << payload.type_url();
        return r;
    }
};

// The router, the simulator's receivers plugged into a HID backend, a device library over
// them, and the device provider, whose slots run on the test's thread (pumped while a test
// waits). Every wait polls with a generous limit.
class provider_rig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The scenario to run; the default one unless a test changes it before start().
    virtual ombi::sim::scenario make_scenario();
    // The default scenario with every battery held still: its mouse's battery steps would
    // otherwise change the battery (and broadcast a state change) whenever a test happens to
    // run past the first of them, on top of the values the tests set themselves.
    static ombi::sim::scenario still_default_scenario();
    // Plugs the receivers, starts the router with the provider and a listener of its
    // broadcasts.
    void start_router();
    // SET "/devio/start" and waits for the arrivals.
    void start_devices(std::size_t arrivals);

    reply send(ombi::protocol::Message::Verb verb, const std::string& path,
               const google::protobuf::Message* payload = nullptr);
    reply get(const std::string& path, const google::protobuf::Message* payload = nullptr) {
        return send(ombi::protocol::Message::GET, path, payload);
    }
    reply set(const std::string& path, const google::protobuf::Message* payload = nullptr) {
        return send(ombi::protocol::Message::SET, path, payload);
    }
    // The last record of the device broadcast on any of the device paths, by its pid.
    std::string id_of(unsigned pid) const;
    pd::Device::Info last_state(const std::string& id) const;
    bool wait_for_state(const std::string& id, pd::Device::State state);
    bool wait_for(const std::function<bool()>& condition);

    ombi::testing::test_root root;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend;
    std::unique_ptr<ombi::sim::simulation> simulation;
    std::vector<std::unique_ptr<ombi::sim::hid_plug>> plugs;
    std::shared_ptr<devio::CDevio> facade;
    listener* broadcasts = nullptr;
    // The provider endpoint, owned by the router.
    ombi::router::endpoint_base* provider = nullptr;
    ombi::platform::manual_clock provider_clock;
};

// Product ids of the default scenario's receivers and the devices paired to them.
constexpr unsigned k_halcyn = 0x5A02, k_varrow = 0x5A01, k_mouse = 0x6A82, k_keys = 0x6A23;

// A route of one device: the format's "%s" filled with the device's id.
inline std::string path_of(const char* format, const std::string& id) {
    char text[128];
    std::snprintf(text, sizeof text, format, id.c_str());
    return text;
}

} // namespace ombi::devices::testing
