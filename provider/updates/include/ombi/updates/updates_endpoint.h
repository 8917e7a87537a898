#pragma once

#include <memory>

#include <ombi/router/endpoint_base.h>

namespace ombi::updates {

// The endpoint "updates" on the routes under "/updates/", ready for the router. It owns the
// program's update manager: the manager's result window exists from here until the endpoint
// is destroyed.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint();

} // namespace ombi::updates
