#pragma once

#include <memory>

#include <ombi/protocol/devices.pb.h>

#include "support/router_fixture.h"

namespace ombi::router::testing {

// A router with one endpoint whose routes type their payloads: "/typed" takes a Result,
// "/pair" a passkey display, "/untyped" anything. The codecs look the payload type up here.
class codecs : public router_fixture {
protected:
    void SetUp() override {
        router_fixture::SetUp();
        add("codec", [](test_endpoint& e) {
            auto done = [](const request_ptr& r) { return r->complete(); };
            e.register_set("/typed", done, std::make_shared<ombi::protocol::Result>());
            e.register_set("/untyped", done);
            e.register_set("/pair", done,
                           std::make_shared<ombi::protocol::devices::Receiver::PassKeyDisplay>());
        });
        start();
    }
};

} // namespace ombi::router::testing
