#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The product's names, version, folders, files and fixed ports, so that every part of the
// program forms the same paths. Every function builds its value on each call (only the
// default agent socket name is fixed at start), so tests can move the folders through the
// environment (see ombi/platform/known_folders.h).
//
// Linux forms: executables carry no ".exe"; the registry key and the protected-storage
// description are UTF-8 like every other text; the agent's pipe is a local socket named
// without the "\\.\pipe\" prefix.

namespace ombi::app_config {

std::string product_name();       // "OmbiQuen"
std::string executable_name();    // "OmbiQuen"
std::string main_window_name();   // "OmbiQuenMainWindow"
std::string app_version();        // "1.2.6024.0"
std::uint16_t websocket_port();   // 19010
std::string crash_handler_name(); // "ombi_crashpad_handler"
std::string updater_file_name();  // "OmbiQuenUpdater"
std::string settings_file_name(); // "settings.json"
std::string
secure_storage_registry_key(); // "Software\Ombrisk\OmbiQuen\Data" under HKEY_CURRENT_USER
std::string secure_storage_description(); // "OmbiQuen Secure Storage"
// Fixed names by which stored data is found again: never change them.
std::string secure_storage_value_name(); // 64 lower-case letters
std::string persisted_key_name();        // 128 lower-case hexadecimal digits
// "Ombi Quen": the application's name in the window, which Qt also gives the window as its
// class (WM_CLASS), and so the desktop entries' StartupWMClass.
std::string application_name();
// The crash-report service address; a deployment value ("crash_reporting.dsn"), empty
// when the deployment names none.
std::string crash_report_dsn();

// Folders. A folder that cannot be resolved logs a warning and gives an empty base, so the
// paths built on it become relative.
std::filesystem::path module_dir();               // the running executable's folder
std::string install_folder();                     // the same folder, ending with a separator
std::filesystem::path install_folder_path();      // the same folder as a path
std::filesystem::path user_data_folder();         // <local app data>/OmbiQuen
std::filesystem::path updates_folder();           // <user data>/updates
std::filesystem::path downloads_folder();         // <updates>/downloads
std::filesystem::path analytics_storage_folder(); // <program data>/Ombishrd/OmbiQuen/analytics
// The root the analytics store is walked from: the program-data folder when the user names it
// ($OMBI_PROGRAM_DATA_DIR), else the user's data folder ($XDG_DATA_HOME) that holds the default
// one. The folders below it are the program's own, and none of them is followed where a link.
std::filesystem::path analytics_storage_root();
// <program files>/Ombi/OmbiQuen, then <program files x86>/Ombi/OmbiQuen
std::vector<std::filesystem::path> install_folder_candidates();

// Files.
std::filesystem::path settings_json_path();        // <user data>/settings.json
std::filesystem::path master_settings_json_path(); // <install>/settings.json
std::filesystem::path devio_cache_path();          // <user data>/devio_cache
std::filesystem::path installation_json_path();    // <updates>/installation.json
std::filesystem::path current_json_path();         // <updates>/current.json
std::filesystem::path next_json_path();            // <updates>/next.json
std::filesystem::path crash_handler_path();        // <module>/ombi_crashpad_handler
std::filesystem::path updater_key_path();          // <install>/OmbiQuenUpdater.pem

// MD5 of the account name ("default" when empty) as 32 lower-case hexadecimal digits.
std::string user_name_hash();
std::string user_name_hash_of(const std::string& user_name);
// "ombrisk_wemb_agent-" + user_name_hash(), fixed at the first call.
std::string default_agent_server();

} // namespace ombi::app_config
