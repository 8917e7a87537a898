#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/kit/logger_mgr.h>

namespace ombi::platform {

namespace {

std::atomic<bool> faults_set{false};

std::mutex& faults_mutex() {
    static std::mutex m;
    return m;
}

file_write_faults& faults() {
    static file_write_faults f;
    return f;
}

// The error a test asked for at this step of writing `file`, or 0.
int injected_fault(const std::filesystem::path& file, int file_write_faults::*step) {
    if (!faults_set.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(faults_mutex());
    const file_write_faults& f = faults();
    const std::string name = file.string();
    const std::string& suffix = f.file_suffix;
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    return f.*step;
}

int write_bytes(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Syncs the temporary of `file`.
int sync_temp(int fd, const std::filesystem::path& file) {
    if (const int err = injected_fault(file, &file_write_faults::sync_error))
        return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

void sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// A temporary name that no other process uses at the same time.
std::filesystem::path temp_name(const std::filesystem::path& file) {
    std::filesystem::path temp = file;
    static std::atomic<unsigned> counter{0};
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    return temp;
}

// The pid of "<pid>.<n>" (both plain decimal numbers), or -1.
long temporary_writer(std::string_view rest) {
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size() || dot > 10 ||
        rest.size() - dot - 1 > 10)
        return -1;
    long pid = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (i == dot)
            continue;
        if (c < '0' || c > '9')
            return -1;
        if (i < dot)
            pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid <= INT_MAX ? pid : -1;
}

// A process of this user that could still be writing.
bool writer_alive(long pid) {
    if (pid == static_cast<long>(::getpid()))
        return true;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &st) != 0)
        return errno != ENOENT; // unsure: keep the file
    return st.st_uid == ::geteuid();
}

} // namespace

namespace {

// Removes the stale temporaries of the file `name` from the folder open at `dir_fd` (the
// descriptor is taken and closed).
std::size_t remove_stale_temporaries_fd(int dir_fd, const std::string& name) {
    DIR* listing = ::fdopendir(dir_fd);
    if (!listing) {
        ::close(dir_fd);
        return 0;
    }
    const std::string prefix = name + ".tmp.";
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name.size() <= prefix.size() || entry_name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const long pid = temporary_writer(entry_name.substr(prefix.size()));
        if (pid < 0 || writer_alive(pid))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing); // closes dir_fd as well
    return removed;
}

} // namespace

int read_private_file(const std::filesystem::path& file, std::string& content, std::size_t max_size,
                      file_owner owner, file_status* status) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come, before
    // the check below could refuse it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? EPERM : errno;
    struct stat st {};
    const bool opened = ::fstat(fd, &st) == 0;
    if (opened && status)
        *status = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                   static_cast<unsigned long>(st.st_nlink), S_ISREG(st.st_mode), true};
    if (!opened || !S_ISREG(st.st_mode) ||
        (owner == file_owner::effective_user && st.st_uid != ::geteuid())) {
        ::close(fd);
        return EPERM;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
        ::close(fd);
        return EFBIG;
    }
    // O_NONBLOCK is left set: it changes nothing for the regular file that alone gets here,
    // and clearing it cost two system calls for every file read.
    content.clear();
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<std::size_t>(n) > max_size) { // it grew meanwhile
            ::close(fd);
            content.clear();
            return EFBIG;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

int open_private_file_for_append_at(int folder_fd, const std::string& name, int& fd,
                                    unsigned mode) {
    fd = -1;
    if (name.empty() || name.find('/') != std::string::npos)
        return EINVAL;
    // O_NONBLOCK: the open of a FIFO without a reader fails at once instead of waiting.
    const int opened =
        ::openat(folder_fd, name.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 static_cast<mode_t>(mode));
    if (opened < 0)
        return errno == ELOOP || errno == ENXIO ? EPERM : errno;
    struct stat st {};
    // A second name is a hard link: the file is someone else's as much as ours, and what is
    // appended would land in it as through a symbolic link.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
        ::close(opened);
        return EPERM;
    }
    // A file left open to others (made by an earlier version, or planted so) is closed to
    // them before the first byte goes in; what it already holds stays.
    if ((st.st_mode & 077) != 0 && ::fchmod(opened, st.st_mode & 0700) != 0) {
        const int err = errno;
        ::close(opened);
        return err;
    }
    fd = opened;
    return 0;
}

