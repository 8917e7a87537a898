#pragma once

#include <ombi/router/endpoint_base.h>

namespace ombi::router {

class router_impl;

// The endpoint "router": GET "/routes" lists every route of the running system.
class router_endpoint final : public endpoint_base {
public:
    explicit router_endpoint(router_impl& router);
    void on_register() override;

private:
    router_impl& router_;
};

} // namespace ombi::router
