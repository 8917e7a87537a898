/*
 * Reads a whole regular file into memory, or returns nothing and puts the reason in `why`. Both
 * readers open a descriptor without following a symbolic link in the last component and hand it to
 * read_open, which checks type and size on that descriptor before it reads. The reader below a
 * folder first walks down one folder at a time, so that a link in the middle of the name is caught
 * too. The JSON check is separate: callers run it on the text before parsing.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "ombi/platform/json_guard.h"
#include "ombi/sim/device_description.h"

namespace ombi::sim::files {

namespace {

// Closes the descriptor it holds when it goes.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor number twice, and by then the number may belong to
    // another file.
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string open_problem(const std::string& what, int error) {
    // O_NOFOLLOW refuses a symbolic link with ELOOP.
    if (error == ELOOP)
        return what + " is a symbolic link";
    return "cannot open " + what + ": " + std::strerror(error);
}

// Opens `name` below the folder `at` for reading: never through a symbolic link, and
// without waiting for a writer of a FIFO (the type check refuses it afterwards).
int open_file_at(int at, const char* name) {
    int fd;
    do {
        // O_NOFOLLOW covers just the last component of `name`; links in earlier ones would still
        // be followed. O_NOCTTY keeps a terminal opened by mistake from becoming the controlling
        // one.
        fd = ::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Works on the open descriptor and leaves closing it to the caller. Because fstat asks the
// descriptor and not the name, the checks hold for the very file that is read, even if the name is
// replaced meanwhile.
std::optional<std::string> read_open(int fd, const std::string& what, std::string& why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = "cannot read " + what + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = what + " is not a regular file";
        return std::nullopt;
    }
    // Checked before the reserve below, so an oversized file costs no memory. A file of exactly
    // max_file_size bytes passes.
    if (static_cast<std::uintmax_t>(st.st_size) > max_file_size) {
        why = what + " is larger than " + std::to_string(max_file_size) + " bytes";
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = "cannot read " + what + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_file_size) {
            why = what + " is larger than " + std::to_string(max_file_size) + " bytes";
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::optional<std::string> read(const std::filesystem::path& file, std::string& why) {
    const descriptor fd(open_file_at(AT_FDCWD, file.c_str()));
    if (fd.get() < 0) {
        why = open_problem(file.string(), errno);
        return std::nullopt;
    }
    return read_open(fd.get(), file.string(), why);
}

std::optional<std::string> read_beneath(const std::filesystem::path& folder,
                                        const std::filesystem::path& name, std::string& why) {
    // The full name serves messages alone; the opening goes by descriptor, component by component.
    const std::string what = (folder / name).string();
    // An empty part comes from a trailing slash: "a/" splits into "a" and "". Refusing an empty
    // name also guarantees that std::prev(name.end()) below has a component to step back to.
    if (name.empty() || name.is_absolute() ||
        std::any_of(name.begin(), name.end(), [](const std::filesystem::path& part) {
            return part.empty() || part == "..";
        })) {
        why = "\"" + name.string() + "\" is not a file name inside " + folder.string();
        return std::nullopt;
    }
    int opened = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (opened < 0) {
        why = "cannot open the folder " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Held by pointer because a descriptor can be neither copied nor assigned. Replacing it in the
    // loop closes the parent folder, after the child has been opened from it.
    auto dir = std::make_unique<descriptor>(opened);
    std::filesystem::path reached = folder;
    auto part = name.begin();
    // For "a/b/c.json" this opens "a" and then "b", and leaves `part` on "c.json" for the open
    // after the loop.
    for (auto last = std::prev(name.end()); part != last; ++part) {
        reached /= *part;
        do {
            opened = ::openat(dir->get(), part->c_str(),
                              O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) {
            // Saved first, since fstatat below may overwrite errno.
            const int error = errno;
            // O_DIRECTORY answers a symbolic link with ENOTDIR, as it does a file.
            struct stat st {};
            if (error == ENOTDIR &&
                ::fstatat(dir->get(), part->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                why = reached.string() + " is a symbolic link";
            else if (error == ENOTDIR)
                why = reached.string() + " is not a folder";
            else
                why = open_problem(reached.string(), error);
            return std::nullopt;
        }
        dir = std::make_unique<descriptor>(opened);
    }
    const descriptor fd(open_file_at(dir->get(), part->c_str()));
    if (fd.get() < 0) {
        why = open_problem(what, errno);
        return std::nullopt;
    }
    return read_open(fd.get(), what, why);
}

// Size goes first, so the depth scan runs over bounded text. Text exactly at the size limit is
// accepted.
std::string json_limits_problem(std::string_view text) {
    if (text.size() > max_file_size)
        return "larger than " + std::to_string(max_file_size) + " bytes";
    if (!platform::json_depth_within(text, max_json_depth))
        return "nested deeper than " + std::to_string(max_json_depth) + " levels";
    return {};
}

} // namespace ombi::sim::files
