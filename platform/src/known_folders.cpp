#include <ombi/platform/known_folders.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/platform/held_folders.h>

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

namespace {

// The program-data folder as a root of its own: only when the user names it. The default is a
// folder of the program's below the user's data folder, walked to from there as "OmbiQuen" is
// (no link followed, the user's own, made 0700). Empty when none is named.
fs::path named_program_data_dir() {
    const char* dir = env_path("OMBI_PROGRAM_DATA_DIR");
    return dir ? fs::path(dir) : fs::path();
}

} // namespace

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

// The rules of a private folder for what was looked at (`st`, of `dir`): a folder of the
// effective user's without group or other access. Throws folder_error.
void check_private_status(const struct stat& st, const fs::path& dir) {
    if (S_ISLNK(st.st_mode))
        throw folder_error("folder " + dir.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        throw folder_error(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw folder_error("folder " + dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        throw folder_error("folder " + dir.string() + " is open to other users");
}

// Checks the temporary folder open at `fd` (named `dir` in messages). The facts are those of the
// folder that was opened, not of whatever is at its name by now.
void check_private_temp(int fd, const fs::path& dir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw folder_error("cannot inspect folder " + dir.string() + ": " + error_text(errno));
    check_private_status(st, dir);
}

// Opens the folder `name` in the folder open at `parent` (`dir` in messages) without following a
// link at `name`, making it (0700) first when `create` and missing, and checks what was opened.
open_folder open_temp_at(int parent, const std::string& name, const fs::path& dir, bool create) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            throw folder_error("cannot create folder " + dir.string() + ": " + error_text(errno));
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ELOOP ||
            (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            throw folder_error("folder " + dir.string() + " is a symbolic link");
        if (err == ENOTDIR)
            throw folder_error(dir.string() + " is not a folder");
        throw folder_error("cannot open folder " + dir.string() + ": " + error_text(err));
    }
    open_folder opened(fd);
    check_private_temp(opened.fd(), dir);
    return opened;
}

// A root the user or the system names for the temporary or runtime folder: its parents are the
// user's own choice (followed, made when `create`), the root itself is not followed as a link.
open_folder open_named_root(const fs::path& dir, bool create) {
    const fs::path normal = dir.lexically_normal();
    fs::path parent = normal.parent_path();
    std::string name = normal.filename().string();
    if (name.empty()) { // "/" or a name ending in "/"
        parent = normal.parent_path().parent_path();
        name = normal.parent_path().filename().string();
    }
    if (name.empty())
        throw folder_error("folder " + dir.string() + " cannot be the temporary folder");
    if (create)
        make_root_folders(parent); // a failure shows in the open below
    const int base =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        throw folder_error("cannot inspect folder " + dir.string() + ": " + error_text(errno));
    open_folder held_base(base);
    return open_temp_at(held_base.fd(), name, dir, create);
}

// The temporary folder as it was opened: the name it was found at, what was opened there, and
// the note of a fallback.
struct held_temp {
    std::string key; // the environment it was found from
    fs::path path;
    open_folder folder;
    std::string note;
};

// What the temporary folder is found from: it is walked again when one of these changes.
std::string temp_key() {
    std::string key;
    for (const char* name :
         {"OMBI_TEMP_DIR", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = env_path(name);
        key += value ? value : "";
        key += '\0';
    }
    return key;
}

// Set while the temporary folder is being found: the roots it opens then are never it.
thread_local bool finding_temp = false;

std::shared_ptr<const held_temp> find_user_temp(std::string key) {
    struct finding {
        finding() { finding_temp = true; }
        ~finding() { finding_temp = false; }
    } guard;
    auto found = std::make_shared<held_temp>();
    found->key = std::move(key);
    if (const char* dir = env_path("OMBI_TEMP_DIR")) {
        found->folder = open_named_root(dir, true);
        found->path = dir;
        return found;
    }
    // The shared temporary folder itself is never used directly: anyone can plant files there.
    // It is the base the user or the system gives (a link there is followed); "ombi-<uid>" is
    // the program's own, opened below it without following a link and held from then on.
    const char* base = env_path("TMPDIR");
    const fs::path shared = base ? base : "/tmp";
    const std::string name = "ombi-" + std::to_string(::geteuid());
    try {
        const int fd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw folder_error("cannot open folder " + shared.string() + ": " + error_text(errno));
        open_folder held_shared(fd);
        found->folder = open_temp_at(held_shared.fd(), name, shared / name, true);
        found->path = shared / name;
        return found;
    } catch (const folder_error& e) {
        // Anyone may create our name in the shared folder before we do; that must not turn
        // logging and the local sockets off for good.
        found->note = e.what();
    }
    if (const char* runtime = env_path("XDG_RUNTIME_DIR")) {
        try {
            found->folder = open_named_root(runtime, false);
            found->path = runtime;
        } catch (const folder_error&) {
        }
    }
    if (!found->folder.is_open()) {
        const fs::path cache = cache_dir();
        open_folder opened;
        if (const int err = open_program_folder(cache, fs::path("ombiquen") / "tmp", true, opened))
            throw folder_error(program_folder_refusal(cache / "ombiquen" / "tmp", err));
        check_private_temp(opened.fd(), cache / "ombiquen" / "tmp");
        found->folder = std::move(opened);
        found->path = cache / "ombiquen" / "tmp";
    }
    found->note += "; using " + found->path.string() + " instead";
    return found;
}

std::mutex& temp_mutex() {
    static auto* mutex = new std::mutex; // never destroyed: used up to the process's end
    return *mutex;
}

std::shared_ptr<const held_temp>& temp_slot() {
    static auto* held = new std::shared_ptr<const held_temp>;
    return *held;
}

// The temporary folder held for the process: opened at the first use and kept; opened again only
// when the environment names another one or the one held was removed, never because its name
// now leads elsewhere.
std::shared_ptr<const held_temp> held_user_temp() {
    std::string key = temp_key();
    std::lock_guard<std::mutex> lock(temp_mutex());
    auto& slot = temp_slot();
    if (slot && slot->key == key && folder_still_named(slot->folder))
        return slot;
    slot = find_user_temp(std::move(key));
    return slot;
}

// Checks a root the system gives for the runtime folder by its name, needing no descriptor (the
// local sockets' users call it even when the process is short of them): a real folder (no
// symbolic link), the effective user's, without group or other access. Those who open it check
// what they opened. Throws folder_error.
void known_folders_check_runtime(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        throw folder_error("cannot inspect folder " + dir.string() + ": " + error_text(errno));
    check_private_status(st, dir);
}

} // namespace

fs::path user_temp_dir(std::string& fallback_note) {
    const auto held = held_user_temp();
    fallback_note = held->note;
    return held->path;
}

fs::path user_temp_dir() {
    std::string note;
    fs::path dir = user_temp_dir(note);
    if (!note.empty() && kit::global_logger_mgr::might_log(kit::LOG_LEVEL_WARNING))
        kit::global_logger_mgr::instance()->log("platform", kit::LOG_LEVEL_WARNING, __FILE__,
                                                __func__, __LINE__, "", note + "\n");
    return dir;
}

namespace {

std::string normal_text(const fs::path& folder) {
    std::string name = folder.lexically_normal().string();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

// The name the temporary folder has (the one held, or else the one it will be found at first),
// without making it.
fs::path temp_root_name() {
    {
        const std::string key = temp_key();
        std::lock_guard<std::mutex> lock(temp_mutex());
        const auto& slot = temp_slot();
        if (slot && slot->key == key)
            return slot->path;
    }
    if (const char* dir = env_path("OMBI_TEMP_DIR"))
        return dir;
    const char* base = env_path("TMPDIR");
    return fs::path(base ? base : "/tmp") / ("ombi-" + std::to_string(::geteuid()));
}

// The temporary folder held, when `folder` is its name; null for any other folder (only a name
// the temporary folder may have is looked up: any other leaves it unmade), and null with `err`
// EACCES when there is no temporary folder that passes the checks.
std::shared_ptr<const held_temp> held_temp_named(const fs::path& folder, int& err) {
    err = 0;
    const std::string name = normal_text(folder);
    if (finding_temp || name.empty() || normal_text(temp_root_name()) != name)
        return nullptr;
    std::shared_ptr<const held_temp> held;
    try {
        held = held_user_temp();
    } catch (const folder_error&) {
        err = EACCES;
        return nullptr;
    }
    return normal_text(held->path) == name ? held : nullptr;
}

} // namespace

fs::path reach_in_held_temp(const fs::path& file, std::shared_ptr<const void>& keep) {
    keep.reset();
    int err = 0;
    const auto held = held_temp_named(file.parent_path(), err);
    if (!held)
        return file;
    keep = held;
    return fs::path("/proc/self/fd") / std::to_string(held->folder.fd()) / file.filename();
}

int open_held_user_temp(const fs::path& folder, open_folder& out) {
    out = open_folder();
    int err = 0;
    const auto held = held_temp_named(folder, err);
    if (!held)
        return err ? err : -1;
    return copy_of_folder(held->folder, out);
}

namespace {

// Says once per folder why the runtime folder the system names is not used: every lock, event
// and socket asks for the runtime folder, and one line is enough to tell the user.
void note_refused_runtime(const std::string& dir, const std::string& why) {
    static auto* mutex = new std::mutex; // never destroyed: used up to the process's end
    static auto* noted = new std::set<std::string>;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        if (noted->size() >= 16 || !noted->insert(dir).second)
            return;
    }
    if (kit::global_logger_mgr::might_log(kit::LOG_LEVEL_WARNING))
        kit::global_logger_mgr::instance()->log(
            "platform", kit::LOG_LEVEL_WARNING, __FILE__, __func__, __LINE__, "",
            "Not using the runtime folder XDG_RUNTIME_DIR names: " + why +
                "; the sockets, locks and events are kept in the temporary folder instead\n");
}

} // namespace

fs::path runtime_dir() {
    // A runtime folder the checks refuse is as good as none: the private temporary folder stands
    // in, as it does when the variable is unset. Refusing to go on instead would leave the start
    // without its instance lock, its window's socket and the API's, and a second start would not
    // find the first.
    if (const char* dir = env_path("XDG_RUNTIME_DIR")) {
        try {
            known_folders_check_runtime(dir);
            return dir;
        } catch (const folder_error& e) {
            note_refused_runtime(dir, e.what());
        }
    }
    return user_temp_dir();
}

fs::path running_executable() {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw folder_error("cannot read /proc/self/exe: " + ec.message());
    return real;
}

fs::path executable_path() {
    fs::path real = running_executable();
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
    for (fs::path (*base)() :
         {&local_app_data_dir, &config_dir, &cache_dir, &named_program_data_dir, &temp_root_name}) {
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
