#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ombi/platform/file_io.h"
#include "ombi/platform/http.h"

namespace ombi::platform::crash_kit::detail {

namespace {

constexpr const char* k_pending_suffix = ".envelope";
constexpr std::size_t k_max_header_line = 64 * 1024;

bool write_whole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::filesystem::path pending_dir(const std::filesystem::path& database) {
    return database / "pending";
}

namespace {

// The pending folder, opened without following a link in its place (-1 and the error number
// in `err` otherwise).
int open_pending_folder(const std::filesystem::path& folder, bool create, int& err) {
    open_folder opened;
    err = open_private_folder({}, folder.string(), create, opened, folder_mode::keep);
    return err == 0 ? opened.release() : -1;
}

struct folder_closer {
    int fd;
    ~folder_closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool is_pending_name(const std::string& name) {
    const std::size_t suffix = std::strlen(k_pending_suffix);
    return name.size() > suffix &&
           name.compare(name.size() - suffix, suffix, k_pending_suffix) == 0;
}

// The names of the pending envelopes in the open folder, whatever kind of entry each is (a
// link or a FIFO among them is refused and dropped when its turn comes), but no folders.
std::vector<std::string> pending_names(int folder_fd) {
    std::vector<std::string> out;
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0)
        return out;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return out;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!is_pending_name(name))
            continue;
        struct stat st {};
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
            continue;
        out.push_back(name);
    }
    ::closedir(listing);
    // The names start with the time of writing, zero-padded: name order is age order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

std::vector<std::filesystem::path> list_pending(const std::filesystem::path& database) {
    std::vector<std::filesystem::path> out;
    const auto folder = pending_dir(database);
    int err = 0;
    const folder_closer dir{open_pending_folder(folder, false, err)};
    if (dir.fd < 0)
        return out;
    for (const auto& name : pending_names(dir.fd))
        out.push_back(folder / name);
    return out;
}

bool write_pending(const std::filesystem::path& database, const std::string& event_id,
                   const std::string& envelope, const log_function& log) {
    const auto folder = pending_dir(database);
    int err = 0;
    const folder_closer dir{open_pending_folder(folder, true, err)};
    if (dir.fd < 0) {
        log("crash kit: the envelope is not kept: " + program_folder_refusal(folder, err));
        return false;
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%020lld", static_cast<long long>(nanos));
    const std::string final_name = std::string(stamp) + "-" + event_id + k_pending_suffix;
    const std::string temporary = std::string(stamp) + "-" + event_id + ".tmp";
    // A new name of its own in the folder just opened: nothing planted there is written through.
    const int fd = ::openat(dir.fd, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("crash kit: cannot write " + (folder / temporary).string() + ": " +
            std::strerror(errno));
        return false;
    }
    const bool written = write_whole(fd, envelope);
    const int saved = errno;
    ::close(fd);
    if (!written || ::renameat(dir.fd, temporary.c_str(), dir.fd, final_name.c_str()) != 0) {
        log("crash kit: cannot write " + (folder / final_name).string() + ": " +
            std::strerror(written ? errno : saved));
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        return false;
    }
    const auto names = pending_names(dir.fd);
    if (names.size() > max_pending_envelopes) {
        const std::size_t drop = names.size() - max_pending_envelopes;
        for (std::size_t i = 0; i < drop; ++i) {
            log("crash kit: more than " + std::to_string(max_pending_envelopes) +
                " envelopes wait; dropping the oldest, " + names[i]);
            ::unlinkat(dir.fd, names[i].c_str(), 0); // a link goes, never what it points at
        }
    }
    return true;
}

std::string envelope_refusal(std::string_view envelope, const dsn& configured) {
    const auto line_end = envelope.find('\n');
    if (line_end == std::string_view::npos || line_end > k_max_header_line)
        return "no envelope header line";
    const auto header =
        nlohmann::json::parse(envelope.begin(), envelope.begin() + line_end, nullptr, false);
    const auto named = header.is_object() ? header.find("dsn") : header.end();
    if (named == header.end() || !named->is_string())
        return "the envelope header names no DSN";
    std::string why;
    const auto target = parse_dsn(named->get_ref<const std::string&>(), &why);
    if (!target)
        return "the envelope's DSN is malformed: " + why;
    // Only the configured service is ever sent to, whatever a file in the folder says.
    if (target->envelope_url() != configured.envelope_url() ||
        target->public_key != configured.public_key)
        return "the envelope names another destination than the configured service";
    return {};
}

send_outcome send_pending(const std::filesystem::path& file, const dsn& configured,
                          std::chrono::milliseconds timeout, const log_function& log) {
    send_outcome out;
    const std::string name = file.filename().string();
    int err = 0;
    const folder_closer dir{open_pending_folder(file.parent_path(), false, err)};
    if (dir.fd < 0) {
        out.text = "cannot read " + name + ": " + program_folder_refusal(file.parent_path(), err);
        return out;
    }
    auto discard = [&](const std::string& why) {
        out.text = "dropping " + name + ": " + why;
        out.dropped = true;
        log("crash kit: " + out.text);
        ::unlinkat(dir.fd, name.c_str(), 0); // a link goes, never what it points at
        return out;
    };
    // Neither a link (whatever it points at) nor a FIFO or device is read: O_NONBLOCK keeps
    // the open of a FIFO from waiting for a writer.
    const int fd =
        ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP)
            return discard("a symbolic link, which is not followed");
        out.text = "cannot read " + name + ": " + std::strerror(errno);
        return out;
    }
    const folder_closer opened{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.text = "cannot read " + name + ": " + std::strerror(errno);
        return out;
    }
    if (!S_ISREG(st.st_mode))
        return discard("not a plain file");
    if (st.st_uid != ::geteuid())
        return discard("a file of another user");
    if (st.st_nlink != 1)
        return discard("a file with more than one name (a hard link to another file)");
    if (static_cast<std::uintmax_t>(st.st_size) > max_envelope_file_bytes)
        return discard("longer than an envelope may be");
    std::string body;
    body.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.text = "cannot read " + name + ": " + std::strerror(errno);
            return out;
        }
        if (n == 0)
            break;
        if (body.size() + static_cast<std::size_t>(n) > max_envelope_file_bytes)
            return discard("longer than an envelope may be"); // it grew meanwhile
        body.append(buffer, static_cast<std::size_t>(n));
    }
    if (const std::string why = envelope_refusal(body, configured); !why.empty())
        return discard(why);

    http::request request;
    request.verb = http::method::post;
    request.url = configured.envelope_url();
    request.headers["Content-Type"] = "application/x-sentry-envelope";
    request.headers[auth_header_name] = configured.auth_header("ombi.crash_kit/1.0.0");
    request.body = std::move(body);
    request.timeout = timeout;
    request.max_body_bytes = max_answer_bytes;
    http::response response;
    try {
        response = http::perform(request);
    } catch (const std::exception& e) {
        out.text = std::string("cannot send: ") + e.what();
        return out;
    }
    // A 2xx after the whole envelope went out is its delivery, whatever follows it; one that
    // came before the service had it all is none.
    if (http::is_delivery(response)) {
        ::unlinkat(dir.fd, name.c_str(), 0);
        out.sent = true;
        out.text = "sent " + name;
        return out;
    }
    if (response.status >= 200 && response.status < 300)
        out.text = "the service answered " + std::to_string(response.status) +
                   " before it had the whole of " + name + "; it stays for the next try";
    else if (response.ok)
        out.text = "the service answered " + std::to_string(response.status) + " for " + name +
                   "; it stays for the next try";
    else
        out.text = "cannot reach the service (" + response.error + ") for " + name +
                   "; it stays for the next try";
    return out;
}

std::size_t send_all_pending(const std::filesystem::path& database, const dsn& configured,
                             std::chrono::milliseconds timeout, const log_function& log) {
    const auto folder = pending_dir(database);
    int err = 0;
    const folder_closer dir{open_pending_folder(folder, false, err)};
    if (dir.fd < 0) {
        if (err != ENOENT)
            log("crash kit: nothing is sent: " + program_folder_refusal(folder, err));
        return 0;
    }
    std::size_t sent = 0;
    for (const auto& name : pending_names(dir.fd)) {
        const auto outcome = send_pending(folder / name, configured, timeout, log);
        if (outcome.sent) {
            ++sent;
            continue;
        }
        if (outcome.dropped)
            continue; // dropped as malformed: go on with the next
        log("crash kit: " + outcome.text);
        break;
    }
    return sent;
}

} // namespace ombi::platform::crash_kit::detail
