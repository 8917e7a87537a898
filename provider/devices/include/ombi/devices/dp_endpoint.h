#pragma once

#include <memory>

#include "ombi/platform/clock.h"
#include "ombi/router/endpoint_base.h"

namespace devio {
class CDevio;
} // namespace devio

namespace ombi::dp_endpoint {

// The device provider "/DPEndPoint" over the library's process-wide facade, ready for
// ombi::router::register_endpoint. Make it on the thread that runs the Qt event loop: its
// slots, the enumerator and the device events run there.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint();
// The same over another facade, with the clock the pairing timings are read from.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint(devio::CDevio& facade,
                                                           ombi::platform::clock& clock);

} // namespace ombi::dp_endpoint
