#include <ombi/util/file_io.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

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

bool is_writable(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return false;
    return (status.permissions() & std::filesystem::perms::owner_write) !=
           std::filesystem::perms::none;
}

} // namespace ombi::util::platform
