/*
 * Turns a process or a path into a record of its executable, then judges that record against the
 * file system to decide whether the program counts as internal. The identity of the running file
 * comes from /proc, while owner, mode and folders are looked up afresh at each judgement. The
 * process-wide check judges this program's own executable first and keeps that verdict, and a
 * failure there refuses every client. A refusal is a text with the reason; an empty optional means
 * the test was passed.
 */
#include <ombi/api/client_check.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/util/logging.h>

namespace ombi::api {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it at scope exit, so the early returns leak nothing. A negative
// value from a failed open is held but not closed. Copying is deleted because a second close could
// hit a number already reused.
class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string octal(mode_t mode) {
    char text[16];
    // The mask drops the file type bits: a regular file's 0100775 is printed as 0775.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folder as the file system names it, or the path itself when it cannot be resolved.
fs::path resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : out;
}

} // namespace

client_executable executable_of_process(pid_t pid, const fs::path& proc_root) {
    client_executable exe;
    if (pid <= 0)
        return exe;
    const fs::path folder = proc_root / std::to_string(pid);
    fd_guard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return exe;
    char buffer[4096];
    const ssize_t n = ::readlinkat(dir.get(), "exe", buffer, sizeof buffer);
    // readlinkat cuts a long target silently and adds no terminator, so a completely filled buffer
    // counts as cut. The longest path accepted is 4095 bytes.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return exe;
    exe.path.assign(buffer, static_cast<std::size_t>(n));
    // Opening the link reaches the running file even if its path has since been replaced or
    // deleted, and O_PATH needs no read permission on it. If this fails, the path is kept but
    // `opened` stays false, which refusal() rejects.
    fd_guard file(::openat(dir.get(), "exe", O_PATH | O_CLOEXEC));
    struct stat st {};
    if (file.get() >= 0 && ::fstat(file.get(), &st) == 0) {
        exe.opened = true;
        exe.device = st.st_dev;
        exe.inode = st.st_ino;
        exe.mode = st.st_mode;
        exe.owner = st.st_uid;
    }
    return exe;
}

client_executable executable_of_peer(const ombi::platform::local_stream& stream) {
    return executable_of_process(stream.peer_pid());
}

std::string client_process_path(const ombi::platform::local_stream& stream) {
    return executable_of_peer(stream).path;
}

client_check::client_check(client_check_options options) : options_(std::move(options)) {
    const auto why = refusal(options_.own);
    own_passes_ = !why;
    if (why)
        OMBI_LOG_WARNING("api", "The program's own executable %s fails the client check: %s\n",
                         options_.own.path.c_str(), why->c_str());
}

const client_check& client_check::installed() {
    // Built at the first call and kept: later changes to the folder list or to this program's own
    // file do not alter it.
    static const client_check check = [] {
        client_check_options options;
        options.own = executable_of_process(::getpid());
        if (!options.own.path.empty())
            options.trusted_folders.push_back(fs::path(options.own.path).parent_path());
        try {
            for (const std::string& folder :
                 ombi::platform::deployment_config::instance().get_string_list(
                     TRUSTED_CLIENT_FOLDERS_KEY)) {
                if (fs::path(folder).is_absolute())
                    options.trusted_folders.emplace_back(folder);
                else
                    OMBI_LOG_WARNING("api", "%s: \"%s\" is not an absolute path, ignored\n",
                                     TRUSTED_CLIENT_FOLDERS_KEY, folder.c_str());
            }
        } catch (const std::exception& e) {
            // An unreadable list costs only the extra folders; the program's own folder was added
            // before.
            OMBI_LOG_ERROR("api", "%s: %s\n", TRUSTED_CLIENT_FOLDERS_KEY, e.what());
        }
        return client_check(std::move(options));
    }();
    return check;
}

std::optional<std::string> client_check::refusal(const client_executable& exe) const {
    if (exe.path.empty())
        return std::string("no executable is known");
    const fs::path path(exe.path);
    if (!path.is_absolute())
        return "\"" + exe.path + "\" is not an absolute path";
    if (!exe.opened)
        return std::string("the running file cannot be looked at");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "the file is gone (" + std::string(std::strerror(errno)) + ")";
    // Device and inode tie the path to the running file. A program whose file was replaced on disk
    // is refused until it is restarted from the new one.
    if (st.st_dev != exe.device || st.st_ino != exe.inode)
        return std::string("the file at that path is not the one running");
    if (!S_ISREG(st.st_mode))
        return std::string("not a regular file");
    if (st.st_uid != options_.owner)
        return "owned by uid " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by others (mode " + octal(st.st_mode) + ")";

    const fs::path folder = path.parent_path();
    bool trusted = false;
    // The match is exact, not by prefix: with /opt/app listed, /opt/app/tools/x is refused.
    for (const fs::path& candidate : options_.trusted_folders)
        if (resolved(candidate) == folder)
            trusted = true;
    if (!trusted)
        return "its folder " + folder.string() + " is not one whose programs may connect";

    const fs::path stop = resolved(options_.walk_stop);
    // Whoever may write a parent folder could swap what lies below it, so each level is tested.
    // From /opt/app/bin with stop "/", that is /opt/app/bin, /opt/app, /opt and "/" itself, as the
    // end test comes after the checks. Reaching the root also ends the walk when the stop is not
    // above the folder.
    for (fs::path dir = folder;; dir = dir.parent_path()) {
        struct stat ds {};
        if (::lstat(dir.c_str(), &ds) != 0)
            return "cannot look at " + dir.string();
        if (!S_ISDIR(ds.st_mode))
            return dir.string() + " is not a folder";
        if (ds.st_uid != options_.owner)
            return dir.string() + " is owned by uid " + std::to_string(ds.st_uid);
        if (ds.st_mode & (S_IWGRP | S_IWOTH))
            return dir.string() + " is writable by others (mode " + octal(ds.st_mode) + ")";
        if (dir == stop || dir == dir.root_path() || dir.parent_path() == dir)
            break;
    }
    return std::nullopt;
}

std::optional<std::string> client_check::checked_refusal(const client_executable& client) const {
    std::optional<std::string> why;
    if (!own_passes_)
        why = std::string("this program's own executable fails the client check");
    else
        why = refusal(client);
    OMBI_LOG_INFO("api", "Signature check for %s - %s\n", client.path.c_str(),
                  why ? "FAILED" : "PASSED");
    return why;
}

bool client_check::is_internal(const client_executable& client) const {
    return !checked_refusal(client);
}

bool IsInternalClient(const client_executable& client) {
    return client_check::installed().is_internal(client);
}

bool IsInternalClient(const std::string& path) {
    client_executable exe;
    exe.path = path;
    struct stat st {};
    // stat follows a symbolic link but refusal() uses lstat, so a path that is itself a link fails
    // the inode comparison. An empty or missing path leaves `opened` false and is refused.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        exe.opened = true;
        exe.device = st.st_dev;
        exe.inode = st.st_ino;
        exe.mode = st.st_mode;
        exe.owner = st.st_uid;
    }
    return IsInternalClient(exe);
}

} // namespace ombi::api
