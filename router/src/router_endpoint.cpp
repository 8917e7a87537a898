/*
 * Answers GET "/routes" with a Routes message that the router fills anew for each request; the
 * handler keeps a pointer to this endpoint, which therefore has to outlive it.
 */
#include "router_endpoint.h"

#include <ombi/protocol/message.pb.h>

#include "router_impl.h"

namespace ombi::router {

router_endpoint::router_endpoint(router_impl& router) : endpoint_base("router"), router_(router) {}

void router_endpoint::on_register() {
    register_get(
        "/routes",
        [this](const request_ptr& r) {
            ombi::protocol::Routes routes;
            router_.list_routes(routes);
            return r->complete(routes);
        },
        std::make_shared<ombi::protocol::Routes>());
}

} // namespace ombi::router
