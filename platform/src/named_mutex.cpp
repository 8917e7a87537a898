#include "ombi/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "ombi/platform/file_io.h"

#include "ombi/platform/kit/digest.h"
#include "ombi/platform/known_folders.h"

namespace ombi::platform {

namespace {

// The folder below the runtime folder that holds the lock files; private to the user.
constexpr const char* k_lock_dir = "ombi-named-mutex";

// A waiter re-checks the lock this often at first and backs off to the longer period, so
// a short hand-over is noticed quickly without spinning through a long one.
constexpr auto k_first_poll = std::chrono::milliseconds(1);
constexpr auto k_longest_poll = std::chrono::milliseconds(25);

// The lock folder below each runtime folder asked for, walked once (from the runtime folder, the
// lock folder not followed as a link) and held for the process: every lock file is opened in the
// folder held, so a lock folder swapped for a link later is not gone through. The descriptor
// held, or -1 with the error number in `err`.
int held_lock_folder(const std::filesystem::path& runtime, int& err) {
    static std::mutex* mutex = new std::mutex; // never destroyed: used up to the process's end
    static auto* held = new std::map<std::string, open_folder>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = held->find(runtime.string());
    if (found == held->end()) {
        open_folder folder;
        err = open_program_folder(runtime, k_lock_dir, true, folder);
        if (err != 0)
            return -1;
        found = held->emplace(runtime.string(), std::move(folder)).first;
    }
    return found->second.fd();
}

} // namespace

std::filesystem::path named_mutex::file_for(std::string_view name) {
    // Names are device paths and may hold any byte; a digest makes every one a plain file
    // name of fixed length.
    return runtime_dir() / k_lock_dir / (digest::sha256_hex(name) + ".lock");
}

named_mutex::named_mutex(std::string_view name, clock& time) : clock_(time) {
    std::filesystem::path file;
    int folder = -1;
    try {
        file = file_for(name);
        int err = 0;
        folder = held_lock_folder(file.parent_path().parent_path(), err);
        if (folder < 0) {
            error_ = "no folder for the lock file: " + file.parent_path().string() + ": " +
                     std::strerror(err);
            return;
        }
    } catch (const std::exception& e) {
        error_ = std::string("no folder for the lock file: ") + e.what();
        return;
    }
    const int fd =
        ::openat(folder, file.filename().c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error_ = "cannot open " + file.string() + ": " + std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Someone else's file, or one open to others, could be held against us at will.
        error_ = "refusing lock file " + file.string() + ": not a private file of this user";
        ::close(fd);
        return;
    }
    fd_ = fd;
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
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            owned_ = true;
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

bool named_mutex::lock_until(clock::time_point deadline) {
    if (fd_ < 0)
        return false;
    clock::duration poll = k_first_poll;
    for (;;) {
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
