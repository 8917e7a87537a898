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

file_logger::file_logger(std::uint32_t level, std::filesystem::path path, std::uint64_t max_bytes)
    : logger(level), path_(std::move(path)), max_bytes_(max_bytes) {}

std::filesystem::path file_logger::older_path() const {
    std::filesystem::path older = path_;
    older += ".1";
    return older;
}

file_logger::~file_logger() {
    close_();
}

void file_logger::close_() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int file_logger::open_folder_() const {
    const std::filesystem::path folder = path_.parent_path();
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return -1;
    struct stat dir_stat {};
    const bool folder_ok = ::fstat(dir_fd, &dir_stat) == 0 && S_ISDIR(dir_stat.st_mode) &&
                           dir_stat.st_uid == ::geteuid();
    if (!folder_ok) {
        ::close(dir_fd);
        errno = EPERM;
        return -1;
    }
    return dir_fd;
}

bool file_logger::open_() {
    const std::string name = path_.filename().string();
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);

    const int dir_fd = open_folder_();
    if (dir_fd < 0)
        return false;
    // A plain file of the user with this one name: no link, FIFO or second name of another
    // file is written through, and a file left open to others is closed to them.
    const int open_errno = open_private_file_for_append_at(dir_fd, name, fd_);
    ::close(dir_fd);
    if (open_errno != 0) {
        errno = open_errno;
        return false;
    }
    struct stat file_stat {};
    if (::fstat(fd_, &file_stat) != 0 || !S_ISREG(file_stat.st_mode)) {
        close_();
        errno = EPERM;
        return false;
    }
    size_ = static_cast<std::uint64_t>(file_stat.st_size);
    return true;
}

void file_logger::make_room_(std::size_t more) {
    if (size_ == 0 || size_ + more <= max_bytes_)
        return;
    close_();
    const std::string name = path_.filename().string();
    const std::string older = older_path().filename().string();
    const int dir_fd = open_folder_();
    // A rename moves a link at either name, never what it points at.
    const bool moved = dir_fd >= 0 && ::renameat(dir_fd, name.c_str(), dir_fd, older.c_str()) == 0;
    if (dir_fd >= 0)
        ::close(dir_fd);
    if (!open_())
        return;
    if (!moved && ::ftruncate(fd_, 0) == 0)
        size_ = 0; // the file could not be moved aside: it is begun again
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
    const std::string text = log_line_text(header, message);
    make_room_(text.size());
    if (fd_ < 0)
        return;
    // Counted whole even when the write fails partway: the limit errs on the safe side.
    (void)write_all(fd_, text);
    size_ += text.size();
}

void file_logger::flush() {
    if (fd_ >= 0)
        ::fdatasync(fd_);
}

} // namespace ombi::platform::kit
