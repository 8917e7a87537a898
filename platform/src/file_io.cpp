#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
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

} // namespace

int read_private_file(const std::filesystem::path& file, std::string& content) {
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
