/*
 * Names the members of the stored JSON object, so that the getter and setter of a setting in
 * app_settings.cpp reach the same one. The texts are what users' files already hold: a changed
 * text leaves the old value unread, and the getter answers its default. Camel case stands beside
 * underscores ("agentServer", "app_uid"), so a text cannot be derived from its constant.
 */
#pragma once

// The keys of "settings.json", in the byte order in which they appear in the file.

namespace ombi::app_config::keys {

inline constexpr const char* agent_server = "agentServer";
inline constexpr const char* analytics = "analytics";
inline constexpr const char* app_auto_update_check_interval = "app_auto_update_check_interval";
inline constexpr const char* app_auto_update_enabled = "app_auto_update_enabled";
inline constexpr const char* app_auto_update_initial_check_interval =
    "app_auto_update_initial_check_interval";
inline constexpr const char* app_auto_update_reminder_version = "app_auto_update_reminder_version";
inline constexpr const char* app_uid = "app_uid";
inline constexpr const char* app_update_first_run_sent = "app_update_first_run_sent";
inline constexpr const char* autostart = "autostart";
// A stored text that brand_refusal() refuses counts as no brand, and get_brand() then starts a
// fetch.
inline constexpr const char* brand = "brand";
inline constexpr const char* check_api_client_signature = "check_api_client_signature";
inline constexpr const char* corvel_host = "corvelHost";
inline constexpr const char* crash_reporting = "crash_reporting";
inline constexpr const char* known_device_unitids = "known_device_unitids";
// get_app_language() reads this only while use_system_language is false.
inline constexpr const char* language = "language";
inline constexpr const char* lock_notifications_enabled = "lock_notifications_enabled";
inline constexpr const char* low_battery_notifications_enabled =
    "low_battery_notifications_enabled";
inline constexpr const char* migration_shown = "migration_shown";
inline constexpr const char* notifications_enabled = "notifications_enabled";
inline constexpr const char* onboarding_shown = "onboarding_shown";
inline constexpr const char* seen_coach_marks = "seen_coach_marks";
inline constexpr const char* use_system_language = "use_system_language";

} // namespace ombi::app_config::keys
