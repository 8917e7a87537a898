/*
 * Holds the fixed words of the analytics events as shared string constants, grouped into event
 * ids, window actions and page names. Being inline, each is one object however many source files
 * include the header. The values are what leaves the program, so changing one changes the event
 * data and not just a name in the code.
 */
#pragma once

#include <string>

// The words of the usage-analytics events the front end posts: event ids, window actions and
// page names. Callers choose the page; the constant names the screen.

namespace ombi::frontend::analytics {

// Event ids.
inline const std::string event_page_enter = "pg_enter";
// post_click_event sends its own literal "click", so a change here must be made there too.
inline const std::string event_click = "click";
// Repeated as a literal in post_window_event; keep both the same.
inline const std::string event_window = "wnd";
inline const std::string event_connect = "connect";
inline const std::string event_disconnect = "disconnect";
inline const std::string event_app_language = "app_language";
inline const std::string event_auto_update = "auto_update";
// Repeated as a literal in post_app_run_event.
inline const std::string event_run = "run";
inline const std::string event_pair = "pair";
inline const std::string event_unpair = "unpair";
// Repeated as a literal in post_host_info_event.
inline const std::string event_host_info = "host_info";

// Window actions.
inline const std::string window_open = "open";
// post_window_event sends the action it is given unchecked under "wndaction", so a misspelt word
// would go out as it is.
inline const std::string window_close = "close";
inline const std::string window_resize = "resize";
inline const std::string window_minimize = "minimize";
inline const std::string window_foreground = "foreground";
inline const std::string window_background = "background";

// Page names.
inline const std::string page_none = "NA";
// Apart from "NA", the names end in "_pg" for a page and in "_popup" for a popup; a new name
// should keep to this.
inline const std::string page_analytics_opt_in = "analytics_opt_in_pg";
inline const std::string page_home = "home_pg";
inline const std::string page_select_connection_type = "select_connection_type_pg";
inline const std::string page_device_search = "device_search_pg";
inline const std::string page_no_device_found = "no_device_found_pg";
inline const std::string page_device_search_result = "device_search_result_pg";
inline const std::string page_pairing_steps = "pairing_steps_pg";
inline const std::string page_device_confirm = "device_confirm_pg";
inline const std::string page_device_confirm_success = "device_confirm_success_pg";
inline const std::string page_device_confirm_failed_popup = "device_confirm_failed_popup";
inline const std::string page_device_confirm_timeout_popup = "device_confirm_timeout_popup";
inline const std::string page_input_monitoring_permission = "input_monitoring_permission_pg";
inline const std::string page_bluetooth_permission = "bluetooth_permission_pg";
inline const std::string page_app_settings = "app_settings_pg";
inline const std::string page_abort_pairing_popup = "abort_pairing_popup";
inline const std::string page_device_unpair_popup = "device_unpair_popup";
inline const std::string page_sw_update_popup = "sw_update_popup";
inline const std::string page_home_popup = "home_popup";
inline const std::string page_notification_popup = "notification_popup";

} // namespace ombi::frontend::analytics
