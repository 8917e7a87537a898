#include "core/data_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devio {

int openDataFolder(const std::string& folder, int& err, std::string* why) {
    std::string path = folder.empty() ? std::string(".") : folder;
    // A trailing separator would make the kernel follow a link in the last place.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        err = 0;
        return fd;
    }
    err = errno;
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        err = ELOOP;
        if (why)
            *why = "folder " + path + " is a symbolic link";
    } else if (why) {
        *why = "cannot open folder " + path + ": " + std::strerror(err);
    }
    return -1;
}

void splitDataFilePath(const std::string& file, std::string& folder, std::string& name) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = file;
    } else {
        folder = slash == 0 ? std::string("/") : file.substr(0, slash);
        name = file.substr(slash + 1);
    }
}

} // namespace devio
