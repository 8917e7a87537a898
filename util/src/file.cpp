/*
 * Replaces and reads files by name inside an already opened folder, with an optional validator and
 * backup. A write goes to a temporary sibling first, then the old target may move to the backup
 * name, and last the temporary is renamed onto the target. A read falls back to the backup, if
 * allowed, when the target is missing, unreadable or rejected. A process-wide hook is told of the
 * steps as a write completes them.
 */
#include <ombi/util/file.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/util/file_io.h>
#include <ombi/util/logging.h>

namespace ombi::util::file {

namespace fs = std::filesystem;

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(write_step)>& hook() {
    static std::function<void(write_step)> value;
    return value;
}

void reached(write_step step) {
    // The hook is copied under the lock and called without it, so it may block or install another
    // hook. An exception it throws leaves write_in at that step, with the files as they then
    // stand.
    std::function<void(write_step)> current;
    {
        std::lock_guard<std::mutex> lock(hook_mutex());
        current = hook();
    }
    if (current)
        current(step);
}

bool read_accepted_in(const ombi::platform::open_folder& folder, const std::string& name,
                      const validator& validate, std::string& content) {
    content.clear();
    const int err = ombi::platform::read_private_file_in(folder, name, content,
                                                         ombi::platform::max_store_file_size,
                                                         ombi::platform::file_owner::anyone);
    // A missing file is an ordinary outcome and gives no warning.
    if (err == ENOENT)
        return false;
    if (err != 0) {
        OMBI_LOG_WARNING("util", "Failed to read '%s': %s\n", name.c_str(),
                         err == EPERM ? "a link, or not a regular file" : std::strerror(err));
        content.clear();
        return false;
    }
    // Rejected text stays in content, so the caller may use it only after a true result.
    return !validate || validate(content);
}

[[noreturn]] void fail(const char* what, const std::string& name, int err) {
    throw fs::filesystem_error(what, fs::path(name), std::error_code(err, std::generic_category()));
}

bool entry_in(const ombi::platform::open_folder& folder, const std::string& name) {
    struct stat st {};
    // A link counts as an entry even when it leads nowhere, since the name itself is what gets
    // renamed.
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

namespace testing {
void set_fault_hook(std::function<void(write_step)> new_hook) {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook() = std::move(new_hook);
}
} // namespace testing

// The extension is replaced, not appended: "a.json" gives "a.temp" here and "a.backup" below.
// Targets in one folder therefore need different stems.
fs::path temp_path(const fs::path& target) {
    fs::path p = target;
    return p.replace_extension(".temp");
}

fs::path backup_path(const fs::path& target) {
    fs::path p = target;
    return p.replace_extension(".backup");
}

bool write_in(const ombi::platform::open_folder& folder, const std::string& name,
              const std::string& content, bool keep_backup, const validator& validate) {
    // Checked before anything is touched, so rejected content leaves the existing files as they
    // were.
    if (validate && !validate(content)) {
        OMBI_LOG_ERROR("util",
                       "Failed to util::file::write, content validation failed for file: '%s'.\n",
                       name.c_str());
        return false;
    }
    const std::string temp = temp_path(name).string();
    if (const int err = ombi::platform::write_file_atomically_in(folder, temp, content, 0600)) {
        OMBI_LOG_WARNING("util", "Failed to write '%s' (%zu bytes), errno %d\n", temp.c_str(),
                         content.size(), err);
        // Up to here the target is untouched and failure is a false result; the failed removals
        // and renames below throw filesystem_error instead.
        return false;
    }
    reached(write_step::temp_written);

    if (keep_backup && entry_in(folder, name)) {
        const std::string backup = backup_path(name).string();
        if (const int err = ombi::platform::remove_file_in(folder, backup);
            err != 0 && err != ENOENT)
            fail("remove", backup, err);
        reached(write_step::backup_removed);
        // From here until the last rename the target's name is vacant, and the old content is
        // found under the backup name, where read_in looks when use_backup is set.
        if (const int err = ombi::platform::rename_file_in(folder, name, backup))
            fail("rename", name, err);
        reached(write_step::target_to_backup);
    }
    // The rename replaces a target that is still there in one step, so readers never find the
    // file missing when no backup was asked for.
    if (const int err = ombi::platform::rename_file_in(folder, temp, name))
        fail("rename", temp, err);
    reached(write_step::temp_to_target);
    return true;
}

std::string read_in(const ombi::platform::open_folder& folder, const std::string& name,
                    bool use_backup, const validator& validate,
                    const std::function<void()>& on_backup_used) {
    std::string content;
    if (read_accepted_in(folder, name, validate, content))
        return content;
    if (use_backup && read_accepted_in(folder, backup_path(name).string(), validate, content)) {
        if (on_backup_used)
            on_backup_used();
        return content;
    }
    // An accepted empty file gives the same result as a failed read.
    return {};
}

} // namespace ombi::util::file
