#include "ombi/ferrin/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

bool files_sync_folder(const std::string& path) {
    const std::string folder = files_parent(path);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool files_sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool deleteFile(const std::string& path) {
    FERRIN_LOG_INFO << "Deleting file " << path;
    if (::unlink(path.c_str()) == 0) {
        FERRIN_LOG_INFO << "File deleted successfully";
        return true;
    }
    const int error = errno;
    FERRIN_LOG_ERROR << "Failed to delete file. Error = " << error;
    errno = error;
    return false;
}

bool fileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool createFolders(const std::string& folder) {
    if (folder.empty())
        return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!createFolders(files_parent(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool moveFile(const std::string& from, const std::string& to, bool replace) {
    if (!replace && ::access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    // Write-through: the data is on disk before the name changes, the name before success.
    if (!files_sync_file(from) || ::rename(from.c_str(), to.c_str()) != 0)
        return false;
    return files_sync_folder(to);
}

bool copyFile(const std::string& from, const std::string& to, bool overwrite, bool create_folders) {
    if (create_folders && !createFolders(files_parent(to)))
        return false;
    if (!overwrite && ::access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const std::string temporary = to + ".copy." + std::to_string(::getpid());
    const int out =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return files_sync_folder(to);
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
