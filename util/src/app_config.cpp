/*
 * Supplies the fixed names and the file locations that the rest of the program builds on. Most
 * paths grow from one of three roots: the folder of the running executable, the user's local data
 * folder, and the program-data folder. The longer paths are composed by calling the shorter
 * functions, so a change to product_name() or updates_folder() carries through to what is built on
 * them. Nothing here creates a folder or checks that one exists; the functions only form the text
 * or the path.
 */
#include <ombi/util/app_config.h>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/kit/system_info.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/logging.h>
#include <ombi/util/platform.h>

#include "version.h"

namespace ombi::app_config {

namespace fs = std::filesystem;

namespace {

// Logs and gives an empty path when the folder cannot be resolved.
fs::path known(util::platform::known_folder_id id) {
    return util::platform::get_known_folder_path(id);
}

} // namespace

// Also the stem of the executable, main window and updater names and a component of the data and
// installation folders, so changing it makes the program look for existing user data elsewhere.
std::string product_name() {
    return "OmbiQuen";
}
std::string application_name() {
    return "Ombi Quen";
}
std::string executable_name() {
    return product_name();
}
std::string main_window_name() {
    return product_name() + "MainWindow";
}
std::string app_version() {
    return generated::version;
}
std::uint16_t websocket_port() {
    return 19010;
}
std::string crash_handler_name() {
    return "ombi_crashpad_handler";
}
std::string updater_file_name() {
    return product_name() + "Updater";
}
std::string settings_file_name() {
    return "settings.json";
}
// Carries no root prefix: root_key_from_path answers nullopt for it as it stands, so a full key
// path needs "HKEY_CURRENT_USER\" put in front.
std::string secure_storage_registry_key() {
    return "Software\\Ombrisk\\OmbiQuen\\Data";
}
std::string secure_storage_description() {
    return "OmbiQuen Secure Storage";
}
std::string secure_storage_value_name() {
    return "gpnsgwzmbnutxjxicddrwzlnlrozmxcdsyhyxjfwnzcgveleynlwllkwaaarotsg";
}
// The two adjacent literals form one string with nothing between them.
std::string persisted_key_name() {
    return "a61d4daf63fa9ae9a0aab052f8b1f88268a9ff07dbe4af571b8a61c88791a790"
           "5a56e35ab631d2e3342cadfdd13d1e7bc4dc1b77bf769742dbc6a2c609854e5e";
}

// An error while reading the configuration costs only the address: it is logged and answered with
// empty text, so start-up goes on.
std::string crash_report_dsn() {
    try {
        return ombi::platform::deployment_config::instance().get_string("crash_reporting.dsn", "");
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "No crash-report address: %s\n", e.what());
        return {};
    }
}

fs::path module_dir() {
    return util::platform::get_module_dir();
}

fs::path install_folder_path() {
    return module_dir();
}

// Ends in exactly one added separator when none is there: "/opt/ombi" becomes "/opt/ombi/", while
// "/" stays as it is. An empty folder stays empty, since a lone separator would name the file
// system's root.
std::string install_folder() {
    std::string folder = install_folder_path().string();
    if (!folder.empty() && folder.back() != fs::path::preferred_separator)
        folder += fs::path::preferred_separator;
    return folder;
}

fs::path user_data_folder() {
    return known(util::platform::FOLDERID_LocalAppData) / product_name();
}

fs::path updates_folder() {
    return user_data_folder() / "updates";
}
fs::path downloads_folder() {
    return updates_folder() / "downloads";
}

fs::path analytics_storage_root() {
    // The program-data folder is a root only when the user names it; the default one lies below
    // the user's data folder and is walked to from there, without following a link.
    const fs::path base = known(util::platform::FOLDERID_ProgramData);
    fs::path root;
    fs::path below;
    // The split is made on the full analytics folder, but only the root half is returned; `below`
    // is dropped. When the base is empty or the split fails, the base itself is the answer.
    if (!base.empty() &&
        ombi::platform::split_at_known_root(analytics_storage_folder(), root, below))
        return root;
    return base;
}

fs::path analytics_storage_folder() {
    return known(util::platform::FOLDERID_ProgramData) / "Ombishrd" / product_name() / "analytics";
}

std::vector<fs::path> install_folder_candidates() {
    return {
        known(util::platform::FOLDERID_ProgramFiles) / "Ombi" / product_name(),
        known(util::platform::FOLDERID_ProgramFilesX86) / "Ombi" / product_name(),
    };
}

fs::path settings_json_path() {
    return user_data_folder() / settings_file_name();
}
// Same file name as the user's settings, but beside the executable, so the two differ only by
// folder.
fs::path master_settings_json_path() {
    return install_folder_path() / settings_file_name();
}
fs::path devio_cache_path() {
    return user_data_folder() / "devio_cache";
}
fs::path installation_json_path() {
    return updates_folder() / "installation.json";
}
fs::path current_json_path() {
    return updates_folder() / "current.json";
}
fs::path next_json_path() {
    return updates_folder() / "next.json";
}
fs::path crash_handler_path() {
    return module_dir() / crash_handler_name();
}

// The updater's name has no extension, so replace_extension adds one, dot included:
// "OmbiQuenUpdater" becomes "OmbiQuenUpdater.pem".
fs::path updater_key_path() {
    fs::path key = install_folder_path() / updater_file_name();
    return key.replace_extension("pem");
}

// An empty name is hashed as "default", so it shares its digest with a user who is really called
// that.
std::string user_name_hash_of(const std::string& user_name) {
    return ombi::platform::digest::md5_hex(user_name.empty() ? std::string("default") : user_name);
}

std::string user_name_hash() {
    return user_name_hash_of(ombi::platform::system_info::instance().user_name());
}

// Formed on the first call and kept for the life of the process, so the user name is looked up and
// hashed once.
std::string default_agent_server() {
    static const std::string name = "ombrisk_wemb_agent-" + user_name_hash();
    return name;
}

} // namespace ombi::app_config
