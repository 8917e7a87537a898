#pragma once

#include <memory>

#include <ombi/router/endpoint_base.h>

namespace ombi::configuration {

// The endpoint "configuration" on "/configuration": GET reads the user's settings as one
// ombi.protocol.application.Configuration, SET writes one and broadcasts it, REMOVE resets
// the store or some of its keys. It keeps no state: every value lives in the settings store,
// which must exist while the endpoint serves. Ready for ombi::router::register_endpoint.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint();

} // namespace ombi::configuration
