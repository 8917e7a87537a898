#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ombi::platform::detail {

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

int write_temp(const std::filesystem::path& temp, const std::string& content, unsigned mode) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
    if (fd < 0)
        return errno;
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

int read_private_file(const std::filesystem::path& file, std::string& content,
                      std::size_t max_size) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come, before
    // the check below could refuse it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? EPERM : errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return EPERM;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
        ::close(fd);
        return EFBIG;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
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
                          unsigned mode) {
    const auto temp = temp_name(file);
    if (int err = write_temp(temp, content, mode))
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

} // namespace ombi::platform::detail
