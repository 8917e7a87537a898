#include "ombi/platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ombi/platform/file_io.h"
#include "ombi/platform/file_lock.h"
#include "ombi/platform/known_folders.h"

namespace ombi::platform {

namespace {

int named_event_flock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// The runtime folder of the events, opened once per folder asked for and held for the process:
// each event file is opened in the folder held (checked on its descriptor to be the user's and
// private), so the folder swapped for a link after the check is not gone through. The
// descriptor held, or -1 with `error` set.
int held_event_folder(const std::filesystem::path& runtime, std::string& error) {
    static std::mutex* mutex = new std::mutex; // never destroyed: used up to the process's end
    static auto* held = new std::map<std::string, open_folder>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = held->find(runtime.string());
    if (found == held->end()) {
        open_folder folder;
        struct stat st {};
        if (const int err = open_root_folder(runtime, false, folder)) {
            error = "cannot open " + runtime.string() + ": " + std::strerror(err);
            return -1;
        }
        if (::fstat(folder.fd(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            error = "refusing " + runtime.string() + ": not a private folder of this user";
            return -1;
        }
        found = held->emplace(runtime.string(), std::move(folder)).first;
    }
    return found->second.fd();
}

} // namespace

std::filesystem::path named_event::file_for(std::string_view name) {
    return runtime_dir() / std::string(name);
}

named_event::named_event(std::string_view name, clock& time) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        error_ = "an event name must be a plain file name";
        return;
    }
    try {
        file_ = file_for(name);
    } catch (const std::exception& e) {
        error_ = std::string("no runtime folder for the event: ") + e.what();
        return;
    }
    const int folder = held_event_folder(file_.parent_path(), error_);
    if (folder < 0)
        return;
    const int fd =
        ::openat(folder, file_.filename().c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error_ = "cannot open " + file_.string() + ": " + std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1) {
        // A file someone else may write could be signalled against us at will; a second
        // name of another file (a hard link) would have that file emptied below.
        error_ = "refusing event file " + file_.string() + ": not a private file of this user";
        ::close(fd);
        return;
    }
    // The first holder starts the event afresh: a file left by holders that are all gone
    // is no live event.
    if (named_event_flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (::ftruncate(fd, 0) != 0) {
            error_ = "cannot reset " + file_.string() + ": " + std::strerror(errno);
            ::close(fd);
            return;
        }
    }
    // Another process that holds the file exclusively (one resetting it holds it for a moment)
    // is waited for a bounded time: one that never lets go must not stall the opener.
    if (const int err = lock_file_within(fd, LOCK_SH, file_lock_limit, time); err != 0) {
        error_ = "cannot hold " + file_.string() + ": " +
                 (err == EWOULDBLOCK ? std::string("another process has held it for ") +
                                           std::to_string(file_lock_limit.count()) + " s"
                                     : std::string(std::strerror(err)));
        ::close(fd);
        return;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        error_ = std::string("cannot make a wake-up descriptor: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

named_event::~named_event() {
    if (fd_ >= 0)
        ::close(fd_);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

bool named_event::set() {
    if (fd_ < 0)
        return false;
    return ::pwrite(fd_, "1", 1, 0) == 1 && ::fdatasync(fd_) == 0;
}

bool named_event::reset() {
    if (fd_ < 0)
        return false;
    return ::ftruncate(fd_, 0) == 0;
}

bool named_event::is_set() const {
    if (fd_ < 0)
        return false;
    char c = 0;
    return ::pread(fd_, &c, 1, 0) == 1 && c == '1';
}

bool named_event::wait() {
    if (fd_ < 0)
        return false;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_watch{watch};
    // The file held, through the kernel's name of its descriptor: not what its path names now.
    const std::string held = "/proc/self/fd/" + std::to_string(fd_);
    if (::inotify_add_watch(watch, held.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0)
        return false;
    for (;;) {
        // Checked after the watch is in place, so a signal between the two is not missed.
        if (is_set())
            return true;
        pollfd fds[2] = {{watch, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd_, &count, sizeof count);
            return is_set();
        }
        char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0) {
        }
    }
}

void named_event::stop_waiting() {
    if (wake_fd_ < 0)
        return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

} // namespace ombi::platform