namespace {

// The folder's name without trailing separators, which would make the kernel follow a link
// in the last place.
std::string folder_name_of(const std::filesystem::path& folder) {
    std::string path = folder.empty() ? std::string(".") : folder.string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string program_folder_refusal(const std::filesystem::path& folder, int error) {
    const std::string path = folder_name_of(folder);
    switch (error) {
    case ELOOP: return "the folder " + path + " is a symbolic link, which is not followed";
    case ENOTDIR: return path + " is not a folder";
    case EPERM: return "the folder " + path + " belongs to another user";
    default: return "cannot open the folder " + path + ": " + std::strerror(error);
    }
}

namespace {

// At most this many temporaries are open at once, whatever the batch's size.
constexpr std::size_t max_open_temporaries = 128;

} // namespace

void set_file_write_faults(const file_write_faults& f) {
    std::lock_guard<std::mutex> lock(faults_mutex());
    faults() = f;
    faults_set.store(f.sync_error != 0 || f.rename_error != 0, std::memory_order_release);
}

void clear_file_write_faults() {
    set_file_write_faults(file_write_faults{});
}

namespace {

constexpr const char* log_channel = "files";

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void log_line(std::uint32_t level, const char* format, ...) {
    if (!kit::global_logger_mgr::might_log(level))
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    kit::global_logger_mgr::instance()->log(log_channel, level, __FILE__, "move_aside_damaged",
                                            __LINE__, "", std::string(buffer) + "\n");
}

// The entries are named relative to `dir` (AT_FDCWD for a path); `shown` is prefixed to the
// names in log lines (the folder of a descriptor, with its separator).
struct damaged_place {
    int dir = AT_FDCWD;
    std::string shown;
};

bool entry_exists(const damaged_place& at, const std::string& name) {
    struct stat st {};
    return ::fstatat(at.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string numbered(const std::string& newest, std::size_t number) {
    return newest + "." + std::to_string(number);
}

bool move_aside_damaged_at(const damaged_place& at, const std::string& file,
                           const std::string& suffix) {
    if (!entry_exists(at, file))
        return true;
    const std::string newest = file + suffix;
    const auto shown = [&](const std::string& name) { return at.shown + name; };
    // Oldest first, so that no rename lands on a copy that is still to be shifted.
    const std::string oldest = numbered(newest, max_damaged_copies - 1);
    if (entry_exists(at, oldest)) {
        if (::unlinkat(at.dir, oldest.c_str(), 0) == 0)
            log_line(kit::LOG_LEVEL_WARNING, "Dropped the oldest damaged copy %s",
                     shown(oldest).c_str());
        else
            log_line(kit::LOG_LEVEL_ERROR, "Cannot drop the oldest damaged copy %s: %s",
                     shown(oldest).c_str(), std::strerror(errno));
    }
    for (std::size_t n = max_damaged_copies - 1; n > 0; --n) {
        const std::string from = n == 1 ? newest : numbered(newest, n - 1);
        const std::string to = numbered(newest, n);
        if (!entry_exists(at, from))
            continue;
        if (entry_exists(at, to)) { // an earlier shift failed: keep both rather than write over one
            log_line(kit::LOG_LEVEL_ERROR, "Cannot move the earlier damaged copy %s: %s is there",
                     shown(from).c_str(), shown(to).c_str());
            continue;
        }
        if (::renameat(at.dir, from.c_str(), at.dir, to.c_str()) == 0)
            log_line(kit::LOG_LEVEL_INFO, "Moved the earlier damaged copy %s to %s",
                     shown(from).c_str(), shown(to).c_str());
        else
            log_line(kit::LOG_LEVEL_ERROR, "Cannot move the earlier damaged copy %s to %s: %s",
                     shown(from).c_str(), shown(to).c_str(), std::strerror(errno));
    }
    // A copy that could not be shifted is not written over: the new one would take its place.
    if (entry_exists(at, newest)) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot move the damaged %s aside: %s is still there",
                 shown(file).c_str(), shown(newest).c_str());
        return false;
    }
    if (::renameat(at.dir, file.c_str(), at.dir, newest.c_str()) != 0) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot move the damaged %s aside to %s: %s",
                 shown(file).c_str(), shown(newest).c_str(), std::strerror(errno));
        return false;
    }
    log_line(kit::LOG_LEVEL_WARNING, "Moved the damaged %s aside to %s", shown(file).c_str(),
             shown(newest).c_str());
    return true;
}

} // namespace

