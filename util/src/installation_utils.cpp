#include <ombi/util/installation_utils.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/known_folders.h>
#include <ombi/platform/registry_store.h>
#include <ombi/util/app_config.h>
#include <ombi/util/file_io.h>
#include <ombi/util/logging.h>
#include <ombi/util/path_utils.h>
#include <ombi/util/registry.h>

namespace ombi::util::installation_utils {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Quotes one argument of a desktop entry's Exec line: inside double quotes '"', '`', '$' and
// '\' are escaped with '\', and then every '\' of the value is doubled by the file format;
// '%' introduces field codes and is written "%%".
std::string desktop_exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out.push_back(c);
    }
    return out;
}

// What the menu entry says of the program, and the name of its icon in the icon theme.
constexpr const char* desktop_entry_comment =
    "Pair wireless mice and keyboards with their receivers and Bluetooth";
constexpr const char* desktop_entry_icon = "ombiquen";

// The settings hold the installation's unique id and the user's consent choices.
constexpr unsigned settings_file_mode = 0600;

// Writes through a sibling and a rename, so a crash never leaves half a file.
bool write_file_replacing(const fs::path& file, const std::string& content, unsigned mode) {
    fs::path temp = file;
    temp += ".temp";
    if (!ombi::util::platform::write_new_file(temp, content, mode))
        return false;
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::string read_file(const fs::path& file) {
    auto text = ombi::util::platform::read_regular_file(file, ombi::platform::max_store_file_size);
    if (!text)
        throw std::runtime_error("cannot read " + file.string());
    return std::move(*text);
}

// The merged file is written indented: nesting beyond the store's limit would make the writer
// recurse without bound and the text grow with the square of the depth.
json parse_settings(const fs::path& file) {
    const std::string text = read_file(file);
    if (!ombi::platform::json_depth_within(text))
        throw std::runtime_error(file.string() + " is nested too deeply");
    return json::parse(text);
}

// The user's settings folder as a symbolic link is neither read nor written through, as the
// settings store refuses it: the master would be copied or merged into wherever it points.
bool user_folder_refused(const fs::path& user) {
    ombi::platform::open_folder folder;
    const int err = ombi::platform::open_private_folder({}, user.parent_path().string(), false,
                                                        folder, ombi::platform::folder_mode::keep);
    if (err == 0 || err == ENOENT)
        return false;
    OMBI_LOG_WARNING("util", "Not synchronizing the settings: %s\n",
                     ombi::platform::program_folder_refusal(user.parent_path(), err).c_str());
    return true;
}

} // namespace

fs::path autostart_desktop_entry_path() {
    return ombi::platform::config_dir() / "autostart" /
           (ombi::app_config::product_name() + ".desktop");
}

void create_autolaunch_registry_entry() {
    std::string exe;
    try {
        exe = ombi::platform::executable_path().string();
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "%s\n", e.what());
        return;
    }
    const std::string data = "\"" + exe + "\" --startup";
    OMBI_LOG_INFO("util", "Creating autolaunch registry entry in the path: %s\n",
                  autolaunch_registry_key);
    registry::write_string(autolaunch_registry_key, ombi::app_config::product_name(), data, true);

    // The desktop session starts programs from its autostart folder, not from the registry store.
    if (exe.find_first_of("\n\r") != std::string::npos) {
        OMBI_LOG_WARNING("util", "Cannot write an autostart entry for the path %s\n", exe.c_str());
        return;
    }
    const fs::path entry = autostart_desktop_entry_path();
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    // Named, described and drawn as the menu entry that the installation puts in
    // <datadir>/applications (deploy/OmbiQuen.desktop), so that the session lists both alike and
    // a dock matches the window to either by its class.
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" +
                                ombi::app_config::product_name() +
                                "\n"
                                "Comment=" +
                                desktop_entry_comment +
                                "\n"
                                "Icon=" +
                                desktop_entry_icon +
                                "\n"
                                "Exec=" +
                                desktop_exec_argument(exe) +
                                " --startup\n"
                                "Terminal=false\n"
                                "StartupWMClass=" +
                                ombi::app_config::application_name() +
                                "\n"
                                "X-GNOME-Autostart-enabled=true\n";
    if (!write_file_replacing(entry, content, 0644))
        OMBI_LOG_WARNING("util", "Cannot write the autostart entry %s\n", entry.string().c_str());
}

void remove_autolaunch_registry_entry() {
    std::string sub_key;
    if (auto root = registry::root_key_from_path(autolaunch_registry_key, sub_key)) {
        ombi::platform::registry_store store;
        // An entry that was never written is the usual case, not a fault.
        if (!store.delete_value(*root, sub_key, ombi::app_config::product_name()))
            OMBI_LOG_DEBUG("util", "No log-on start value removed: %s\n",
                           store.last_error().c_str());
    }
    std::error_code ec;
    fs::remove(autostart_desktop_entry_path(), ec);
}

