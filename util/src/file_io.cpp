/*
 * Reads whole regular files up to a size limit, writes files by path and checks a permission bit.
 * A read opens the file first, judges the opened descriptor and then collects chunks until end of
 * file; a failure logs a warning and yields no bytes. A write goes straight to the target path,
 * without a temporary file or rename, so a failed one may leave partial content behind.
 */
#include <ombi/util/file_io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/file_io.h>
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

// An empty string means an empty file; nullopt means that the file was refused or could not be
// read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size) {
    // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer before the type check
    // below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        OMBI_LOG_WARNING("util",
                         "Failed to bin_read '%s': file not found or inaccessible. errno: %d\n",
                         path.c_str(), errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> bytes;
    // Asking the descriptor rather than the path means that the file checked is the file read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': not a regular file\n", path.c_str());
    } else if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': %lld bytes, more than the %zu allowed\n",
                         path.c_str(), static_cast<long long>(st.st_size), max_size);
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        OMBI_LOG_WARNING("util", "Failed to bin_read '%s': errno %d\n", path.c_str(), errno);
    } else {
        bytes.emplace();
        // The reported size, already within max_size, is just a starting capacity. The loop runs
        // to end of file, so files that report 0 bytes, as many in /proc do, are read too.
        bytes->reserve(static_cast<std::size_t>(st.st_size));
        char buffer[16384];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                OMBI_LOG_WARNING("util", "Failed to bin_read '%s': read error %d after %zu bytes\n",
                                 path.c_str(), errno, bytes->size());
                bytes.reset();
                break;
            }
            if (n == 0)
                break;
            // The file may grow while it is read.
            if (bytes->size() + static_cast<std::size_t>(n) > max_size) {
                OMBI_LOG_WARNING("util", "Failed to bin_read '%s': more than the %zu allowed\n",
                                 path.c_str(), max_size);
                // No shortened content is returned: with max_size 100, 90 bytes held and 20 more
                // read, 110 exceeds the limit and the whole result is dropped.
                bytes.reset();
                break;
            }
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return bytes;
}

std::string bin_read(const std::filesystem::path& path) {
    // Failure and an empty file look alike here; read_regular_file keeps them apart.
    return read_regular_file(path).value_or(std::string());
}

bool write_named_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        ombi::util::path_utils::create_directories(path.parent_path());
    file_handle f(ombi::util::platform::fopen(path, "wb"));
    if (!f) {
        OMBI_LOG_WARNING("util", "Failed to write '%s'\n", path.c_str());
        return false;
    }
    // With no bytes, fwrite is skipped and 0 equals the size, so an empty file counts as a
    // success.
    const std::size_t written =
        bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    // Buffered bytes that cannot reach the file show up only when the stream is closed.
    const bool closed = std::fclose(f.release()) == 0;
    // The release() above gave up the handle, so f does not close the stream a second time on
    // return.
    if (written != bytes.size() || !closed) {
        OMBI_LOG_WARNING(
            "util", "Failed to write '%s': tried write %d bytes, but only %d written.\n",
            path.c_str(), static_cast<int>(bytes.size()), static_cast<int>(closed ? written : 0));
        return false;
    }
    return true;
}

// Looks at the owner's write bit alone, whoever owns the file or runs the process: mode 0644 gives
// true, 0444 false. A link is judged by its target, and a missing path gives false.
bool is_writable(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return false;
    return (status.permissions() & std::filesystem::perms::owner_write) !=
           std::filesystem::perms::none;
}

} // namespace ombi::util::platform
