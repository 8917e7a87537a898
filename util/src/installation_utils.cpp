#include <ombi/util/installation_utils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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

std::string read_file(const fs::path& file) {
    auto text = ombi::util::platform::read_regular_file(file, ombi::platform::max_store_file_size);
    if (!text)
        throw std::runtime_error("cannot read " + file.string());
    return std::move(*text);
}

// The merged file is written indented: nesting beyond the store's limit would make the writer
// recurse without bound and the text grow with the square of the depth.
json parse_settings(const std::string& shown, const std::string& text) {
    if (!ombi::platform::json_depth_within(text))
        throw std::runtime_error(shown + " is nested too deeply");
    return json::parse(text);
}

// The user's settings folder, walked to from the user's base data folder without following a
// link (made, with `create`, 0700 when missing): neither read nor written through a link, as the
// settings store refuses it, so the master is never copied or merged into wherever one points.
// 0, or the error number with the refusal logged (ENOENT, without `create`, is not logged).
int open_user_folder(const fs::path& folder, bool create, ombi::platform::open_folder& out) {
    const auto [root, below] = path_utils::below_user_data_root(folder);
    if (below.empty())
        return EINVAL;
    const int err = ombi::platform::open_program_folder(root, below, create, out,
                                                        ombi::platform::folder_mode::keep);
    if (err != 0 && (err != ENOENT || create))
        OMBI_LOG_WARNING("util", "Not synchronizing the settings: %s\n",
                         path_utils::walk_refusal(root, below, err).c_str());
    return err;
}

// The desktop session's autostart folder, walked to from the configuration folder
// ($XDG_CONFIG_HOME) without following a link; left as it is when others may read it (it is the
// desktop's, not only the program's). 0 or the error number (logged but for ENOENT).
int open_autostart_folder(bool create, ombi::platform::open_folder& out) {
    const fs::path entry = autostart_desktop_entry_path();
    fs::path root;
    try {
        root = ombi::platform::config_dir();
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "No autostart folder: %s\n", e.what());
        return ENOENT;
    }
    const fs::path below = entry.parent_path().lexically_relative(root);
    const int err = ombi::platform::open_program_folder(root, below, create, out,
                                                        ombi::platform::folder_mode::keep);
    if (err != 0 && err != ENOENT)
        OMBI_LOG_WARNING("util", "No autostart entry: %s\n",
                         path_utils::walk_refusal(root, below, err).c_str());
    return err;
}

// The settings file's modification time within the open folder, or nothing for no such file.
std::optional<struct timespec> modified_in(const ombi::platform::open_folder& folder,
                                           const std::string& name) {
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st.st_mtim;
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
    // Made and replaced within the autostart folder walked to from the configuration folder:
    // a link there is refused rather than written through.
    ombi::platform::open_folder folder;
    const int err = open_autostart_folder(true, folder);
    if (err != 0 || ombi::platform::write_file_atomically_in(folder, entry.filename().string(),
                                                             content, 0644, entry.string()) != 0)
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
    ombi::platform::open_folder folder;
    if (open_autostart_folder(false, folder) == 0)
        (void)ombi::platform::remove_file_in(folder,
                                             autostart_desktop_entry_path().filename().string());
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
    // Opened once: the look, the read and the write are all made in the folder opened.
    ombi::platform::open_folder folder;
    if (const int err = open_user_folder(user.parent_path(), false, folder);
        err != 0 && err != ENOENT)
        return;
    if (folder.is_open() && modified_in(folder, user.filename().string())) {
        OMBI_LOG_INFO(
            "util",
            "settings.json exists in path: %s. Hence proceeding with merging of settings, "
            "if applicable\n",
            user.string().c_str());
        merge_settings(master, folder, user);
    } else {
        OMBI_LOG_INFO("util",
                      "settings.json doesn't exist in path: %s. Hence proceeding with copying of "
                      "settings.json file\n",
                      user.string().c_str());
        copy_settings_file(master, folder, user);
    }
}

void copy_settings_file(const fs::path& master, ombi::platform::open_folder& folder,
                        const fs::path& user) {
    std::error_code ec;
    if (!fs::exists(master, ec)) {
        OMBI_LOG_INFO("util", "Master copy of settings.json doesn't exist at: %s as well :(\n",
                      master.string().c_str());
        return;
    }
    OMBI_LOG_INFO("util",
                  "Master copy of settings file is present at: %s and hence copying to: %s\n",
                  master.string().c_str(), user.string().c_str());
    if (!folder.is_open()) {
        OMBI_LOG_INFO(
            "util",
            "But current user storage directory: %s doesn't exist. So creating that first.\n",
            user.parent_path().string().c_str());
        if (open_user_folder(user.parent_path(), true, folder) != 0)
            return;
    }
    // Through a temporary in the folder: a half-copied settings file would be read as damaged at
    // the next start.
    try {
        const std::string text = read_file(master);
        if (const int err = ombi::platform::write_file_atomically_in(
                folder, user.filename().string(), text, settings_file_mode, user.string()))
            throw std::runtime_error("cannot write " + user.string() + ": " + std::strerror(err));
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "Copying the settings file failed: %s\n", e.what());
    }
}

void merge_settings(const fs::path& master, const ombi::platform::open_folder& folder,
                    const fs::path& user) {
    std::error_code ec;
    if (!fs::exists(master, ec)) {
        OMBI_LOG_INFO("util", "Master copy of settings.json doesn't exist at: %s :(\n",
                      master.string().c_str());
        return;
    }
    OMBI_LOG_INFO("util", "Master copy of settings file is present at: %s\n",
                  master.string().c_str());

    const std::string name = user.filename().string();
    struct stat master_st {};
    const std::optional<struct timespec> user_time = modified_in(folder, name);
    if (::stat(master.c_str(), &master_st) != 0 || !user_time) {
        OMBI_LOG_WARNING("util", "Not merging settings: the file times cannot be read\n");
        return;
    }
    const auto as_pair = [](const struct timespec& t) { return std::pair(t.tv_sec, t.tv_nsec); };
    if (as_pair(master_st.st_mtim) <= as_pair(*user_time)) {
        OMBI_LOG_INFO("util",
                      "Not merging settings since the installed settings.json file is older\n");
        return;
    }

    json master_doc, user_doc;
    try {
        master_doc = parse_settings(master.string(), read_file(master));
        std::string user_text;
        if (const int err = ombi::platform::read_private_file_in(
                folder, name, user_text, ombi::platform::max_store_file_size))
            throw std::runtime_error("cannot read " + user.string() + ": " + std::strerror(err));
        user_doc = parse_settings(user.string(), user_text);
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
    if (const int err = ombi::platform::write_file_atomically_in(
            folder, name, text, settings_file_mode, user.string())) {
        OMBI_LOG_WARNING("util", "Writing the merged settings to %s failed: %s\n",
                         user.string().c_str(), std::strerror(err));
        return;
    }
    OMBI_LOG_INFO("util", "Settings merged on to the file: %s\n", user.string().c_str());
}

} // namespace ombi::util::installation_utils
