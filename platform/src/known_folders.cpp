#include <ombi/platform/known_folders.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/kit/logger_mgr.h>

namespace ombi::platform {

namespace fs = std::filesystem;

namespace {

// Only absolute values count: a relative XDG variable must be ignored by the base-directory rules.
const char* env_path(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

std::string error_text(int error) {
    return std::strerror(error);
}

} // namespace

fs::path home_dir() {
    if (const char* home = env_path("HOME"))
        return home;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return result->pw_dir;
    throw folder_error("the home folder of the user cannot be found");
}

fs::path local_app_data_dir() {
    if (const char* dir = env_path("XDG_DATA_HOME"))
        return dir;
    return home_dir() / ".local" / "share";
}

// There is no machine-wide folder that a normal user may write to and that other users cannot
// tamper with, so "program data" defaults to a folder of the user's own data; an installation
// that really shares it sets OMBI_PROGRAM_DATA_DIR.
fs::path program_data_dir() {
    if (const char* dir = env_path("OMBI_PROGRAM_DATA_DIR"))
        return dir;
    return local_app_data_dir() / "ombi-programdata";
}

fs::path program_files_dir() {
    if (const char* dir = env_path("OMBI_PROGRAM_FILES_DIR"))
        return dir;
    return "/opt";
}

fs::path program_files_x86_dir() {
    if (const char* dir = env_path("OMBI_PROGRAM_FILES_X86_DIR"))
        return dir;
    return "/usr/local";
}

fs::path config_dir() {
    if (const char* dir = env_path("XDG_CONFIG_HOME"))
        return dir;
    return home_dir() / ".config";
}

fs::path cache_dir() {
    if (const char* dir = env_path("XDG_CACHE_HOME"))
        return dir;
    return home_dir() / ".cache";
}

namespace {

// Checks a root the user or the system gives for the temporary and runtime folders by its path:
// a real folder (no symbolic link), the effective user's, without group or other access; made
// (0700, parents as needed) when `create` and missing. Throws folder_error. The program's own
// folders below a root are never checked this way: they are walked from it (file_io.h).
void known_folders_check_root(const fs::path& dir, bool create) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            throw folder_error("cannot inspect folder " + dir.string() + ": " + error_text(errno));
        std::error_code ec;
        if (dir.has_parent_path())
            fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw folder_error("cannot create folder " + dir.string() + ": " + error_text(errno));
        if (::lstat(dir.c_str(), &st) != 0)
            throw folder_error("cannot inspect folder " + dir.string() + ": " + error_text(errno));
    }
    if (S_ISLNK(st.st_mode))
        throw folder_error("folder " + dir.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        throw folder_error(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw folder_error("folder " + dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        throw folder_error("folder " + dir.string() + " is open to other users");
}

} // namespace

fs::path user_temp_dir(std::string& fallback_note) {
    fallback_note.clear();
    if (const char* dir = env_path("OMBI_TEMP_DIR")) {
        known_folders_check_root(dir, true);
        return dir;
    }
    // The shared temporary folder itself is never used directly: anyone can plant files there.
    const char* base = env_path("TMPDIR");
    fs::path dir = fs::path(base ? base : "/tmp") / ("ombi-" + std::to_string(::geteuid()));
    try {
        known_folders_check_root(dir, true);
        return dir;
    } catch (const folder_error& e) {
        // Anyone may create our name in the shared folder before we do; that must not turn
        // logging and the local sockets off for good.
        fallback_note = e.what();
    }
    fs::path fallback;
    if (const char* runtime = env_path("XDG_RUNTIME_DIR")) {
        try {
            known_folders_check_root(runtime, false);
            fallback = runtime;
        } catch (const folder_error&) {
        }
    }
    if (fallback.empty()) {
        fallback = cache_dir() / "ombiquen" / "tmp";
        known_folders_check_root(fallback, true);
    }
    fallback_note += "; using " + fallback.string() + " instead";
    return fallback;
}

fs::path user_temp_dir() {
    std::string note;
    fs::path dir = user_temp_dir(note);
    if (!note.empty() && kit::global_logger_mgr::might_log(kit::LOG_LEVEL_WARNING))
        kit::global_logger_mgr::instance()->log("platform", kit::LOG_LEVEL_WARNING, __FILE__,
                                                __func__, __LINE__, "", note + "\n");
    return dir;
}

fs::path runtime_dir() {
    if (const char* dir = env_path("XDG_RUNTIME_DIR")) {
        known_folders_check_root(dir, false);
        return dir;
    }
    return user_temp_dir();
}

fs::path executable_path() {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw folder_error("cannot read /proc/self/exe: " + ec.message());
    if (const char* dir = env_path("OMBI_EXE_DIR"))
        return fs::path(dir) / real.filename();
    return real;
}

fs::path executable_dir() {
    if (const char* dir = env_path("OMBI_EXE_DIR"))
        return dir;
    return executable_path().parent_path();
}

fs::path known_folder_path(known_folder id) {
    switch (id) {
    case known_folder::local_app_data: return local_app_data_dir();
    case known_folder::program_data: return program_data_dir();
    case known_folder::program_files: return program_files_dir();
    case known_folder::program_files_x86: return program_files_x86_dir();
    case known_folder::user_temp: return user_temp_dir();
    case known_folder::runtime: return runtime_dir();
    case known_folder::config: return config_dir();
    case known_folder::executable: return executable_dir();
    }
    throw folder_error("unknown folder id");
}

bool split_at_known_root(const fs::path& folder, fs::path& root, fs::path& below) {
    root.clear();
    below.clear();
    std::string name = folder.lexically_normal().string();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const fs::path normal = name;
    if (name.empty() || normal.filename().empty() || normal.filename() == "." ||
        normal.filename() == "..")
        return false;
    std::size_t best = 0;
    for (fs::path (*base)() : {&local_app_data_dir, &config_dir, &cache_dir, &program_data_dir}) {
        fs::path candidate;
        try {
            candidate = base().lexically_normal();
        } catch (const std::exception&) {
            continue;
        }
        std::string text = candidate.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        if (text.empty() || text.size() <= best || text.size() >= name.size() ||
            name.compare(0, text.size(), text) != 0 || (name[text.size()] != '/' && text != "/"))
            continue;
        best = text.size();
        root = text;
    }
    if (best == 0) {
        root = normal.parent_path().empty() ? fs::path(".") : normal.parent_path();
        below = normal.filename();
        return true;
    }
    below = fs::path(name.substr(root.string() == "/" ? 1 : best + 1));
    return true;
}

} // namespace ombi::platform
