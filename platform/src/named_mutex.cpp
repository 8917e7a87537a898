#include "ombi/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ombi/platform/file_io.h"
#include "ombi/platform/held_folders.h"

#include "ombi/platform/kit/digest.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/runtime_names.h"

namespace ombi::platform {

namespace {

// The folder below the runtime folder that holds the lock files; private to the user.
const std::filesystem::path k_lock_dir{std::string(runtime_names::named_mutex_folder)};

// A waiter re-checks the lock this often at first and backs off to the longer period, so
// a short hand-over is noticed quickly without spinning through a long one.
constexpr auto k_first_poll = std::chrono::milliseconds(1);
constexpr auto k_longest_poll = std::chrono::milliseconds(25);

// How often a lock is taken again when its file turned out not to be the one at its name.
constexpr int k_lock_attempts = 3;

// The lock folder below each runtime folder asked for, walked to from the runtime folder (the
// lock folder not followed as a link) and held for the process (hold_program_folder): every lock
// file is opened in the folder held, so a lock folder swapped for a link later is not gone
// through. It is walked to again only once it has no name left (removed while the program runs):
// lock files opened in a folder nobody can reach any more would exclude nobody. Null with the
// error number in `err`.
std::shared_ptr<const open_folder> held_lock_folder(const std::filesystem::path& runtime,
                                                    int& err) {
    std::shared_ptr<const open_folder> folder;
    err = hold_program_folder(runtime, k_lock_dir, true, folder);
    return folder;
}

// Opens (creating it) the lock file `file` in its folder, walked to again when it was removed.
// The descriptor, or -1 with `error` set.
int open_lock_file(const std::filesystem::path& file, std::string& error) {
    int err = 0;
    const auto folder = held_lock_folder(file.parent_path().parent_path(), err);
    if (!folder) {
        error = "no folder for the lock file: " + file.parent_path().string() + ": " +
                std::strerror(err);
        return -1;
    }
    int fd = -1;
    if (const int err = open_shared_private_file_in(*folder, file.filename().string(), fd)) {
        // Someone else's file, or one open to others, could be held against us at will.
        error = err == EPERM
                    ? "refusing lock file " + file.string() + ": not a private file of this user"
                    : "cannot open " + file.string() + ": " + std::strerror(err);
        return -1;
    }
    return fd;
}

// Whether the lock file open at `fd` is the one at its name, in a lock folder that still has a
// name: only a lock of that file is met by the others who open the name.
bool is_lock_file_at_its_name(int fd, const std::filesystem::path& file) {
    int err = 0;
    const auto folder = held_lock_folder(file.parent_path().parent_path(), err);
    return folder && file_still_at_its_name(*folder, file.filename().string(), fd);
}

} // namespace

std::filesystem::path named_mutex::file_for(std::string_view name) {
    // Names are device paths and may hold any byte; a digest makes every one a plain file
    // name of fixed length.
    return runtime_dir() / k_lock_dir / (digest::sha256_hex(name) + ".lock");
}

named_mutex::named_mutex(std::string_view name, clock& time) : clock_(time) {
    try {
        file_ = file_for(name);
    } catch (const std::exception& e) {
        error_ = std::string("no folder for the lock file: ") + e.what();
        return;
    }
    fd_ = open_lock_file(file_, error_);
}

named_mutex::~named_mutex() {
    if (fd_ >= 0)
        ::close(fd_); // also drops the lock when held
}

bool named_mutex::try_lock() {
    if (fd_ < 0)
        return false;
    if (owned_)
        return true;
    for (int attempt = 0; attempt < k_lock_attempts; ++attempt) {
        int rc = 0;
        while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            // Held by another: no error. Anything else the system refused is said.
            if (errno != EWOULDBLOCK)
                error_ = "cannot lock " + file_.string() + ": " + std::strerror(errno);
            return false;
        }
        // Locked, and then checked: the file may have lost its name (its folder removed and
        // made again, or the file removed) since it was opened, and a lock of it would no
        // longer exclude a process that opens the name now. Then the file at the name is
        // opened and locked instead.
        if (is_lock_file_at_its_name(fd_, file_)) {
            owned_ = true;
            return true;
        }
        ::flock(fd_, LOCK_UN);
        std::string why;
        const int fd = open_lock_file(file_, why);
        if (fd < 0) {
            error_ = why;
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        ::close(fd_);
        fd_ = fd;
    }
    error_ = "cannot lock " + file_.string() + ": its file was replaced at every attempt";
    return false;
}

bool named_mutex::lock_until(clock::time_point deadline) {
    clock::duration poll = k_first_poll;
    for (;;) {
        if (fd_ < 0)
            return false;
        if (try_lock())
            return true;
        const clock::time_point now = clock_.now();
        if (now >= deadline)
            return false;
        const clock::time_point next = clock_.deadline_after(poll);
        clock_.sleep_until(std::min(next, deadline));
        poll = std::min<clock::duration>(poll * 2, k_longest_poll);
    }
}

bool named_mutex::lock_for(clock::duration timeout) {
    return lock_until(clock_.deadline_after(timeout));
}

bool named_mutex::lock() {
    return lock_until(clock::time_point::max());
}

bool named_mutex::unlock() {
    if (fd_ < 0 || !owned_)
        return false;
    owned_ = false;
    return ::flock(fd_, LOCK_UN) == 0;
}

} // namespace ombi::platform
