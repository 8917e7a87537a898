#include <ombi/platform/kit/logger_outputs.h>

#include <ombi/platform/file_io.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombi::platform::kit {

namespace {

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

file_logger::file_logger(std::uint32_t level, std::filesystem::path path)
    : logger(level), path_(std::move(path)) {}

file_logger::~file_logger() {
    close_();
}

void file_logger::close_() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool file_logger::open_() {
    const std::filesystem::path folder = path_.parent_path();
    const std::string name = path_.filename().string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return false;
    struct stat dir_stat {};
    const bool folder_ok = ::fstat(dir_fd, &dir_stat) == 0 && S_ISDIR(dir_stat.st_mode) &&
                           dir_stat.st_uid == ::geteuid();
    if (!folder_ok) {
        ::close(dir_fd);
        errno = EPERM;
        return false;
    }
    // A plain file of the user with this one name: no link, FIFO or second name of another
    // file is written through, and a file left open to others is closed to them.
    const int open_errno = open_private_file_for_append_at(dir_fd, name, fd_);
    ::close(dir_fd);
    if (open_errno != 0) {
        errno = open_errno;
        return false;
    }
    return true;
}

void file_logger::write(const log_entry&, const std::string& header, const std::string& message) {
    // The file may have been removed since the last line: start a new one then.
    struct stat st {};
    if (fd_ >= 0 && ::lstat(path_.c_str(), &st) != 0)
        close_();
    if (fd_ < 0 && !open_()) {
        if (!refused_reported_) {
            refused_reported_ = true;
            const std::string note = "log file " + path_.string() +
                                     " cannot be opened: " + std::strerror(errno) +
                                     "; its lines are dropped\n";
            std::fwrite(note.data(), 1, note.size(), stderr);
        }
        return;
    }
    refused_reported_ = false;
    std::string text = header;
    text += message;
    write_all(fd_, text);
}

void file_logger::flush() {
    if (fd_ >= 0)
        ::fdatasync(fd_);
}

} // namespace ombi::platform::kit
