#include <ombi/util/file_io.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <ombi/util/logging.h>
#include <ombi/util/path_utils.h>
#include <ombi/util/platform.h>

namespace ombi::util::platform {

namespace {

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

} // namespace

std::string bin_read(const std::filesystem::path& path) {
    file_handle f(ombi::util::platform::fopen(path, "rb"));
    if (!f) {
        OMBI_LOG_WARNING("util",
                         "Failed to bin_read '%s': file not found or inaccessible. errno: %d\n",
                         path.c_str(), errno);
        return {};
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': cannot seek to end of file.\n",
                         path.c_str());
        return {};
    }
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': cannot seek to end of file.\n",
                         path.c_str());
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const std::size_t got = size > 0 ? std::fread(bytes.data(), 1, bytes.size(), f.get()) : 0;
    if (got != bytes.size()) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': size was %ld, but only read %ld\n",
                         path.c_str(), size, static_cast<long>(got));
        return {};
    }
    return bytes;
}

bool bin_write(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        ombi::util::path_utils::create_directories(path.parent_path());
    file_handle f(ombi::util::platform::fopen(path, "wb"));
    if (!f) {
        OMBI_LOG_WARNING("util", "Failed to bin_write '%s'\n", path.c_str());
        return false;
    }
    const std::size_t written =
        bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    // Buffered bytes that cannot reach the file show up only when the stream is closed.
    const bool closed = std::fclose(f.release()) == 0;
    if (written != bytes.size() || !closed) {
        OMBI_LOG_WARNING(
            "util", "Failed to bin_write '%s': tried write %d bytes, but only %d written.\n",
            path.c_str(), static_cast<int>(bytes.size()), static_cast<int>(closed ? written : 0));
        return false;
    }
    return true;
}

bool write_new_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    if (path.has_parent_path())
        ombi::util::path_utils::create_directories(path.parent_path());
    // A leftover of an interrupted write goes; the open below then creates the file itself
    // and fails on anything that appears in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        OMBI_LOG_INFO("util", "Could not remove the old '%s', errno %d\n", path.c_str(), errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        OMBI_LOG_WARNING("util", "Failed to create '%s', errno %d\n", path.c_str(), errno);
        return false;
    }
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        OMBI_LOG_WARNING("util", "Failed to write '%s': %zu of %zu bytes written, errno %d\n",
                         path.c_str(), done, bytes.size(), err);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool is_writable(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return false;
    return (status.permissions() & std::filesystem::perms::owner_write) !=
           std::filesystem::perms::none;
}

} // namespace ombi::util::platform
