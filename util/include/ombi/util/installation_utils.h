#pragma once

#include <filesystem>

// How the program was installed, the log-on start entry, and bringing the installed default
// settings into the user's settings file.

namespace ombi::platform {
class open_folder;
}

namespace ombi::util::installation_utils {

// The key of the log-on start entry (value name: the product name).
inline constexpr const char* autolaunch_registry_key =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes the log-on start entry: the registry value, and the desktop session's autostart entry
// ($XDG_CONFIG_HOME/autostart/OmbiQuen.desktop) that starts the program with --startup.
void create_autolaunch_registry_entry();
// Removes both again.
void remove_autolaunch_registry_entry();
// $XDG_CONFIG_HOME/autostart/OmbiQuen.desktop
std::filesystem::path autostart_desktop_entry_path();

// True when the program runs from one of the machine-wide installation folders.
bool is_admin_installation();

// Called once at start, before the settings store exists.
void synchronize_settings();
// The master (a file installed with the program, read by its path) copied as the user's file
// `user` into its folder, open in `folder` (opened, and made, now when it is not open), or
// merged into the user's file there. Every look, read and write of the user's file is made
// within the open folder.
void copy_settings_file(const std::filesystem::path& master, ombi::platform::open_folder& folder,
                        const std::filesystem::path& user);
void merge_settings(const std::filesystem::path& master, const ombi::platform::open_folder& folder,
                    const std::filesystem::path& user);

} // namespace ombi::util::installation_utils
