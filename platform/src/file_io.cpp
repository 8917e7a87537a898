#include <ombi/platform/file_io.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/kit/logger_mgr.h>

namespace ombi::platform {

namespace {

int write_all(int fd, const std::string& content) {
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
    return ::fsync(fd) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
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

int write_temp(const std::filesystem::path& temp, const std::string& content, unsigned mode,
               mode_rule rule = mode_rule::exact) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
    if (fd < 0)
        return errno;
    if (rule == mode_rule::exact)
        (void)::fchmod(fd, static_cast<mode_t>(mode)); // the umask may have taken bits away
    int err = write_all(fd, content);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(temp.c_str());
    return err;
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

std::size_t remove_stale_temporaries(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path();
    const int dir_fd =
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0)
        return 0;
    DIR* listing = ::fdopendir(dir_fd);
    if (!listing) {
        ::close(dir_fd);
        return 0;
    }
    const std::string prefix = file.filename().string() + ".tmp.";
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const long pid = temporary_writer(name.substr(prefix.size()));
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
        *status = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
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

int write_file_atomically(const std::filesystem::path& file, const std::string& content,
                          unsigned mode, mode_rule rule) {
    const auto temp = temp_name(file);
    if (int err = write_temp(temp, content, mode, rule))
        return err;
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    sync_folder(file);
    return 0;
}

int create_file_exclusively(const std::filesystem::path& file, const std::string& content,
                            unsigned mode) {
    const auto temp = temp_name(file);
    if (int err = write_temp(temp, content, mode))
        return err;
    int err = ::link(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (err == 0)
        sync_folder(file);
    return err;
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

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::filesystem::path numbered(const std::filesystem::path& newest, std::size_t number) {
    std::filesystem::path out = newest;
    out += "." + std::to_string(number);
    return out;
}

} // namespace

bool move_aside_damaged(const std::filesystem::path& file, const std::string& suffix) {
    if (!entry_exists(file))
        return true;
    std::filesystem::path newest = file;
    newest += suffix;
    // Oldest first, so that no rename lands on a copy that is still to be shifted.
    const std::filesystem::path oldest = numbered(newest, max_damaged_copies - 1);
    if (entry_exists(oldest)) {
        if (::unlink(oldest.c_str()) == 0)
            log_line(kit::LOG_LEVEL_WARNING, "Dropped the oldest damaged copy %s", oldest.c_str());
        else
            log_line(kit::LOG_LEVEL_ERROR, "Cannot drop the oldest damaged copy %s: %s",
                     oldest.c_str(), std::strerror(errno));
    }
    for (std::size_t n = max_damaged_copies - 1; n > 0; --n) {
        const std::filesystem::path from = n == 1 ? newest : numbered(newest, n - 1);
        const std::filesystem::path to = numbered(newest, n);
        if (!entry_exists(from))
            continue;
        if (entry_exists(to)) { // an earlier shift failed: keep both rather than write over one
            log_line(kit::LOG_LEVEL_ERROR, "Cannot move the earlier damaged copy %s: %s is there",
                     from.c_str(), to.c_str());
            continue;
        }
        if (::rename(from.c_str(), to.c_str()) == 0)
            log_line(kit::LOG_LEVEL_INFO, "Moved the earlier damaged copy %s to %s", from.c_str(),
                     to.c_str());
        else
            log_line(kit::LOG_LEVEL_ERROR, "Cannot move the earlier damaged copy %s to %s: %s",
                     from.c_str(), to.c_str(), std::strerror(errno));
    }
    // A copy that could not be shifted is not written over: the new one would take its place.
    if (entry_exists(newest)) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot move the damaged %s aside: %s is still there",
                 file.c_str(), newest.c_str());
        return false;
    }
    if (::rename(file.c_str(), newest.c_str()) != 0) {
        log_line(kit::LOG_LEVEL_ERROR, "Cannot move the damaged %s aside to %s: %s", file.c_str(),
                 newest.c_str(), std::strerror(errno));
        return false;
    }
    log_line(kit::LOG_LEVEL_WARNING, "Moved the damaged %s aside to %s", file.c_str(),
             newest.c_str());
    return true;
}

} // namespace ombi::platform
