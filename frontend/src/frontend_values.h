#pragma once

#include <cstdint>
#include <string>

// User choices and platform states that several widgets need without knowing each other. They
// live in memory only: the window fills them from the application configuration and the analytics
// consent the backend keeps. GUI thread only.

namespace ombi::frontend {

bool get_share_analytics();
void set_share_analytics(bool share);

bool get_use_system_language();
void set_use_system_language(bool use);

// A copy: changing it leaves the stored language alone.
std::string get_language();
void set_language(std::string language);

bool get_auto_update_enabled();
void set_auto_update_enabled(bool enabled);

// Milliseconds.
std::int64_t get_auto_update_check_interval();
void set_auto_update_check_interval(std::int64_t interval);
std::int64_t get_auto_update_initial_check_interval();
void set_auto_update_initial_check_interval(std::int64_t interval);

// A closed banner stays closed until the application restarts.
bool get_multi_quen_receivers_banner_closed();
void set_multi_quen_receivers_banner_closed(bool closed);
bool get_multi_varrow_receivers_banner_closed();
void set_multi_varrow_receivers_banner_closed(bool closed);

bool get_bluetooth_enabled();
void set_bluetooth_enabled(bool enabled);

// Written on the permission status event; nothing reads it on this platform.
void set_bluetooth_permission_granted(bool granted);

// Nothing grants input monitoring on this platform: always false.
bool get_input_monitoring_allowed();

} // namespace ombi::frontend
