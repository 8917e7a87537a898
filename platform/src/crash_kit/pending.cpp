#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<std::filesystem::path> list_pending(const std::filesystem::path& database) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (std::filesystem::directory_iterator it(pending_dir(database), error), end;
         !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() == k_pending_suffix && it->is_regular_file(error))
            out.push_back(path);
    }
    // The names start with the time of writing, zero-padded: name order is age order.
    std::sort(out.begin(), out.end());
    return out;
}

bool write_pending(const std::filesystem::path& database, const std::string& event_id,
                   const std::string& envelope, const log_function& log) {
    const auto folder = pending_dir(database);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        log("crash kit: cannot make the pending folder " + folder.string() + ": " +
            std::strerror(errno));
        return false;
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%020lld", static_cast<long long>(nanos));
    const auto final_path = folder / (std::string(stamp) + "-" + event_id + k_pending_suffix);
    const auto temporary = folder / (std::string(stamp) + "-" + event_id + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("crash kit: cannot write " + temporary.string() + ": " + std::strerror(errno));
        return false;
    }
    const bool written = write_whole(fd, envelope);
    const int saved = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), final_path.c_str()) != 0) {
        log("crash kit: cannot write " + final_path.string() + ": " +
            std::strerror(written ? errno : saved));
        ::unlink(temporary.c_str());
        return false;
    }
    auto files = list_pending(database);
    if (files.size() > max_pending_envelopes) {
        const std::size_t drop = files.size() - max_pending_envelopes;
        for (std::size_t i = 0; i < drop; ++i) {
            log("crash kit: more than " + std::to_string(max_pending_envelopes) +
                " envelopes wait; dropping the oldest, " + files[i].filename().string());
            std::error_code error;
            std::filesystem::remove(files[i], error);
        }
    }
    return true;
}

send_outcome send_pending(const std::filesystem::path& file, std::chrono::milliseconds timeout,
                          const log_function& log) {
    send_outcome out;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        out.text = "cannot read " + file.filename().string() + ": " + error.message();
        return out;
    }
    auto discard = [&](const std::string& why) {
        out.text = "dropping " + file.filename().string() + ": " + why;
        log("crash kit: " + out.text);
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return out;
    };
    if (size > max_envelope_file_bytes)
        return discard("longer than an envelope may be");
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        out.text = "cannot read " + file.filename().string();
        return out;
    }
    const auto line_end = body.find('\n');
    if (line_end == std::string::npos || line_end > k_max_header_line)
        return discard("no envelope header line");
    const auto header = nlohmann::json::parse(
        body.begin(), body.begin() + static_cast<long>(line_end), nullptr, false);
    if (!header.is_object() || !header.contains("dsn") || !header["dsn"].is_string())
        return discard("the envelope header names no DSN");
    std::string why;
    const auto target = parse_dsn(header["dsn"].get<std::string>(), &why);
    if (!target)
        return discard("the envelope's DSN is malformed: " + why);

    http::request request;
    request.verb = http::method::post;
    request.url = target->envelope_url();
    request.headers["Content-Type"] = "application/x-sentry-envelope";
    request.headers[auth_header_name] = target->auth_header("ombi.crash_kit/1.0.0");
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
    if (response.ok && response.status >= 200 && response.status < 300) {
        std::filesystem::remove(file, error);
        out.sent = true;
        out.text = "sent " + file.filename().string();
        return out;
    }
    if (response.ok)
        out.text = "the service answered " + std::to_string(response.status) + " for " +
                   file.filename().string() + "; it stays for the next try";
    else
        out.text = "cannot reach the service (" + response.error + ") for " +
                   file.filename().string() + "; it stays for the next try";
    return out;
}

std::size_t send_all_pending(const std::filesystem::path& database,
                             std::chrono::milliseconds timeout, const log_function& log) {
    std::size_t sent = 0;
    for (const auto& file : list_pending(database)) {
        const auto outcome = send_pending(file, timeout, log);
        if (outcome.sent) {
            ++sent;
            continue;
        }
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            continue; // dropped as malformed: go on with the next
        log("crash kit: " + outcome.text);
        break;
    }
    return sent;
}

} // namespace ombi::platform::crash_kit::detail
