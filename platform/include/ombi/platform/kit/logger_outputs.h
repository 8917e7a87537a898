#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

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
// file has disappeared meanwhile. The file is opened relative to its folder without following
// symbolic links, and only in a folder that is a real directory owned by this user: the
// folder lives under the user's temporary folder, where another account must not be able
// to redirect our writes.
class file_logger final : public logger {
public:
    file_logger(std::uint32_t level, std::filesystem::path path);
    ~file_logger() override;
    void write(const log_entry& entry, const std::string& header,
               const std::string& message) override;
    void flush() override;

    const std::filesystem::path& path() const { return path_; }

private:
    bool open_();
    void close_();

    std::filesystem::path path_;
    int fd_ = -1;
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