namespace {

bool move_aside_damaged_once_at(const damaged_place& at, const std::string& name,
                                const std::string& suffix) {
    const std::string kept = name + suffix;
    const auto shown = [&](const std::string& entry) { return at.shown + entry; };
    // Copies numbered by a run that kept several go: one copy is kept from now on.
    for (std::size_t n = 1; n < max_damaged_copies; ++n) {
        const std::string older = numbered(kept, n);
        if (!entry_exists(at, older))
            continue;
        if (::unlinkat(at.dir, older.c_str(), 0) == 0)
            log_line(kit::LOG_LEVEL_WARNING, "Dropped the older damaged copy %s",
                     shown(older).c_str());
        else
            log_line(kit::LOG_LEVEL_ERROR, "Cannot drop the older damaged copy %s: %s",
                     shown(older).c_str(), std::strerror(errno));
    }
    if (!entry_exists(at, name))
        return true;
    if (!entry_exists(at, kept))
        return move_aside_damaged_at(at, name, suffix);
    if (::unlinkat(at.dir, name.c_str(), 0) != 0) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot remove the damaged %s: %s", shown(name).c_str(),
                 std::strerror(errno));
        return false;
    }
    log_line(kit::LOG_LEVEL_WARNING, "Removed the damaged %s: the earlier copy %s is kept",
             shown(name).c_str(), shown(kept).c_str());
    return true;
}

} // namespace

} // namespace ombi::platform

// ---- Files in a folder held open --------------------------------------------------------------

namespace ombi::platform {

namespace {

// A name that stays in its folder: one path element, not "." or "..".
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int folder_fd(const open_folder& folder) {
    return folder.is_open() ? folder.fd() : AT_FDCWD;
}

// The label of a file in an open folder for the write faults of tests.
std::filesystem::path shown_name(const std::string& name, const std::string& shown) {
    return shown.empty() ? std::filesystem::path(name) : std::filesystem::path(shown);
}

// Creates the temporary `temp` in `dir` with `content`, left open in `fd`.
int open_temp_in(int dir, const std::string& temp, const std::string& content, unsigned mode,
                 int& fd) {
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
    if (fd < 0)
        return errno;
    (void)::fchmod(fd, static_cast<mode_t>(mode)); // the umask may have taken bits away
    if (const int err = write_bytes(fd, content)) {
        ::close(fd);
        fd = -1;
        ::unlinkat(dir, temp.c_str(), 0);
        return err;
    }
    return 0;
}

int finish_temp_in(int dir, const std::string& temp, const std::filesystem::path& shown, int fd) {
    int err = sync_temp(fd, shown);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlinkat(dir, temp.c_str(), 0);
    return err;
}

int rename_temp_in(int dir, const std::string& temp, const std::string& name,
                   const std::filesystem::path& shown) {
    if (const int err = injected_fault(shown, &file_write_faults::rename_error))
        return err;
    return ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
}

void sync_folder_fd(int dir) {
    if (dir == AT_FDCWD)
        sync_dir(".");
    else
        (void)::fsync(dir);
}

} // namespace

open_folder::~open_folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

open_folder& open_folder::operator=(open_folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int open_private_folder(const open_folder& parent, const std::string& name, bool create,
                        open_folder& out, folder_mode mode) {
    out = open_folder();
    if (!parent.is_open() || !plain_file_name(name))
        return EINVAL;
    const std::string& path = name;
    const int dir = parent.fd();
    // O_NONBLOCK: a FIFO at the name is refused at once rather than waited on.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::openat(dir, path.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(dir, path.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        fd = ::openat(dir, path.c_str(), flags);
    }
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) &&
            ::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return err;
    }
    open_folder opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (st.st_uid != ::geteuid())
        return EPERM;
    if (mode == folder_mode::narrow && (st.st_mode & 077) != 0) {
        if (st.st_mode & S_ISVTX)
            return EPERM; // a shared folder (as /tmp is to root): never the program's own
        if (::fchmod(fd, 0700) != 0)
            return errno;
    }
    out = std::move(opened);
    return 0;
}

