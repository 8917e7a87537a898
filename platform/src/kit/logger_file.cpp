#include <ombi/platform/kit/logger_outputs.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/held_folders.h>

#include <cerrno>
#include <cstring>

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

file_logger::file_logger(std::uint32_t level, std::filesystem::path root,
                         std::filesystem::path file, std::uint64_t max_bytes)
    : logger(level), root_(std::move(root)), below_(file.parent_path()),
      name_(file.filename().string()), path_(root_ / file), max_bytes_(max_bytes) {}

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

bool file_logger::open_folder_() {
    if (folder_still_named(folder_))
        return true;
    folder_ = open_folder();
    // The root is the user's to choose (followed when a link); it is opened again only when
    // the one held was removed.
    if (!folder_still_named(root_folder_)) {
        if (const int err = open_root_folder(root_, true, root_folder_)) {
            errno = err;
            return false;
        }
    }
    if (below_.empty()) {
        if (const int err = open_root_folder(root_, false, folder_)) {
            errno = err;
            return false;
        }
        struct stat st {};
        if (::fstat(folder_.fd(), &st) != 0 || st.st_uid != ::geteuid()) {
            folder_ = open_folder();
            errno = EPERM;
            return false;
        }
        return true;
    }
    if (const int err = open_folder_below(root_folder_, below_, true, folder_)) {
        errno = err;
        return false;
    }
    return true;
}

bool file_logger::open_() {
    if (name_.empty()) {
        errno = EISDIR;
        return false;
    }
    if (!open_folder_())
        return false;
    // A plain file of the user with this one name: no link, FIFO or second name of another
    // file is written through, and a file left open to others is closed to them.
    if (const int err = open_private_file_for_append_at(folder_.fd(), name_, fd_)) {
        errno = err;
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
    // A rename moves a link at either name, never what it points at, within the folder held.
    const bool moved = folder_.is_open() && rename_file_in(folder_, name_, name_ + ".1") == 0;
    if (!open_())
        return;
    if (!moved && ::ftruncate(fd_, 0) == 0)
        size_ = 0; // the file could not be moved aside: it is begun again
}

void file_logger::write(const log_entry&, const std::string& header, const std::string& message) {
    // The file may have been removed or moved since the last line: start a new one then. What
    // is asked is whether the open file is still the one at its name in the folder held, not
    // what is at its path now.
    if (fd_ >= 0 && !file_still_at_its_name(folder_, name_, fd_))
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
