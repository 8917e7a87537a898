#pragma once

namespace devio::testing {

// The node part of the service UUIDs of the simulated GATT devices.
inline constexpr const char* k_node = "0a1b2c3d7a50";

} // namespace devio::testing
