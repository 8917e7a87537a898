/*
 * Runs the device provider inside a test against simulated HID receivers and records what it
 * broadcasts. SetUp creates the router, start_router builds the chain from simulated backend to
 * provider and starts it, and start_devices then asks the provider to start and waits for
 * arrivals. Requests go out through send, while broadcasts collect in the listener's mutex-guarded
 * list, which the lookup helpers search. Waiting pumps the Qt event loop on the calling thread, so
 * provider work queued there can proceed meanwhile.
 */
#include "support/provider_rig.h"

#include <chrono>

#include "devio/manager/device_manager.h"
#include "ombi/devices/dp_endpoint.h"
#include "ombi/devices/routes.h"
#include "ombi/router/router.h"
#include "support/qt_loop.h"

namespace ombi::devices::testing {

using ombi::protocol::Message;

listener::listener(std::vector<std::string> paths)
    : endpoint_base("provider_test_listener"), initial_(std::move(paths)) {}

void listener::on_register() {
    for (const auto& p : initial_)
        subscribe(p);
}

void listener::subscribe(const std::string& path) {
    register_subscription(path, [this](const ombi::router::request_ptr& r) {
        {
            // The lock ends with this inner block, so the request is completed without holding the
            // mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.push_back({r->message().path(), r->message().payload()});
        }
        return r->complete();
    });
}

std::vector<heard_broadcast> listener::heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

std::vector<std::string> listener::paths() const {
    std::vector<std::string> out;
    for (const auto& h : heard())
        out.push_back(h.path);
    return out;
}

std::size_t listener::count(const std::string& path) const {
    std::size_t n = 0;
    // Iterates over a copy, so the mutex is free during the comparisons; each match adds 1, so
    // arrival, removal, arrival gives 2 for arrival.
    for (const auto& h : heard())
        n += h.path == path;
    return n;
}

void listener::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.clear();
}

ombi::sim::scenario provider_rig::still_default_scenario() {
    ombi::sim::scenario s = ombi::sim::default_scenario();
    for (auto& r : s.receivers) {
        for (auto& p : r.description.paired)
            p.device.battery_steps = {};
        for (auto& n : r.description.nearby)
            n.device.battery_steps = {};
    }
    for (auto& d : s.devices)
        d.description.battery_steps = {};
    return s;
}

ombi::sim::scenario provider_rig::make_scenario() {
    return still_default_scenario();
}

void provider_rig::SetUp() {
    ombi::router::router_options options;
    options.shutdown_deadline = std::chrono::milliseconds(5000);
    ombi::router::router::create("OmbiQuen", options);
}

// Also runs after a setup that stopped early, hence the null checks. The router is stopped first,
// queued events are pumped while its endpoints still exist, and only then is it destroyed, which
// ends the use of broadcasts and provider. The plugs go before the simulation and backend they
// were attached with.
void provider_rig::TearDown() {
    if (auto* r = ombi::router::router::instance()) {
        r->stop();
        pump();
        ombi::router::router::destroy();
    }
    if (facade)
        facade->shutdown();
    plugs.clear();
    facade.reset();
    simulation.reset();
    backend.reset();
}

void provider_rig::start_router() {
    backend = std::make_shared<ombi::platform::hid::sim_backend>();
    simulation = std::make_unique<ombi::sim::simulation>(make_scenario());
    for (const auto& ep : simulation->endpoints()) {
        auto plug = ombi::sim::hid_plug::attach(*backend, ep, 0x7A50);
        ASSERT_TRUE(plug);
        plugs.push_back(std::move(plug));
    }
    // The factory reads backend through this, so backend must be set before the facade calls it.
    // The fixed seed keeps runs repeatable.
    facade = std::make_shared<devio::CDevio>([this] {
        devio::DeviceManager::Options o;
        o.seed = 1;
        o.hid_backend = backend;
        return std::shared_ptr<devio::IDeviceManager>(devio::DeviceManager::create(o));
    });
    auto l = std::make_unique<listener>(
        std::vector<std::string>{routes::arrival, routes::removal, routes::state_activated,
                                 routes::state_deactivated, routes::state_changed});
    // Keeps a plain pointer before ownership moves to the router.
    broadcasts = l.get();
    ombi::router::register_endpoint(std::move(l));
    auto made = ombi::dp_endpoint::make_endpoint(*facade, provider_clock);
    provider = made.get();
    ombi::router::register_endpoint(std::move(made));
    ombi::router::router::instance()->start();
}

void provider_rig::start_devices(std::size_t arrivals) {
    const reply started = set(routes::devio_start);
    ASSERT_EQ(started.code, ombi::protocol::Result::SUCCESS) << started.what;
    // Counts every arrival heard since the last clear, not just new ones; more than the requested
    // number also passes.
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::arrival) >= arrivals; }))
        << broadcasts->count(routes::arrival);
}

reply provider_rig::send(Message::Verb verb, const std::string& path,
                         const google::protobuf::Message* payload) {
    Message m;
    m.set_verb(verb);
    m.set_path(path);
    if (payload)
        m.mutable_payload()->PackFrom(*payload);
    // Shared with the callback, so an answer that comes after the wait has given up still has
    // somewhere to be written.
    auto done = std::make_shared<std::pair<std::mutex, std::optional<reply>>>();
    ombi::router::router::instance()->send_message(m, [done](const ombi::router::request_ptr& r) {
        reply out;
        out.code = r->message().result().code();
        out.what = r->message().result().what();
        out.payload = r->message().payload();
        std::lock_guard<std::mutex> lock(done->first);
        done->second = out;
    });
    const bool answered = wait_for([&] {
        std::lock_guard<std::mutex> lock(done->first);
        return done->second.has_value();
    });
    EXPECT_TRUE(answered) << "no answer to " << path;
    std::lock_guard<std::mutex> lock(done->first);
    // Without an answer the test is already marked failed, and the caller gets an empty reply with
    // code 0.
    return done->second.value_or(reply{});
}

std::string provider_rig::id_of(unsigned pid) const {
    std::string id;
    // A later arrival with the same pid replaces an earlier one; with no match the id stays empty.
    for (const auto& r : broadcasts->records<pd::Device::Info>(routes::arrival))
        if (r.pid() == pid)
            id = r.id();
    return id;
}

pd::Device::Info provider_rig::last_state(const std::string& id) const {
    pd::Device::Info last;
    for (const auto& r : broadcasts->records<pd::Device::Info>(routes::state_changed))
        if (r.id() == id)
            last = r;
    return last;
}

bool provider_rig::wait_for_state(const std::string& id, pd::Device::State state) {
    // Looks at the newest state_changed record only, so a state that was passed through and left
    // between polls is missed, while one reached before the call counts at once.
    return wait_for([&] { return last_state(id).state() == state; });
}

bool provider_rig::wait_for(const std::function<bool()>& condition) {
    return pump_until(condition, std::chrono::seconds(20));
}

} // namespace ombi::devices::testing
