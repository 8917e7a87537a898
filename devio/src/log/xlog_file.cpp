/*
 * Creates, writes, flushes, closes and purges log files in a folder under the user's temporary
 * directory. The open stream and the process identity sit in one shared state object, touched here
 * only under a recursive mutex, since these functions call one another with it held. open_logfile
 * sets the identity, makes the file and prints a header; output_to_file then appends records. A
 * failed write or flush ends in LogFpErrorAndClose, which drops the stream, so later records are
 * discarded until open_logfile succeeds again. Purging does not use that shared state.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "log/xlog_internal.h"
#include "log/xlog_platform.h"
#include "log/xlog_state.h"
#include "ombi/platform/file_io.h"
#include "ombi/platform/known_folders.h"

namespace devio {

namespace {

constexpr const char* k_log_folder_name = "xlog_ombrisk";
constexpr const char* k_name_space = "devio";
// Paths are kept as short as the system the log format was made for allowed.
constexpr std::size_t k_max_temp_path = 290;
// Bounds the stored program path, the file name buffer and the full log path, which open_logfile
// measures again after the folder and name are joined.
constexpr std::size_t k_max_path = 299;
constexpr long long k_ns_per_day = 86400LL * 1000000000LL;

// Opens the log folder (creating it 0700 when missing) and returns its descriptor, or -1. The
// folder must be a real directory of this user: it lives in the user's temporary folder,
// and a symbolic link planted there must not steer our files elsewhere. It is walked to from
// the temporary folder without following a link, and the log file is made in what was opened.
int open_log_folder(std::string& folder) {
    std::string temp;
    try {
        temp = ombi::platform::user_temp_dir().string();
    } catch (const std::exception&) {
        // A failed lookup of the temporary folder becomes the same -1 as every other failure, so
        // callers have one case to handle.
        return -1;
    }
    if (temp.empty() || temp.size() >= k_max_temp_path)
        return -1;
    ombi::platform::open_folder opened;
    if (ombi::platform::open_program_folder(temp, k_log_folder_name, true, opened) != 0)
        return -1;
    if (temp.back() != '/')
        temp += '/';
    // Set only on success, and with a trailing slash so that callers can append a file name
    // directly.
    folder = temp + k_log_folder_name + '/';
    // The descriptor now belongs to the caller, who must close it on every path.
    return opened.release();
}

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Returns the folder's path with its trailing slash, or an empty string when it can't be opened.
// Asking for the path also creates a missing folder.
std::string log_folder() {
    std::string folder;
    const int fd = open_log_folder(folder);
    if (fd < 0)
        return {};
    close(fd);
    return folder;
}

void output_to_file(const xlog_format::file_record& record) {
    std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
    xlog_state::log_file& log = xlog_state::file();
    if (log.file == nullptr)
        return;
    // One record may produce several lines, and the callback runs once for each while the mutex is
    // held.
    xlog_format::file_lines(record, log.identity, [&log](const char* line, std::size_t length) {
        // A failed write on an earlier line of this record has already closed the stream and set
        // it to null, so the remaining lines are skipped.
        if (log.file == nullptr)
            return;
        if (std::fwrite(line, 1, length, log.file) != length) {
            // Nothing may come between the failed write and this call, which starts by reading
            // errno. It locks the mutex a second time, which works only because the mutex is
            // recursive.
            LogFpErrorAndClose("fputs", "output_to_file");
        }
    });
}

void flush_logfile(const char* place) {
    std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
    xlog_state::log_file& log = xlog_state::file();
    if (log.file != nullptr && std::fflush(log.file) != 0)
        LogFpErrorAndClose("fflush", place);
}

void LogFpErrorAndClose(const char* operation, const char* place) {
    // Saved first, because locking, closing and printing can all overwrite errno.
    const int failure = errno;
    int close_result = 0;
    int close_failure = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
        xlog_state::log_file& log = xlog_state::file();
        std::FILE* file = log.file;
        // Detached before anything is printed, so a message that found its way back to
        // output_to_file would meet a null stream instead of failing again.
        log.file = nullptr;
        if (file != nullptr) {
            close_result = std::fclose(file);
            // Has meaning only when close_result is not zero.
            close_failure = errno;
        }
    }
    const char* function = "devio::LogFpErrorAndClose";
    xlog_print_line("xlog", 0, function, false, "%s failed in %s, errno=%d",
                    xlog_format::safe_text(operation), xlog_format::safe_text(place), failure);
    // fclose writes out what is still buffered, so it can fail in its own right and gets a
    // separate message with its own errno.
    if (close_result != 0) {
        xlog_print_line(
            "xlog", 0, function, false, "fclose failed after %s failure in %s, errno=%d",
            xlog_format::safe_text(operation), xlog_format::safe_text(place), close_failure);
    }
}

void close_logfile() {
    std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
    xlog_state::log_file& log = xlog_state::file();
    if (log.file != nullptr)
        std::fclose(log.file);
    // The stream is gone after fclose whatever it returned, and a null pointer is what lets
    // open_logfile make a new file.
    log.file = nullptr;
}

void open_logfile() {
    const char* function = "devio::open_logfile";
    std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
    xlog_state::log_file& log = xlog_state::file();
    // The identity is refreshed before any early return, even when a file is already open, because
    // the file name, the header and the record lines all draw on it.
    log.identity.pid = xlog_platform::process_id();
    log.program_path = xlog_platform::program_path().substr(0, k_max_path);
    log.identity.process_name = xlog_format::process_name_of(log.program_path);

    std::string folder;
    const int folder_fd = open_log_folder(folder);
    if (folder_fd < 0) {
        xlog_print_line("xlog", 0, function, false, "Could not get path for log files");
        // A file from an earlier call may still be open although the folder can't be reached now;
        // the header is then printed again.
        if (log.file != nullptr)
            xlog_info();
        return;
    }

    const std::string stamp = xlog_format::local_time(xlog_platform::wall_us(), "%Y%m%d_%H%M%S");
    char name[k_max_path + 1];
    // With pid 4321 and process name myapp the name ends in "_4321_myapp_devio.dblog".
    // purgeOldLogFiles recognises files by this prefix and ending, so both must change together.
    std::snprintf(name, sizeof name, "xlog_%s_%u_%s_%s.dblog", stamp.c_str(),
                  static_cast<unsigned>(log.identity.pid), log.identity.process_name.c_str(),
                  k_name_space);
    const std::string path = folder + name;

    if (log.file != nullptr) {
        // The folder was opened before this test, so its descriptor has to be released here too.
        close(folder_fd);
        xlog_print_line("xlog", 0, function, false, "Logfile already open, not reopening");
        return;
    }

    std::FILE* file = nullptr;
    // A path over the limit leaves the stream null and ends in the same message as a failed open.
    if (path.size() <= k_max_path) {
        // Emptied only once it is known to be a plain file of the user with this one name: a
        // hard link planted at the name would have another file of the user's emptied.
        int fd = -1;
        if (ombi::platform::open_private_file_for_append_at(folder_fd, name, fd) == 0 &&
            ftruncate(fd, 0) != 0) {
            close(fd);
            // Marks the descriptor as gone, so the fdopen step below is skipped.
            fd = -1;
        }
        if (fd >= 0) {
            // Unlike fopen, fdopen with "w" does not empty the file, hence the ftruncate above. On
            // success the stream owns the descriptor; on failure it is still ours to close.
            file = fdopen(fd, "w");
            if (file == nullptr)
                close(fd);
        }
    }
    close(folder_fd);
    if (file == nullptr) {
        xlog_print_line("xlog", 0, function, false, "Could not create log file %s", path.c_str());
        return;
    }
    // Stored before the header is printed, so that output_to_file already finds the stream.
    log.file = file;
    xlog_info();
    xlog_print_line("xlog", 2, function, false, "logfile=%s", path.c_str());
}

void xlog_info() {
    const char* function = "devio::xlog_info";
    std::string process_name;
    std::string program_path;
    {
        // The names are copied so that this function's own lock is released before printing.
        // Called from open_logfile, the caller's lock stays held throughout.
        std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
        process_name = xlog_state::file().identity.process_name;
        program_path = xlog_state::file().program_path;
    }
    const xlog_state::settings& settings = xlog_state::current();

    xlog_print_line("xlog", 2, function, false, "%s", "----------------------------------------");
    xlog_print_line("xlog", 2, function, false, "%s",
                    xlog_format::local_time(xlog_platform::wall_us(), "%c %Z").c_str());
    xlog_print_line(
        "xlog", 2, function, true,
        "procname=%s namespace=%s logginglevel=%d loggingoutput=%d fileLevel=%d",
        process_name.c_str(), k_name_space, static_cast<int>(settings.logging_level.load()),
        static_cast<int>(settings.outputs.load()), static_cast<int>(settings.file_level.load()));
    xlog_print_line("xlog", 2, function, true,
                    "defaultEnabled=%d, defaultOutput=%d, defaultLevel=%d, defaultFileLevel=%d",
                    static_cast<int>(xlog_state::default_enabled),
                    static_cast<int>(xlog_state::default_outputs),
                    static_cast<int>(xlog_state::default_logging_level),
                    static_cast<int>(xlog_state::default_file_level));
    // The two are equal only for a bare name of at most 19 letters and digits, where this line
    // would add nothing.
    if (program_path != process_name) {
        xlog_print_line("xlog", 2, function, false, "exe=%s", program_path.c_str());
    }
    if (const auto start = xlog_platform::process_start_us()) {
        xlog_print_line("xlog", 2, function, false, "procstart=%s",
                        xlog_format::local_time(*start, "%c %Z").c_str());
    }
    xlog_print_line("xlog", 2, function, false, "tags=%s", xlog_state::tag_rules_text().c_str());
}

// Age is counted from the newest matching file, not from the clock, so logs of a long unused
// program survive: files written within a week of each other all stay, however old they are.
void XLogPlatformSpecific::purgeOldLogFiles(const char* process_name, const char* name_space) {
    const char* function = "devio::XLogPlatformSpecific::purgeOldLogFiles";
    std::string folder;
    const int folder_fd = open_log_folder(folder);
    if (folder_fd < 0)
        return;

    // For process myapp and namespace devio this is "_myapp_devio.dblog"; the leading underscore
    // keeps a process named app from claiming the files of myapp.
    const std::string suffix = std::string("_") + xlog_format::safe_text(process_name) + "_" +
                               xlog_format::safe_text(name_space) + ".dblog";
    const std::string prefix = "xlog_";
    struct entry {
        std::string name;
        long long written_ns;
    };
    std::vector<entry> files;
    // closedir also closes the descriptor given to fdopendir, while folder_fd is still needed for
    // fstatat and unlinkat, so the listing gets a duplicate.
    const int list_fd = dup(folder_fd);
    DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (listing == nullptr && list_fd >= 0)
        close(list_fd);
    while (listing != nullptr) {
        const dirent* item = readdir(listing);
        if (item == nullptr)
            break;
        const std::string name = item->d_name;
        // Prefix and suffix may not share characters: "xlog_myapp_devio.dblog" has 22 characters,
        // but 5 + 18 are required, so it is passed over.
        if (name.size() < prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 || !ends_with(name, suffix)) {
            continue;
        }
        struct stat info {};
        // Only our own plain files: a link or folder of that name is none of our business.
        if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        files.push_back({name, static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                                   info.st_mtim.tv_nsec});
    }
    if (listing != nullptr)
        closedir(listing);

    // Names begin with the time stamp, so this puts the messages in rough order of creation; it
    // has no influence on what is deleted.
    std::sort(files.begin(), files.end(),
              [](const entry& a, const entry& b) { return a.name < b.name; });
    long long latest = 0;
    for (const entry& file : files)
        latest = std::max(latest, file.written_ns);

    for (const entry& file : files) {
        // The division rounds down: 6 days and 23 hours count as 6 and the file stays, while
        // exactly 7 days remove it. latest is the maximum, so the difference is never negative.
        const int days = static_cast<int>((latest - file.written_ns) / k_ns_per_day);
        const std::string path = folder + file.name;
        if (days < 7) {
            xlog_print_line("Untagged", 4, function, false, "Keeping %d day old log file %s", days,
                            path.c_str());
            continue;
        }
        if (unlinkat(folder_fd, file.name.c_str(), 0) == 0) {
            xlog_print_line("Untagged", 4, function, false, "Purging %d day old log file %s", days,
                            path.c_str());
        } else {
            // Read before printing can change it. A file that can't be deleted is reported and the
            // loop goes on.
            const int failure = errno;
            xlog_print_line("Untagged", 1, function, false, "DeleteFile failed on %s, err=%d",
                            path.c_str(), failure);
        }
    }
    close(folder_fd);
}

} // namespace devio
