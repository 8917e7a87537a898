#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger.h>

// The loggers the application attaches. There is no debugger-output logger on Linux: the
// Windows debugger stream has no counterpart here, so those outputs are simply not created.

namespace ombi::platform::kit {

// Writes header and message to a C stream (standard error unless told otherwise), without
// colours.
class console_logger final : public logger {
public:
    explicit console_logger(std::uint32_t level, std::FILE* stream = stderr);
    void write(const log_entry& entry, const std::string& header,
               const std::string& message) override;
    void flush() override;

private:
    std::FILE* stream_;
};

// Appends to one log file, opened by the first line written to it and opened again when the
// file has disappeared meanwhile. `root` is the folder the user or the system gives (the user's
// temporary folder: links at it and above it are followed); `file` is the log's path below it,
// whose folders are walked without following a link, made 0700 when missing, and must be this
// user's (see open_folder_below). The log's folder is opened once and held: every later open,
// rename and check of the file is relative to it, so a folder swapped for a link while the
// program runs does not redirect the lines.
//
// The file stays within `max_bytes`: a line that would take it past them first moves the file
// aside as "<name>.1" (replacing an older one there) and begins the file again, so that one
// process's log takes at most twice `max_bytes` on disk (a single line longer than the limit
// is still written whole, into a file of its own).
class file_logger final : public logger {
public:
    // Ten MiB hold the lines of well over a hundred starts and quits at the development level
    // (one writes about 60 KiB), so a long session keeps its recent hours; two such files are
    // still small in the temporary folder.
    static constexpr std::uint64_t DEFAULT_MAX_BYTES = 10u << 20;

    file_logger(std::uint32_t level, std::filesystem::path root, std::filesystem::path file,
                std::uint64_t max_bytes = DEFAULT_MAX_BYTES);
    ~file_logger() override;
    void write(const log_entry& entry, const std::string& header,
               const std::string& message) override;
    void flush() override;

    // The log's path (root and file joined), for what is shown.
    const std::filesystem::path& path() const { return path_; }
    // Where the earlier lines go when the file reaches its limit: the path with ".1" added.
    std::filesystem::path older_path() const;
    // The size past which the file's lines move to older_path().
    std::uint64_t max_bytes() const { return max_bytes_; }

private:
    bool open_folder_();
    bool open_();
    void close_();
    void make_room_(std::size_t more);

    std::filesystem::path root_;
    std::filesystem::path below_; // the log's folder below the root (empty: the root)
    std::string name_;
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    open_folder root_folder_;
    open_folder folder_;
    int fd_ = -1;
    std::uint64_t size_ = 0; // of the open file
    bool refused_reported_ = false;
};

// Keeps every line it accepts; for tests that look at what was logged.
class recording_logger final : public logger {
public:
    struct line {
        std::string channel;
        std::uint32_t level;
        std::string header;
        std::string message;
    };

    explicit recording_logger(std::uint32_t level = LOG_LEVEL_DEVELOPMENT) : logger(level) {}
    void write(const log_entry& entry, const std::string& header,
               const std::string& message) override;

    std::vector<line> lines() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<line> lines_;
};

} // namespace ombi::platform::kit
