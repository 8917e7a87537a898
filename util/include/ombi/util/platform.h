#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <ombi/platform/known_folders.h>

// Small services of the operating system used across the program.

namespace ombi::util::platform {

using known_folder_id = ombi::platform::known_folder;

// The known folders the program uses.
inline constexpr known_folder_id FOLDERID_LocalAppData = known_folder_id::local_app_data;
inline constexpr known_folder_id FOLDERID_ProgramData = known_folder_id::program_data;
inline constexpr known_folder_id FOLDERID_ProgramFiles = known_folder_id::program_files;
inline constexpr known_folder_id FOLDERID_ProgramFilesX86 = known_folder_id::program_files_x86;

// Opens a file; null (and an info line) on failure.
std::FILE* fopen(const std::filesystem::path& path, const char* mode);

// The folder, or an empty path (and a warning) when it cannot be resolved.
std::filesystem::path get_known_folder_path(known_folder_id id);

// <program data>/Ombi/logging.json
std::filesystem::path get_logging_config_path();

// The folder of the running executable, without a trailing separator.
std::filesystem::path get_module_dir();
std::string get_module_dir_string();

// The machine's identifier as a braced GUID text ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
// empty (and an error line) when it cannot be read.
std::string get_machine_uuid();

// Ids of the processes whose executable file name equals `name` exactly.
std::vector<pid_t> find_processes_by_name(const std::string& name);
bool terminate_process(pid_t pid);
pid_t get_parent_process_id(pid_t pid); // 0 when not found
pid_t get_process_id();

// The operating system's version text ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64").
std::string get_os_version();
// Compares the running kernel's version (major, minor, patch) with the one given.
bool is_windows_version_or_greater(int major, int minor, int service_pack_major);

// 0 or the error number.
int chmod(const std::filesystem::path& path, int mode);

} // namespace ombi::util::platform
