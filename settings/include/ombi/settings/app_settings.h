#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <ombi/settings/setting_keys.h>

// Every user setting with its key, kind and default, over the process-wide settings store.
// Calling one of these before the store exists or after it is gone is a caller's error
// (std::logic_error).

namespace ombi::app_config {

std::string get_agent_server();

std::chrono::milliseconds get_auto_update_check_interval();         // 7 days
std::chrono::milliseconds get_auto_update_initial_check_interval(); // 10 minutes

bool get_auto_update_enabled(); // true
void set_auto_update_enabled(bool value);
std::string get_auto_update_reminder_version();
void set_auto_update_reminder_version(const std::string& value);
std::string get_app_uid();
void set_app_uid(const std::string& value);
bool get_app_update_first_run_sent(); // false
void set_app_update_first_run_sent(bool value);
bool get_autostart(); // true
void set_autostart(bool value);

// The stored brand. When none is stored, the maker's name ("Ombrisk") stands in, at once: the
// brand service is asked beside the caller (one fetch at a time, never waited for), and its answer
// is kept (or the maker's name, when the service does not answer with 200) for every later call.
// A fetch given up by the program's quit, or by the store's end, keeps nothing: the next start
// asks again.
std::string get_brand();
// Asks the brand service on the caller's thread, for at most its time-out, and keeps nothing.
std::string fetch_brand();
// Why `text` is no brand (empty, more than 256 bytes, not UTF-8, or with a control character), or
// empty text when it is one. get_brand() keeps a stored brand exactly when this finds nothing,
// and asks the service again for any other; a SET of "/configuration" takes only such a brand.
std::string brand_refusal(std::string_view text);

bool get_check_api_client_signature(); // false
std::string get_corvel_host();         // the deployment's analytics ingest address

std::vector<std::string> get_known_device_unitids();
void set_known_device_unitids(const std::vector<std::string>& ids);

// The system language while "use_system_language" is on; else the stored "language" when it is
// one of app_languages (app_languages.h). A stored value that is none of them is replaced (and
// the replacement stored): a code of the form ll-CC by app_language_for of it, anything else by
// app_language_for of the system language. With nothing stored, app_language_for of the system
// language, not stored.
std::string get_app_language();
void set_app_language(const std::string& language);
// The user's language from the locale environment, as two letters, a hyphen, two letters
// (for example en-US); "en-US" when the environment names none.
std::string system_language();

bool get_lock_notifications_enabled(); // true
void set_lock_notifications_enabled(bool value);
bool get_low_battery_notifications_enabled(); // true
void set_low_battery_notifications_enabled(bool value);
bool get_migration_shown(); // false
void set_migration_shown(bool value);
bool get_notifications_enabled(); // true
void set_notifications_enabled(bool value);
bool get_onboarding_shown(); // false
void set_onboarding_shown(bool value);
std::vector<std::string> get_seen_coach_marks();
void set_seen_coach_marks(const std::vector<std::string>& marks);
bool get_use_system_language(); // true
void set_use_system_language(bool value);

void apply_settings_json(const nlohmann::json& json);

bool get_settings_loaded_from_backup();
// Only false does anything: a client can acknowledge a restore, not claim one.
void set_settings_loaded_from_backup(bool value);

} // namespace ombi::app_config
