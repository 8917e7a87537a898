/*
 * Wraps process, machine, file and folder queries of the platform layer in free functions. The
 * folder lookups catch exceptions, log them and return an empty path; the string and
 * logging-config helpers build on those lookups. Nothing is cached here, so each call asks the
 * platform layer again.
 */
#include <ombi/util/platform.h>

#include <cerrno>
#include <sys/stat.h>
#include <tuple>

#include <ombi/platform/machine.h>
#include <ombi/platform/process.h>
#include <ombi/util/logging.h>

namespace ombi::util::platform {

namespace fs = std::filesystem;
namespace os = ombi::platform;

namespace {

// The result code reported for a folder that cannot be resolved (unspecified failure).
constexpr unsigned folder_failure_code = 0x80004005u;

} // namespace

std::FILE* fopen(const fs::path& path, const char* mode) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) {
        // errno is copied first, since building the path string or logging may overwrite it.
        const int err = errno;
        OMBI_LOG_INFO("util", "Could not open file \"%s\" with mode \"%s\", err=%d\n",
                      path.string().c_str(), mode, err);
    }
    return file;
}

fs::path get_known_folder_path(known_folder_id id) {
    try {
        return os::known_folder_path(id);
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "SHGetKnownFolderPath failed (hr=0x%x)\n", folder_failure_code);
        OMBI_LOG_DEBUG("util", "%s\n", e.what());
        return {};
    }
}

fs::path get_logging_config_path() {
    return get_known_folder_path(FOLDERID_ProgramData) / "Ombi" / "logging.json";
}

fs::path get_module_dir() {
    try {
        return os::executable_dir();
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "%s\n", e.what());
        return {};
    }
}

std::string get_module_dir_string() {
    return get_module_dir().string();
}

std::string get_machine_uuid() {
    // Cleared so that a stale errno is not blamed for an empty id; if the lookup sets none, EINVAL
    // is logged.
    errno = 0;
    const std::string id = os::machine::machine_id();
    if (id.empty()) {
        const long err = errno ? errno : EINVAL;
        OMBI_LOG_ERROR("util", "GetCurrentHwProfile failed with error %lx\n", err);
        return {};
    }
    // Groups the id as 8-4-4-4-rest in braces, so 32 digits end in a group of 12. An id under 20
    // characters makes substr throw std::out_of_range.
    return "{" + id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
           id.substr(16, 4) + "-" + id.substr(20) + "}";
}

std::vector<pid_t> find_processes_by_name(const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& p : os::process::list_processes())
        if (p.exe_name == name)
            out.push_back(p.pid);
    return out;
}

bool terminate_process(pid_t pid) {
    for (const auto& p : os::process::list_processes())
        if (p.pid == pid)
            return os::process::terminate(pid);
    return false;
}

pid_t get_parent_process_id(pid_t pid) {
    return os::process::parent_of(pid).value_or(0);
}

pid_t get_process_id() {
    return os::process::current_pid();
}

std::string get_os_version() {
    return os::machine::os_version_text();
}

bool is_windows_version_or_greater(int major, int minor, int service_pack_major) {
    const auto k = os::machine::kernel();
    // The comparison is lexicographic: kernel 6.1.0 satisfies 5.15.3, because the major number
    // decides before the minor is looked at.
    return std::tie(k.major, k.minor, k.patch) >= std::tie(major, minor, service_pack_major);
}

int chmod(const fs::path& path, int mode) {
    // The leading :: reaches the system call instead of this function. Failure comes back as the
    // errno value, not as -1.
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

} // namespace ombi::util::platform