namespace {

std::atomic<bool> walk_without_openat2{false};

// The kernel said once that it has no openat2: it is not asked again.
std::atomic<bool> openat2_missing{false};

constexpr int walk_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Opens the folder `name` (one plain name) of the folder open at `dir` without following a link
// at it: openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH, or openat with O_NOFOLLOW where the
// kernel lacks openat2. The descriptor, or -1 with errno set.
int open_one_below(int dir, const std::string& name) {
    if (!walk_without_openat2.load(std::memory_order_relaxed) &&
        !openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(walk_flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno == EAGAIN || errno == EINTR) // a rename somewhere meanwhile: try again
                continue;
            if (errno != ENOSYS)
                return -1;
            openat2_missing.store(true, std::memory_order_relaxed);
            break;
        }
        if (!openat2_missing.load(std::memory_order_relaxed))
            return -1;
    }
    return ::openat(dir, name.c_str(), walk_flags);
}

// Splits `below` into its names; false when it is empty, absolute, or has an empty, "." or ".."
// part.
bool plain_names_of(const std::filesystem::path& below, std::vector<std::string>& names) {
    const std::string text = below.string();
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos)
        return false;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('/', begin), text.size());
        std::string name = text.substr(begin, end - begin);
        if (name.empty() || name == "." || name == "..")
            return false;
        names.push_back(std::move(name));
        begin = end + 1;
    }
    return true;
}

// Why the open of `name` in `dir` failed with `err`: ELOOP for a link, ENOTDIR for anything else
// that is no folder.
int refusal_of(int dir, const std::string& name, int err) {
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR || err == EXDEV) &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? err : ENOTDIR;
    return err;
}

} // namespace

void set_walk_without_openat2(bool without) {
    walk_without_openat2.store(without, std::memory_order_relaxed);
}

void make_root_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& name : folder.lexically_normal()) {
        made /= name;
        if (name.empty() || name == "/" || name == ".")
            continue;
        // A folder already there (EEXIST) is left as it is; any other failure shows when the
        // folder is opened.
        (void)::mkdir(made.c_str(), 0700);
    }
}

int open_root_folder(const std::filesystem::path& root, bool create, open_folder& out) {
    out = open_folder();
    if (root.empty())
        return EINVAL;
    // The user's temporary folder is the program's own below the shared one: it is the folder
    // opened and held the first time, not whatever its name leads to now.
    if (const int held = open_held_user_temp(root, out); held >= 0)
        return held;
    if (create)
        make_root_folders(root); // a failure shows in the open below
    // Links at the root and above it are the user's own choice: followed.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    out = open_folder(fd);
    return 0;
}

int open_folder_below(const open_folder& base, const std::filesystem::path& below, bool create,
                      open_folder& out, folder_mode mode) {
    out = open_folder();
    std::vector<std::string> names;
    if (!base.is_open() || !plain_names_of(below, names))
        return EINVAL;
    int dir = base.fd();
    open_folder held; // the folder walked so far (none: still at `base`)
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        int fd = open_one_below(dir, name);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
            fd = open_one_below(dir, name);
        }
        if (fd < 0)
            return refusal_of(dir, name, errno);
        open_folder next(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        if (st.st_uid != ::geteuid())
            return EPERM;
        if (i + 1 == names.size() && mode == folder_mode::narrow && (st.st_mode & 077) != 0) {
            if (st.st_mode & S_ISVTX)
                return EPERM; // a shared folder (as /tmp is to root): never the program's own
            if (::fchmod(fd, 0700) != 0)
                return errno;
        }
        held = std::move(next);
        dir = held.fd();
    }
    out = std::move(held);
    return 0;
}

