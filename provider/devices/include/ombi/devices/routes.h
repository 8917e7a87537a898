/*
 * Keeps the route strings as compile-time constants, so that both sides of a router call spell a
 * path alike; those without a placeholder are used as they stand, the others are printf-style
 * patterns that need one string filled in first.
 */
#pragma once

// The routes of the device provider, shared by the provider and the endpoints that call it.
// "%s" is a device id.

namespace ombi::devices::routes {

// The start can go on after its reply, so the provider benchmark keeps pumping the Qt event loop
// before it plugs a receiver.
inline constexpr const char* devio_start = "/devio/start";
inline constexpr const char* devio_shutdown = "/devio/shutdown";
inline constexpr const char* devices_list = "/devices/list";
inline constexpr const char* receivers_list = "/receivers/list";
// With the id "dev1" this becomes "/devices/dev1/list", a different route from devices_list.
inline constexpr const char* device_list = "/devices/%s/list";

inline constexpr const char* arrival = "/devices/arrival";
inline constexpr const char* removal = "/devices/removal";
inline constexpr const char* state_activated = "/devices/state/activated";
inline constexpr const char* state_deactivated = "/devices/state/deactivated";
// The provider benchmark unpacks the payload as a Device::Info and gathers ids in a set, so a
// repeated broadcast counts once.
inline constexpr const char* state_changed = "/devices/state/changed";

inline constexpr const char* info = "/devices/%s/info";
inline constexpr const char* interface_list = "/devices/%s/interface/list";
inline constexpr const char* defaults = "/devices/%s/defaults";
// Rooted outside "/devices/", so a match on that prefix misses it.
inline constexpr const char* onboard_mode = "/onboard_profiles/%s/onboard_mode";
inline constexpr const char* masked_zones = "/devices/%s/masked_zones";
inline constexpr const char* persistent_data = "/devices/%s/persistent_data";

inline constexpr const char* discovery_status = "/devices/%s/discovery/status";
inline constexpr const char* pair = "/devices/%s/pair";
inline constexpr const char* pair_cancel = "/devices/%s/pair/cancel";
inline constexpr const char* unpair = "/devices/%s/unpair";
inline constexpr const char* locking_status = "/devices/%s/locking/status";

inline constexpr const char* discovery_advertised = "/devices/%s/discovery/advertised";
inline constexpr const char* discovery_recovery = "/devices/%s/discovery/recovery";
inline constexpr const char* discovery_changed = "/devices/%s/discovery/changed";
inline constexpr const char* pair_changed = "/devices/%s/pair/changed";
// Like pair_cancel and pair_changed, these extend the pair path: compare whole routes, not
// prefixes.
inline constexpr const char* passkey_displayed = "/devices/%s/pair/passkey/displayed";
inline constexpr const char* passkey_entry = "/devices/%s/pair/passkey/entry";
inline constexpr const char* locking_changed = "/devices/%s/locking/changed";

} // namespace ombi::devices::routes
