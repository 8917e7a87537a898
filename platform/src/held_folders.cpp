/*
 * Keeps descriptors of program folders open in a process-wide cache, and opens and checks files
 * relative to such a descriptor instead of by full path. hold_program_folder reuses a cached entry
 * only while folder_still_named finds the folder still linked; otherwise it opens the folder again
 * and replaces the entry. The functions that open or copy return 0 or an error number, the two
 * checks a plain yes or no.
 */
#include "ombi/platform/held_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace ombi::platform {

int copy_of_folder(const open_folder& folder, open_folder& out) {
    // `out` is emptied before `folder` is read, so the two must be different objects. After a
    // failure the caller has no folder, not an earlier one.
    out = open_folder();
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    out = open_folder(fd);
    return 0;
}

bool folder_still_named(const open_folder& folder) {
    struct stat st {};
    // A removed directory stays open but has no links left; one that was merely renamed still
    // passes.
    return folder.is_open() && ::fstat(folder.fd(), &st) == 0 && st.st_nlink > 0;
}

bool file_still_at_its_name(const open_folder& folder, const std::string& name, int fd) {
    struct stat open_file {};
    struct stat at_name {};
    // Inode numbers are unique only within a device, so both must match. A symbolic link put at
    // the name is compared as itself, not as its target.
    return folder_still_named(folder) && ::fstat(fd, &open_file) == 0 &&
           ::fstatat(folder.fd(), name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

int open_shared_private_file_in(const open_folder& folder, const std::string& name, int& fd) {
    fd = -1;
    const int opened =
        ::openat(folder.fd(), name.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (opened < 0)
        return errno == ELOOP ? EPERM : errno;
    struct stat st {};
    // The checks look at the opened descriptor, so the file checked is the file handed out. A link
    // count other than 1 refuses a file with a second name as well as one already unlinked.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_nlink != 1) {
        ::close(opened);
        return EPERM;
    }
    fd = opened;
    return 0;
}

int hold_program_folder(const std::filesystem::path& root, const std::filesystem::path& below,
                        bool create, std::shared_ptr<const open_folder>& out, folder_mode mode) {
    static std::mutex* mutex = new std::mutex; // never destroyed: used up to the process's end
    static auto* held = new std::map<std::string, std::shared_ptr<const open_folder>>;
    out.reset();
    // One entry per folder and mode: a folder narrowed for one caller is not taken as left
    // alone for another.
    const std::string key = (root / below).lexically_normal().string() +
                            (mode == folder_mode::narrow ? "\n0700" : "\nkept");
    // Held across the open below too, so two threads asking for the same folder do not both open
    // it.
    std::lock_guard<std::mutex> lock(*mutex);
    const auto found = held->find(key);
    if (found != held->end() && folder_still_named(*found->second)) {
        out = found->second;
        return 0;
    }
    open_folder folder;
    if (const int err = open_program_folder(root, below, create, folder, mode))
        return err;
    // Replacing an entry drops only the map's reference; callers still holding the earlier folder
    // keep it.
    auto opened = std::make_shared<const open_folder>(std::move(folder));
    (*held)[key] = opened;
    out = std::move(opened);
    return 0;
}

} // namespace ombi::platform