int open_program_folder(const std::filesystem::path& root, const std::filesystem::path& below,
                        bool create, open_folder& out, folder_mode mode) {
    out = open_folder();
    open_folder base;
    if (const int err = open_root_folder(root, create, base))
        return err;
    return open_folder_below(base, below, create, out, mode);
}

int rename_file_in(const open_folder& folder, const std::string& from, const std::string& to) {
    if (!plain_file_name(from) || !plain_file_name(to))
        return EINVAL;
    const int dir = folder_fd(folder);
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

int create_file_exclusively_in(const open_folder& folder, const std::string& name,
                               const std::string& content, unsigned mode) {
    if (!plain_file_name(name))
        return EINVAL;
    const int dir = folder_fd(folder);
    const std::string temp = temp_name(name).string();
    int fd = -1;
    if (const int err = open_temp_in(dir, temp, content, mode, fd))
        return err;
    if (const int err = finish_temp_in(dir, temp, name, fd))
        return err;
    const int err = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (err == 0)
        sync_folder_fd(dir);
    return err;
}

std::size_t remove_stale_temporaries_in(const open_folder& folder, const std::string& name) {
    if (!plain_file_name(name))
        return 0;
    // The listing reads through a descriptor of its own, so that `folder` stays open.
    const int fd = ::openat(folder_fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return remove_stale_temporaries_fd(fd, name);
}

int read_private_file_in(const open_folder& folder, const std::string& name, std::string& content,
                         std::size_t max_size, file_owner owner, file_status* status) {
    content.clear();
    if (!plain_file_name(name))
        return EINVAL;
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
    const int fd = ::openat(folder_fd(folder), name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? EPERM : errno;
    struct stat st {};
    int err = 0;
    const bool opened = ::fstat(fd, &st) == 0;
    if (opened && status)
        *status = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                   static_cast<unsigned long>(st.st_nlink), S_ISREG(st.st_mode), true};
    if (!opened || !S_ISREG(st.st_mode) ||
        (owner == file_owner::effective_user && (st.st_uid != ::geteuid() || st.st_nlink != 1)))
        err = EPERM;
    else if (static_cast<std::uintmax_t>(st.st_size) > max_size)
        err = EFBIG;
    char buffer[8192];
    while (err == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else if (content.size() + static_cast<std::size_t>(n) > max_size) // it grew meanwhile
            err = EFBIG;
        else
            content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err != 0)
        content.clear();
    return err;
}

int write_file_atomically_in(const open_folder& folder, const std::string& name,
                             const std::string& content, unsigned mode, const std::string& shown) {
    if (!plain_file_name(name))
        return EINVAL;
    const int dir = folder_fd(folder);
    const std::filesystem::path label = shown_name(name, shown);
    const std::string temp = temp_name(name).string();
    int fd = -1;
    if (const int err = open_temp_in(dir, temp, content, mode, fd))
        return err;
    if (const int err = finish_temp_in(dir, temp, label, fd))
        return err;
    if (const int err = rename_temp_in(dir, temp, name, label)) {
        ::unlinkat(dir, temp.c_str(), 0);
        return err;
    }
    sync_folder_fd(dir);
    return 0;
}

std::size_t write_files_atomically_in(const open_folder& folder,
                                      std::vector<atomic_file_write>& files) {
    const int dir = folder_fd(folder);
    std::size_t failed = 0;
    // As write_files_atomically: every temporary is written and sent to the disk before the
    // first sync, so that the first journal commit carries the others along; at most
    // max_open_temporaries are open at once.
    for (std::size_t begin = 0; begin < files.size(); begin += max_open_temporaries) {
        const std::size_t end = std::min(files.size(), begin + max_open_temporaries);
        std::vector<std::pair<std::string, int>> temps(end - begin, {std::string(), -1});
        for (std::size_t i = begin; i < end; ++i) {
            auto& f = files[i];
            auto& [temp, fd] = temps[i - begin];
            const std::string name = f.file.string();
            if (!plain_file_name(name)) {
                f.error = EINVAL;
                continue;
            }
            temp = temp_name(name).string();
            f.error = open_temp_in(dir, temp, f.content, f.mode, fd);
            if (f.error == 0)
                (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        for (std::size_t i = begin; i < end; ++i)
            if (files[i].error == 0)
                (void)::sync_file_range(temps[i - begin].second, 0, 0,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER);
        for (std::size_t i = begin; i < end; ++i)
            if (files[i].error == 0)
                files[i].error = finish_temp_in(dir, temps[i - begin].first, files[i].file,
                                                temps[i - begin].second);
        for (std::size_t i = begin; i < end; ++i) {
            auto& f = files[i];
            const std::string& temp = temps[i - begin].first;
            if (f.error == 0 && (f.error = rename_temp_in(dir, temp, f.file.string(), f.file)) != 0)
                ::unlinkat(dir, temp.c_str(), 0);
            if (f.error != 0)
                ++failed;
        }
        sync_folder_fd(dir);
    }
    return failed;
}

int remove_file_in(const open_folder& folder, const std::string& name) {
    if (!plain_file_name(name))
        return EINVAL;
    if (::unlinkat(folder_fd(folder), name.c_str(), 0) == 0)
        return 0;
    return errno == EPERM ? EISDIR : errno; // Linux answers EISDIR for a folder, others EPERM
}

std::vector<folder_entry> list_private_folder(const open_folder& folder) {
    std::vector<folder_entry> out;
    // The listing reads through a descriptor of its own, so that `folder` stays open.
    const int fd = ::openat(folder_fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        folder_entry e;
        e.name = name;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.is_folder = S_ISDIR(st.st_mode);
            e.is_file = S_ISREG(st.st_mode) && st.st_nlink == 1;
            e.size = e.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
            e.is_users = st.st_uid == ::geteuid();
        }
        out.push_back(std::move(e));
    }
    ::closedir(listing); // closes fd as well
    return out;
}

namespace {

// The folder-relative forms of the two: `name` a plain name in `folder`, `shown_folder` for the
// log lines.
bool move_damaged_in(bool (*move)(const damaged_place&, const std::string&, const std::string&),
                     const open_folder& folder, const std::string& name, const std::string& suffix,
                     const std::filesystem::path& shown_folder) {
    if (!plain_file_name(name)) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot move the damaged %s aside: not a plain file name",
                 name.c_str());
        return false;
    }
    damaged_place at{folder_fd(folder),
                     shown_folder.empty() ? std::string() : (shown_folder / "").string()};
    return move(at, name, suffix);
}

} // namespace

bool move_aside_damaged_in(const open_folder& folder, const std::string& name,
                           const std::string& suffix, const std::filesystem::path& shown_folder) {
    return move_damaged_in(move_aside_damaged_at, folder, name, suffix, shown_folder);
}

bool move_aside_damaged_once_in(const open_folder& folder, const std::string& name,
                                const std::string& suffix,
                                const std::filesystem::path& shown_folder) {
    return move_damaged_in(move_aside_damaged_once_at, folder, name, suffix, shown_folder);
}

namespace {

// Empties the folder open at `dir` (its descriptor is taken and closed), `depth` levels below
// the top one: entries are removed with unlinkat, folders opened without following a link
// before they are entered, so that a link anywhere inside is removed and never followed.
int empty_folder_fd(int dir, std::size_t depth) {
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        const int err = errno;
        ::close(dir);
        return err;
    }
    int first_error = 0;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name); // entered once the listing is done
        else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT && first_error == 0)
            first_error = errno;
    }
    for (const std::string& name : folders) {
        int err = 0;
        if (depth >= max_removed_depth) {
            err = ELOOP;
        } else {
            const int sub = ::openat(dir, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (sub < 0)
                err = errno;
            else
                err = empty_folder_fd(sub, depth + 1);
            if (err == 0 && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
                err = errno;
        }
        if (err != 0 && err != ENOENT && first_error == 0)
            first_error = err;
    }
    ::closedir(listing); // closes dir as well
    return first_error;
}

} // namespace

int remove_folder_tree_in(const open_folder& folder, const std::string& name) {
    if (!plain_file_name(name))
        return EINVAL;
    const int dir = folder_fd(folder);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) // a link or a file in the folder's place goes itself
        return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    const int sub =
        ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (sub < 0)
        return errno;
    if (const int err = empty_folder_fd(sub, 1))
        return err;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace ombi::platform
