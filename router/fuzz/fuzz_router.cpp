/*
 * Provides the typed routes that the envelope fuzzers rely on to find a payload's type by verb and
 * path. The first ensure_router call creates the router, registers the single endpoint and starts
 * it, in that order; registering the endpoint puts its routes in the table. The handlers just
 * complete their requests, as only the payload types matter.
 */
#include "fuzz_router.h"

#include <memory>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>

namespace ombi::router::fuzzing {

namespace {

namespace devices = ombi::protocol::devices;

class typed_routes final : public endpoint_base {
public:
    typed_routes() : endpoint_base("fuzz_codec") {}

    void on_register() override {
        auto done = [](const request_ptr& r) { return r->complete(); };
        register_set("/typed", done, std::make_shared<ombi::protocol::Result>());
        register_get_set_remove("/device", done, std::make_shared<devices::Device>());
        register_set("/lighting", done, std::make_shared<devices::Lighting::Support>());
        register_set("/pair", done, std::make_shared<devices::Receiver::PassKeyDisplay>());
        register_set("/binary", done, std::make_shared<devices::BinaryData>());
        register_set("/setting", done, std::make_shared<ombi::protocol::settings::KeyValue>());
        register_broadcast("/known", std::make_shared<devices::KnownDevices>());
        register_set("/untyped", done);
    }
    // Completes the lifecycle request at once, so the endpoint does not linger in "starting".
    request::status start(const request_ptr& r) override { return r->complete(); }
    request::status stop(const request_ptr& r) override { return r->complete(); }
};

} // namespace

void ensure_router() {
    // A function-local static runs its initialiser once, even with concurrent callers, so later
    // inputs reuse the same router.
    static const bool started = [] {
        router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        router::create("OmbiQuen", options);
        register_endpoint(std::make_unique<typed_routes>());
        router::instance()->start();
        return true;
    }();
    (void)started;
}

} // namespace ombi::router::fuzzing
