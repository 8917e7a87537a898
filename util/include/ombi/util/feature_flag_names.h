/*
 * Gives the code that reads flags and the people who write the flag file one spelling for each
 * key, as constants that can be passed straight to features::is_enabled. Lookup is exact and
 * case-sensitive, so changing a string here leaves lines in existing files unmatched, and the flag
 * quietly falls back to false.
 */
#pragma once

// The feature-flag file and the flag names. Every reader passes the default false.

namespace ombi::util::feature_flags {

// A bare name without a folder, since the same file name is looked for in several folders.
inline constexpr const char* features_file_name = "features.cfg";

inline constexpr const char* logging_enabled = "logging_enabled";
inline constexpr const char* logging_to_file_enabled = "logging_to_file_enabled";
inline constexpr const char* devio_logging_enabled = "devio_logging_enabled";
inline constexpr const char* api_tester_enabled = "api_tester_enabled";
inline constexpr const char* test_analytics_enabled = "test_analytics_enabled";
inline constexpr const char* websocket_debug_enabled = "websocket_debug_enabled";
// Worded as a negative: with the default false, a missing line means not disabled.
inline constexpr const char* sentry_disabled = "sentry_disabled";
inline constexpr const char* crash_route_enabled = "crash_route_enabled";

// Accepted in the file like any other name; nothing reads them yet.
inline constexpr const char* devio_debug_enabled = "devio_debug_enabled";
inline constexpr const char* dfu_enabled = "dfu_enabled";
inline constexpr const char* bootloader_dfu_enabled = "bootloader_dfu_enabled";
inline constexpr const char* divert_scrollwheel_enabled = "divert_scrollwheel_enabled";
inline constexpr const char* divert_thumbwheel_enabled = "divert_thumbwheel_enabled";
inline constexpr const char* dx9_enforced = "dx9_enforced";
inline constexpr const char* one_hour_cache_enabled = "one_hour_cache_enabled";
inline constexpr const char* remember_account_enabled = "remember_account_enabled";
inline constexpr const char* show_all_applications = "show_all_applications";
inline constexpr const char* test_gestures_provider_enabled = "test_gestures_provider_enabled";
inline constexpr const char* xdelta_enabled = "xdelta_enabled";

} // namespace ombi::util::feature_flags
