#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <ombi/router/endpoint_base.h>

namespace ombi::corvel {

// Four one-byte options of the analytics endpoint:
//   [0] the stored analytics settings are not read at start (consent off);
//   [1] the library's log goes to standard output in colour instead of the program's log;
//   [2] this user's part of the analytics store is removed before it is made again;
//   [3] with [0]: the client gets no stored-data password.
// The agent passes all zero, or 1, 0, 1, 1 with the feature flag "test_analytics_enabled".
using endpoint_options = std::array<std::uint8_t, 4>;

// The endpoint "corvel" on the routes under "/corvel/", ready for the router.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint(endpoint_options options);

} // namespace ombi::corvel
