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
#include <memory>
#include <mutex>
#include <string>

#include "ombi/platform/file_io.h"
#include "ombi/platform/file_lock.h"
#include "ombi/platform/held_folders.h"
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
// private), so the folder swapped for a link after the check is not gone through. It is opened
// again only once it has no name left (removed while the program runs, and perhaps made again):
// an event file made in a folder nobody can reach any more would be met by nobody. Shared, so
// that a folder opened again is closed only when its last user is done. Null with `error` set.
std::shared_ptr<const open_folder> held_event_folder(const std::filesystem::path& runtime,
                                                     std::string& error) {
    static std::mutex* mutex = new std::mutex; // never destroyed: used up to the process's end
    static auto* held = new std::map<std::string, std::shared_ptr<const open_folder>>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = held->find(runtime.string());
    if (found != held->end() && folder_still_named(*found->second))
        return found->second;
    open_folder folder;
    if (const int err = open_root_folder(runtime, false, folder)) {
        error = "cannot open " + runtime.string() + ": " + std::strerror(err);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        error = "refusing " + runtime.string() + ": not a private folder of this user";
        return nullptr;
    }
    auto opened = std::make_shared<const open_folder>(std::move(folder));
    (*held)[runtime.string()] = opened;
    return opened;
}

// Opens the event file `file` in its folder and holds it (a shared lock, waited for at most
// file_lock_limit of `time`). The first holder starts the event afresh: a file left by holders
// that are all gone is no live event; it is then signalled when `signalled` (the state of the
// event this holder had before its file lost its name). The descriptor, or -1 with `error` set.
int join_event_file(const std::filesystem::path& file, bool signalled, clock& time,
                    std::string& error) {
    const auto folder = held_event_folder(file.parent_path(), error);
    if (!folder)
        return -1;
    int fd = -1;
    if (const int err = open_shared_private_file_in(*folder, file.filename().string(), fd)) {
        // A file someone else may write could be signalled against us at will; a second
        // name of another file (a hard link) would have that file emptied below.
        error = err == EPERM
                    ? "refusing event file " + file.string() + ": not a private file of this user"
                    : "cannot open " + file.string() + ": " + std::strerror(err);
        return -1;
    }
    if (named_event_flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (::ftruncate(fd, 0) != 0 || (signalled && ::pwrite(fd, "1", 1, 0) != 1)) {
            error = "cannot reset " + file.string() + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    // Another process that holds the file exclusively (one resetting it holds it for a moment)
    // is waited for a bounded time: one that never lets go must not stall the opener.
    if (const int err = lock_file_within(fd, LOCK_SH, file_lock_limit, time); err != 0) {
        error = "cannot hold " + file.string() + ": " +
                (err == EWOULDBLOCK ? std::string("another process has held it for ") +
                                          std::to_string(file_lock_limit.count()) + " s"
                                    : std::string(std::strerror(err)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the event file open at `fd` is the one at its name, in a folder that still has a name:
// only that file is met by the others who open the event now.
bool is_event_file_at_its_name(int fd, const std::filesystem::path& file) {
    std::string ignored;
    const auto folder = held_event_folder(file.parent_path(), ignored);
    return folder && file_still_at_its_name(*folder, file.filename().string(), fd);
}

bool signalled_in(int fd) {
    char c = 0;
    return ::pread(fd, &c, 1, 0) == 1 && c == '1';
}

} // namespace

std::filesystem::path named_event::file_for(std::string_view name) {
    return runtime_dir() / std::string(name);
}

named_event::named_event(std::string_view name, clock& time) : time_(&time) {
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
    const int fd = join_event_file(file_, false, time, error_);
    if (fd < 0)
        return;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        error_ = std::string("cannot make a wake-up descriptor: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    opened_ = true;
}

named_event::~named_event() {
    if (fd_ >= 0)
        ::close(fd_);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

int named_event::current_fd_locked() const {
    if (fd_ < 0)
        return -1;
    if (is_event_file_at_its_name(fd_, file_))
        return fd_;
    // The file lost its name (it was removed, or its folder was removed and perhaps made
    // again): the others who open the event now meet the file at the name, so this holder
    // joins that one, taking along whether the event was signalled.
    std::string why;
    const int fd = join_event_file(file_, signalled_in(fd_), *time_, why);
    if (fd < 0) {
        error_ = why;
        return -1;
    }
    ::close(fd_);
    fd_ = fd;
    return fd_;
}

bool named_event::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = current_fd_locked();
    return fd >= 0 && ::pwrite(fd, "1", 1, 0) == 1 && ::fdatasync(fd) == 0;
}

bool named_event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = current_fd_locked();
    return fd >= 0 && ::ftruncate(fd, 0) == 0;
}

bool named_event::is_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = current_fd_locked();
    return fd >= 0 && signalled_in(fd);
}

bool named_event::wait() {
    if (!opened_)
        return false;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_watch{watch};
    struct stat watched {}; // the file watched
    int watch_id = -1;
    // While there is no file to join (its folder removed and not made again yet), the folder and
    // the one above it are watched for a folder or file coming to the names, to try again then.
    int folder_watch = -1;
    int above_watch = -1;
    const auto unwatch_folders = [&] {
        for (int* id : {&folder_watch, &above_watch}) {
            if (*id >= 0)
                ::inotify_rm_watch(watch, *id);
            *id = -1;
        }
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int fd = current_fd_locked();
            if (fd < 0) {
                if (folder_watch < 0 && above_watch < 0) {
                    const auto folder = file_.parent_path();
                    folder_watch = ::inotify_add_watch(watch, folder.c_str(),
                                                       IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
                    above_watch = ::inotify_add_watch(watch, folder.parent_path().c_str(),
                                                      IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
                    if (folder_watch < 0 && above_watch < 0)
                        return false;
                    continue; // tried again now that they are watched: nothing is missed
                }
            } else {
                unwatch_folders();
                struct stat held {};
                if (::fstat(fd, &held) != 0)
                    return false;
                if (watch_id < 0 || held.st_dev != watched.st_dev ||
                    held.st_ino != watched.st_ino) {
                    if (watch_id >= 0)
                        ::inotify_rm_watch(watch, watch_id);
                    // The file held, through the kernel's name of its descriptor: not what its
                    // path names now. Its losing that name (the unlink) is a change of its
                    // attributes, so a file removed during the wait wakes it.
                    const std::string path = "/proc/self/fd/" + std::to_string(fd);
                    watch_id = ::inotify_add_watch(watch, path.c_str(),
                                                   IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
                    if (watch_id < 0)
                        return false;
                    watched = held;
                    continue; // looked at again now that it is watched: nothing is missed
                }
                // Checked after the watch is in place, so a signal between the two is not
                // missed.
                if (signalled_in(fd))
                    return true;
            }
        }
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