bool is_admin_installation() {
    const fs::path install = ombi::app_config::install_folder_path();
    OMBI_LOG_INFO("util", "App Installation Directory is: %s\n", install.string().c_str());
    for (const auto& candidate : ombi::app_config::install_folder_candidates())
        if (path_utils::is_subpath(install, candidate))
            return true;
    return false;
}

void synchronize_settings() {
    const bool admin = is_admin_installation();
    OMBI_LOG_INFO("util", "IsAdmin Installation ? %d\n", admin ? 1 : 0);
    if (!admin)
        return;
    const fs::path master = ombi::app_config::master_settings_json_path();
    const fs::path user = ombi::app_config::settings_json_path();
    if (user_folder_refused(user))
        return;
    std::error_code ec;
    if (fs::exists(user, ec)) {
        OMBI_LOG_INFO(
            "util",
            "settings.json exists in path: %s. Hence proceeding with merging of settings, "
            "if applicable\n",
            user.string().c_str());
        merge_settings(master, user);
    } else {
        OMBI_LOG_INFO("util",
                      "settings.json doesn't exist in path: %s. Hence proceeding with copying of "
                      "settings.json file\n",
                      user.string().c_str());
        copy_settings_file(master, user);
    }
}

void copy_settings_file(const fs::path& master, const fs::path& user) {
    std::error_code ec;
    if (!fs::exists(master, ec)) {
        OMBI_LOG_INFO("util", "Master copy of settings.json doesn't exist at: %s as well :(\n",
                      master.string().c_str());
        return;
    }
    OMBI_LOG_INFO("util",
                  "Master copy of settings file is present at: %s and hence copying to: %s\n",
                  master.string().c_str(), user.string().c_str());
    const fs::path folder = user.parent_path();
    if (!folder.empty() && !fs::exists(folder, ec)) {
        OMBI_LOG_INFO(
            "util",
            "But current user storage directory: %s doesn't exist. So creating that first.\n",
            folder.string().c_str());
        path_utils::create_directories(folder);
    }
    // Through a sibling: a half-copied settings file would be read as damaged at the next start.
    try {
        if (!write_file_replacing(user, read_file(master), settings_file_mode))
            throw std::runtime_error("cannot write " + user.string());
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "Copying the settings file failed: %s\n", e.what());
    }
}

void merge_settings(const fs::path& master, const fs::path& user) {
    std::error_code ec;
    if (!fs::exists(master, ec)) {
        OMBI_LOG_INFO("util", "Master copy of settings.json doesn't exist at: %s :(\n",
                      master.string().c_str());
        return;
    }
    OMBI_LOG_INFO("util", "Master copy of settings file is present at: %s\n",
                  master.string().c_str());

    const auto master_time = fs::last_write_time(master, ec);
    std::error_code user_ec;
    const auto user_time = fs::last_write_time(user, user_ec);
    if (ec || user_ec) {
        OMBI_LOG_WARNING("util", "Not merging settings: the file times cannot be read\n");
        return;
    }
    if (master_time <= user_time) {
        OMBI_LOG_INFO("util",
                      "Not merging settings since the installed settings.json file is older\n");
        return;
    }

    json master_doc, user_doc;
    try {
        master_doc = parse_settings(master);
        user_doc = parse_settings(user);
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "Not merging settings: %s\n", e.what());
        return;
    }
    if (!master_doc.is_object() || !user_doc.is_object()) {
        OMBI_LOG_WARNING("util",
                         "Not merging settings: a settings file does not hold a JSON object\n");
        return;
    }

    for (auto it = master_doc.begin(); it != master_doc.end(); ++it) {
        const json& value = it.value();
        if (it.key() == "analytics" && value.is_object()) {
            user_doc["analytics"] = value;
            if (!user_doc["crash_reporting"].is_object())
                user_doc["crash_reporting"] = json::object();
            user_doc["crash_reporting"]["enabled"] =
                value.contains("enabled") ? value["enabled"] : json();
            user_doc["crash_reporting"]["userPrompted"] =
                value.contains("userPrompted") ? value["userPrompted"] : json();
        } else if (value.is_boolean() || value.is_string()) {
            user_doc[it.key()] = value;
        } else {
            OMBI_LOG_INFO("util", "Ignoring json node with key: %s while merging settings.json\n",
                          it.key().c_str());
        }
    }

    std::string text;
    try {
        text = user_doc.dump(4) + "\n";
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "Not merging settings: %s\n", e.what());
        return;
    }
    if (!write_file_replacing(user, text, settings_file_mode)) {
        OMBI_LOG_WARNING("util", "Writing the merged settings to %s failed\n",
                         user.string().c_str());
        return;
    }
    OMBI_LOG_INFO("util", "Settings merged on to the file: %s\n", user.string().c_str());
}

} // namespace ombi::util::installation_utils
