#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "ombi/platform/file_io.h"
#include "ombi/platform/http.h"

namespace ombi::platform::crash_kit::detail {

namespace {

constexpr const char* k_pending_suffix = ".envelope";
constexpr std::size_t k_max_header_line = 64 * 1024;

bool is_pending_name(const std::string& name) {
    const std::size_t suffix = std::strlen(k_pending_suffix);
    return name.size() > suffix &&
           name.compare(name.size() - suffix, suffix, k_pending_suffix) == 0;
}

// The names of the pending envelopes in the open folder, whatever kind of entry each is (a
// link or a FIFO among them is refused and dropped when its turn comes), but no folders.
std::vector<std::string> pending_names(const open_folder& folder) {
    std::vector<std::string> out;
    for (auto& entry : list_private_folder(folder))
        if (!entry.is_folder && is_pending_name(entry.name))
            out.push_back(std::move(entry.name));
    // The names start with the time of writing, zero-padded: name order is age order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

int open_pending(const open_folder& database, bool create, open_folder& out) {
    return open_private_folder(database, pending_folder_name, create, out, folder_mode::keep);
}

std::vector<std::string> list_pending(const open_folder& database) {
    open_folder pending;
    if (open_pending(database, false, pending) != 0)
        return {};
    return pending_names(pending);
}

bool write_pending(const open_folder& database, const std::string& event_id,
                   const std::string& envelope, const log_function& log) {
    open_folder pending;
    if (const int err = open_pending(database, true, pending)) {
        log("crash kit: the envelope is not kept: " +
            program_folder_refusal(pending_folder_name, err));
        return false;
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%020lld", static_cast<long long>(nanos));
    const std::string final_name = std::string(stamp) + "-" + event_id + k_pending_suffix;
    // A new name of its own in the folder just opened, renamed in place: nothing planted there
    // is written through, and no temporary is left when a step fails.
    if (const int err = write_file_atomically_in(pending, final_name, envelope, 0600)) {
        log("crash kit: cannot write " + std::string(pending_folder_name) + "/" + final_name +
            ": " + std::strerror(err));
        return false;
    }
    const auto names = pending_names(pending);
    if (names.size() > max_pending_envelopes) {
        const std::size_t drop = names.size() - max_pending_envelopes;
        for (std::size_t i = 0; i < drop; ++i) {
            log("crash kit: more than " + std::to_string(max_pending_envelopes) +
                " envelopes wait; dropping the oldest, " + names[i]);
            (void)remove_file_in(pending, names[i]); // a link goes, never what it points at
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

send_outcome send_pending(const open_folder& pending, const std::string& name,
                          const dsn& configured, std::chrono::milliseconds timeout,
                          const log_function& log,
                          const std::shared_ptr<http::cancellation>& cancel) {
    send_outcome out;
    auto discard = [&](const std::string& why) {
        out.text = "dropping " + name + ": " + why;
        out.dropped = true;
        log("crash kit: " + out.text);
        (void)remove_file_in(pending, name); // a link goes, never what it points at
        return out;
    };
    // Neither a link (whatever it points at) nor a FIFO or device is read, and the owner and
    // the names of what was opened are what is judged.
    std::string body;
    file_status status;
    const int err = read_private_file_in(pending, name, body, max_envelope_file_bytes,
                                         file_owner::anyone, &status);
    if (err == EPERM && !status.opened)
        return discard("a symbolic link, which is not followed");
    if (err == EPERM || (status.opened && !status.regular))
        return discard("not a plain file");
    if (err == EFBIG)
        return discard("longer than an envelope may be");
    if (err != 0) {
        out.text = "cannot read " + name + ": " + std::strerror(err);
        return out;
    }
    if (status.uid != ::geteuid())
        return discard("a file of another user");
    if (status.links != 1)
        return discard("a file with more than one name (a hard link to another file)");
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
    request.cancel = cancel;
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
        (void)remove_file_in(pending, name);
        out.sent = true;
        out.text = "sent " + name;
        return out;
    }
    if (response.cancelled)
        out.text = "the send of " + name + " was given up; it stays for the next try";
    else if (response.status >= 200 && response.status < 300)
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

std::size_t send_all_pending(const open_folder& database, const dsn& configured,
                             std::chrono::milliseconds timeout, const log_function& log,
                             const std::shared_ptr<http::cancellation>& cancel) {
    open_folder pending;
    if (const int err = open_pending(database, false, pending)) {
        if (err != ENOENT)
            log("crash kit: nothing is sent: " + program_folder_refusal(pending_folder_name, err));
        return 0;
    }
    std::size_t sent = 0;
    for (const auto& name : pending_names(pending)) {
        if (cancel && cancel->cancelled())
            break; // given up: the rest waits for the next try
        const auto outcome = send_pending(pending, name, configured, timeout, log, cancel);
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
