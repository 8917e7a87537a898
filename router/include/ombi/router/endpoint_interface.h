#pragma once

#include <ombi/router/request.h>

namespace ombi::router {

// The operations through which the router registers, starts and stops an endpoint.
class endpoint_interface {
public:
    virtual void on_register() = 0;
    virtual void on_will_start() = 0;
    // Completes the lifecycle request now, or defers/detaches it and completes it later;
    // the endpoint stays "starting" until it is completed.
    virtual request::status start(const request_ptr& lifecycle_request) = 0;
    virtual void on_did_start() = 0;
    virtual void on_will_stop() = 0;
    virtual request::status stop(const request_ptr& lifecycle_request) = 0;
    virtual void on_did_stop() = 0;
    virtual void on_unregister() = 0;
    virtual void notify_synchronous_event(const ombi::protocol::Message& event) = 0;
    virtual ~endpoint_interface() = default;
    virtual void wait_until_idle() = 0;
};

} // namespace ombi::router
