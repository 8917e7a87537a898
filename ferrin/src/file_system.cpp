#include "ombi/ferrin/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>

#include "ombi/ferrin/log.h"

namespace ferrin::fileSystem {

namespace {

std::string files_parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    const auto end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

std::string files_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the root `folder` and what is missing above it (0700, as every folder the run makes),
// following what is there: the root and above it are the user's own choice.
bool files_make_root(const std::string& folder) {
    if (folder.empty())
        return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!files_make_root(files_parent(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The root `folder` is walked from, and the rest below it, as split_at_known_root gives them (the
// user's temporary folder, which holds the run's downloads by default, is one of the roots).
// False for a folder with no last name.
bool files_split(const std::string& folder, std::filesystem::path& root,
                 std::filesystem::path& below) {
    return ombi::platform::split_at_known_root(folder, root, below);
}

// The folders a run opened, each held from its first opening on: a run reaches its downloads,
// its copies and its records through the folder it opened first, so a folder swapped for a link
// (or another folder) while it runs is not gone through. A run is one process.
// The roots the folders were walked from are held the same way, from their first opening on.
struct files_held {
    std::mutex mutex;
    std::map<std::string, ombi::platform::open_folder> folders;
    std::map<std::string, ombi::platform::open_folder> roots;
};

files_held& files_held_folders() {
    static files_held* held = new files_held; // never destroyed: used up to the process's end
    return *held;
}

// A second descriptor of `folder` in `out`; false with errno.
bool files_dup(const ombi::platform::open_folder& folder, ombi::platform::open_folder& out) {
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    out = ombi::platform::open_folder(fd);
    return true;
}

// Opens `folder` the first time it is asked for, walking from the root it is below (see
// files_split: a link at the root or above it is followed, none below it) and making
// what is missing below the root (0700) with `create`; later the folder opened then. The root is
// held too, so a folder above `folder` swapped for a link after the start is not gone through
// when a folder below it is first asked for. A refusal is logged; errno is set on failure.
bool files_open_folder(const std::string& folder, bool create, ombi::platform::open_folder& out) {
    files_held& held = files_held_folders();
    std::lock_guard<std::mutex> lock(held.mutex);
    if (const auto found = held.folders.find(folder); found != held.folders.end())
        return files_dup(found->second, out);
    // Left as it is when open to others: the run refuses a download folder others may write.
    constexpr auto keep = ombi::platform::folder_mode::keep;
    std::filesystem::path root;
    std::filesystem::path below;
    int err = 0;
    if (!files_split(folder, root, below)) {
        // The working folder or "/": a root of its own, nothing below it.
        err = ombi::platform::open_root_folder(folder, false, out);
    } else {
        auto at = held.roots.find(root.string());
        if (at == held.roots.end()) {
            ombi::platform::open_folder opened;
            err = ombi::platform::open_root_folder(root, false, opened);
            if (err == ENOENT && create)
                err = files_make_root(root.string())
                          ? ombi::platform::open_root_folder(root, false, opened)
                          : errno;
            if (err == 0)
                at = held.roots.emplace(root.string(), std::move(opened)).first;
        }
        if (err == 0)
            err = ombi::platform::open_folder_below(at->second, below, create, out, keep);
    }
    if (err != 0) {
        if (err != ENOENT)
            FERRIN_LOG_ERROR << "Refusing a folder: "
                             << ombi::platform::program_folder_refusal(folder, err);
        errno = err;
        return false;
    }
    ombi::platform::open_folder kept;
    if (files_dup(out, kept))
        held.folders.emplace(folder, std::move(kept));
    return true;
}

// The folder of `path` opened as files_open_folder does, and the file's name in it.
bool files_open_folder_of(const std::string& path, bool create, ombi::platform::open_folder& out,
                          std::string& name) {
    name = files_name(path);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    const std::string parent = files_parent(path);
    return files_open_folder(parent.empty() ? std::string(".") : parent, create, out);
}

// Opens the file `name` of `folder` for reading without following a link and without waiting (a
// FIFO put at the name would hold the open until a writer came): the descriptor, or -1 with errno.
int files_open_for_reading_in(const ombi::platform::open_folder& folder, const std::string& name) {
    for (;;) {
        const int fd = ::openat(folder.fd(), name.c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// The same for a regular file only (nor would a FIFO's reads wait): EINVAL for anything else.
int files_open_regular_in(const ombi::platform::open_folder& folder, const std::string& name) {
    const int fd = files_open_for_reading_in(folder, name);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool files_sync_file_in(const ombi::platform::open_folder& folder, const std::string& name) {
    const int fd = files_open_regular_in(folder, name);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool files_exist_in(const ombi::platform::open_folder& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The two ends of a move or a copy, each opened as files_open_folder_of opens it.
struct files_ends {
    ombi::platform::open_folder from_folder;
    ombi::platform::open_folder to_folder;
    std::string from_name;
    std::string to_name;

    // False with errno (EEXIST for a file at `to` that is not to be replaced) when either end
    // cannot be used.
    bool open(const std::string& from, const std::string& to, bool create_to, bool replace) {
        if (!files_open_folder_of(from, false, from_folder, from_name) ||
            !files_open_folder_of(to, create_to, to_folder, to_name))
            return false;
        if (!replace && files_exist_in(to_folder, to_name)) {
            errno = EEXIST;
            return false;
        }
        return true;
    }
};

} // namespace

bool removeFile(const std::string& path) {
    ombi::platform::open_folder folder;
    std::string name;
    // Removed within its folder, opened without following a link: a link in the folder's place
    // would have a file of wherever it points removed.
    return files_open_folder_of(path, false, folder, name) &&
           ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

bool deleteFile(const std::string& path) {
    FERRIN_LOG_INFO << "Deleting file " << path;
    if (removeFile(path)) {
        FERRIN_LOG_INFO << "File deleted successfully";
        return true;
    }
    const int error = errno;
    FERRIN_LOG_ERROR << "Failed to delete file. Error = " << error;
    errno = error;
    return false;
}

bool fileExists(const std::string& path) {
    const int fd = openForReading(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int openForReading(const std::string& path) {
    ombi::platform::open_folder folder;
    std::string name;
    if (!files_open_folder_of(path, false, folder, name))
        return -1;
    return files_open_for_reading_in(folder, name);
}

int openPackage(const std::string& path, std::string& why) {
    ombi::platform::open_folder folder;
    std::string name;
    if (!files_open_folder_of(path, false, folder, name)) {
        why = std::string("cannot open its folder: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) {
        why = std::string("cannot see its folder: ") + std::strerror(errno);
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        why = "others may change its folder";
        return -1;
    }
    const int fd = files_open_for_reading_in(folder, name);
    if (fd < 0) {
        why = std::string("cannot open it: ") + std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot see it: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another user";
    else if (st.st_nlink != 1)
        why = "it has another name as well";
    else
        return fd;
    ::close(fd);
    return -1;
}

int readFile(const std::string& path, std::string& content, std::size_t max_size) {
    ombi::platform::open_folder folder;
    std::string name;
    if (!files_open_folder_of(path, false, folder, name))
        return errno != 0 ? errno : ENOENT;
    return ombi::platform::read_private_file_in(folder, name, content, max_size,
                                                ombi::platform::file_owner::anyone);
}

// Opens `name` in `folder` to be written from its start: only a plain file with this one name
// is emptied. Opened without truncating first, so that a second name of another file planted
// here (a hard link) is refused before anything of that file is lost.
static int files_open_for_writing_in(const ombi::platform::open_folder& folder,
                                     const std::string& name) {
    const int fd = ::openat(folder.fd(), name.c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // EPERM for a file that fails a check; the call's own error when fstat or ftruncate fails
    // (errno is left as it was by the calls that succeeded, so it tells nothing about a check).
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        err = EPERM;
    else if (::ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool createFolders(const std::string& folder) {
    if (folder.empty())
        return true;
    ombi::platform::open_folder opened;
    return files_open_folder(folder, true, opened);
}

bool openFolder(const std::string& folder, bool create, ombi::platform::open_folder& out) {
    return files_open_folder(folder.empty() ? std::string(".") : folder, create, out);
}

int createFileForWriting(const std::string& path) {
    ombi::platform::open_folder folder;
    std::string name;
    if (!files_open_folder_of(path, true, folder, name))
        return -1;
    return files_open_for_writing_in(folder, name);
}

bool moveFile(const std::string& from, const std::string& to, bool replace) {
    files_ends ends;
    if (!ends.open(from, to, false, replace))
        return false;
    const auto& [from_folder, to_folder, from_name, to_name] = ends;
    // Write-through: the data is on disk before the name changes, the name before success.
    // The rename is made between the folders opened, so a link swapped in at a folder's name
    // is not followed.
    if (!files_sync_file_in(from_folder, from_name) ||
        ::renameat(from_folder.fd(), from_name.c_str(), to_folder.fd(), to_name.c_str()) != 0)
        return false;
    return ::fsync(to_folder.fd()) == 0;
}

bool writeWhole(int fd, const char* data, std::size_t size, std::int64_t at) {
    while (size > 0) {
        const ssize_t n =
            at < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        if (at >= 0)
            at += n;
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to, bool overwrite, bool create_folders) {
    files_ends ends;
    if (!ends.open(from, to, create_folders, overwrite))
        return false;
    const auto& [from_folder, to_folder, from_name, to_name] = ends;
    const int in = files_open_regular_in(from_folder, from_name);
    if (in < 0)
        return false;
    const std::string temporary = to_name + ".copy." + std::to_string(::getpid());
    const int out = files_open_for_writing_in(to_folder, temporary);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeWhole(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (!ok ||
        ::renameat(to_folder.fd(), temporary.c_str(), to_folder.fd(), to_name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(to_folder.fd(), temporary.c_str(), 0);
        errno = error;
        return false;
    }
    return ::fsync(to_folder.fd()) == 0;
}

} // namespace ferrin::fileSystem

namespace ferrin {

std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool in_word = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word)
                out.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current.push_back(c);
            in_word = true;
        }
    }
    if (in_word)
        out.push_back(current);
    return out;
}

} // namespace ferrin
