// The crash-report kit's handler program: started by the kit as a child of the program it
// watches, with two sockets. On the crash socket the program says it has crashed; the
// handler then reads the crash record and the scope from the run folder and the crashed
// process's memory map (the process waits for the answer), names the frames, builds the
// fatal event, stores its envelope as pending and answers. On the request socket the program
// asks for pending envelopes to be sent ("U") or for a flush ("F", answered "f" once a send
// round that began after it is over), or, as the kit closes, for the sending to be given up
// ("Q": the send under way ends at once, and what is pending waits for the next start). When
// both sockets close, the program has ended or closed the kit: the handler finishes sending
// (unless it was given up) and goes.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "ombi/platform/file_io.h"

namespace crash = ombi::platform::crash_kit;
namespace detail = ombi::platform::crash_kit::detail;

namespace {

bool g_debug = false;

void log_line(const std::string& text) {
    const std::string line = "ombi_crashpad_handler: " + text + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

void debug_line(const std::string& text) {
    if (g_debug)
        log_line(text);
}

struct arguments {
    // The database folder and this run's folder, held open by the watched program and handed
    // over open: every read and write is relative to them, never by a path looked up again.
    ombi::platform::open_folder database;
    ombi::platform::open_folder run;
    std::string run_name; // the run folder's name in the database folder, removed at the end
    pid_t pid = 0;
    int crash_fd = -1;
    int request_fd = -1;
    std::chrono::milliseconds upload_timeout{15000};
};

bool parse_number(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// An open folder of the effective user.
bool own_folder(const ombi::platform::open_folder& folder) {
    struct stat st {};
    return folder.is_open() && ::fstat(folder.fd(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

bool parse_arguments(int argc, char** argv, arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--debug") {
            g_debug = true;
            continue;
        }
        if (i + 1 >= argc) {
            log_line("option " + name + " wants a value");
            return false;
        }
        const char* value = argv[++i];
        long long number = 0;
        if (name == "--database-fd" && parse_number(value, 3, 1 << 20, number))
            out.database = ombi::platform::open_folder(static_cast<int>(number));
        else if (name == "--run-fd" && parse_number(value, 3, 1 << 20, number))
            out.run = ombi::platform::open_folder(static_cast<int>(number));
        else if (name == "--run-name" && value[0] != '\0')
            out.run_name = value;
        else if (name == "--pid" && parse_number(value, 1, 1LL << 31, number))
            out.pid = static_cast<pid_t>(number);
        else if (name == "--crash-fd" && parse_number(value, 0, 1 << 20, number))
            out.crash_fd = static_cast<int>(number);
        else if (name == "--request-fd" && parse_number(value, 0, 1 << 20, number))
            out.request_fd = static_cast<int>(number);
        else if (name == "--upload-timeout-ms" && parse_number(value, 1, 3600000, number))
            out.upload_timeout = std::chrono::milliseconds(number);
        else {
            log_line("unknown option or bad value: " + name + " " + value);
            return false;
        }
    }
    if (!own_folder(out.database) || !own_folder(out.run) || out.run_name.empty() || out.pid <= 0 ||
        out.crash_fd < 0 || out.request_fd < 0) {
        log_line("usage: ombi_crashpad_handler --database-fd <fd> --run-fd <fd> --run-name <name> "
                 "--pid <pid> --crash-fd <fd> --request-fd <fd> [--upload-timeout-ms <ms>] "
                 "[--debug] (the folders open, this user's)");
        return false;
    }
    return true;
}

// Why a file of the run folder was not read, for a log line.
std::string refusal(int err, std::size_t limit) {
    switch (err) {
    case EPERM:
        return "it is a link, not a plain file, another user's or a second name of some other "
               "file, which is not read";
    case EFBIG: return "it is longer than " + std::to_string(limit) + " bytes";
    default: return std::strerror(err);
    }
}

// A whole file of the run folder, at most `limit` bytes. The folder is the kit's own, but what
// is at a name in it is not taken on trust: a link is not followed, a FIFO is not waited on
// and a second name of some other file is not read. False with the reason in `why`.
bool read_run_file(const ombi::platform::open_folder& run, const std::string& name,
                   std::size_t limit, std::vector<std::uint8_t>& out, std::string& why) {
    std::string content;
    const int err = ombi::platform::read_private_file_in(run, name, content, limit);
    if (err != 0) {
        why = refusal(err, limit);
        return false;
    }
    out.assign(content.begin(), content.end());
    return true;
}

// The scope file the watched program keeps in the run folder; nullopt with the reason in
// `why` when it cannot be read or is no scope file.
std::optional<detail::scope_snapshot> read_run_scope(const arguments& args, std::string& why) {
    std::vector<std::uint8_t> bytes;
    if (!read_run_file(args.run, "scope.bin", sizeof(detail::scope_layout), bytes, why)) {
        why = "the scope file cannot be read: " + why;
        return std::nullopt;
    }
    auto scope = detail::read_scope(bytes.data(), bytes.size(), &why);
    if (!scope)
        why = "the scope file is left out: " + why;
    return scope;
}

// The DSN text the scope names and the service it parses to; nullopt when there is none.
std::optional<std::pair<std::string, crash::dsn>>
scope_service(const detail::scope_snapshot& scope) {
    const auto it = scope.scope.find("dsn");
    if (it == scope.scope.end() || !it->is_string())
        return std::nullopt;
    std::string text = it->get<std::string>();
    auto service = crash::parse_dsn(text);
    if (!service)
        return std::nullopt;
    return std::make_pair(std::move(text), std::move(*service));
}

// The service the watched program was started with: the DSN of its scope file, which it wrote
// before it started this handler. Envelopes go there only, whatever their own headers name.
std::optional<crash::dsn> configured_service(const arguments& args) {
    std::string why;
    const auto scope = read_run_scope(args, why);
    if (!scope) {
        log_line("nothing is sent: " + why);
        return std::nullopt;
    }
    auto service = scope_service(*scope);
    if (!service) {
        log_line("nothing is sent: the scope names no valid DSN");
        return std::nullopt;
    }
    return std::move(service->second);
}

// Sends pending envelopes on a thread of its own, so that a slow service never keeps a
// crashed program waiting for its answer.
class sender {
public:
    sender(const ombi::platform::open_folder& database, std::optional<crash::dsn> service,
           std::chrono::milliseconds timeout, int answer_fd)
        : database_(database), service_(std::move(service)), timeout_(timeout),
          answer_fd_(answer_fd), thread_([this] { run(); }) {}

    ~sender() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            ++wanted_;
        }
        wake_.notify_all();
        thread_.join();
    }

    // The send under way ends at once, and no further round runs: the watched program closes
    // the kit and does not wait for the service.
    void give_up() {
        cancel_->cancel();
        {
            std::lock_guard<std::mutex> hold(lock_);
            given_up_ = true;
        }
        wake_.notify_all();
    }

    void request(bool answer_flush) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++wanted_;
            if (answer_flush)
                flush_round_ = wanted_;
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return wanted_ != done_ || given_up_; });
            if (given_up_) {
                debug_line("the sending was given up");
                return;
            }
            const std::uint64_t round = wanted_;
            const bool last = stopping_;
            hold.unlock();
            const auto sent = service_ ? detail::send_all_pending(database_, *service_, timeout_,
                                                                  log_line, cancel_)
                                       : 0;
            debug_line("sent " + std::to_string(sent) + " envelope(s)");
            hold.lock();
            done_ = round;
            if (flush_round_ != 0 && flush_round_ <= done_) {
                flush_round_ = 0;
                if (answer_fd_ >= 0)
                    ::send(answer_fd_, "f", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (last)
                return;
        }
    }

    const ombi::platform::open_folder& database_;
    std::optional<crash::dsn> service_;
    std::chrono::milliseconds timeout_;
    int answer_fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::uint64_t wanted_ = 1; // a round at start: what an earlier run left
    std::uint64_t done_ = 0;
    std::uint64_t flush_round_ = 0;
    bool stopping_ = false;
    bool given_up_ = false;
    const std::shared_ptr<ombi::platform::http::cancellation> cancel_ =
        std::make_shared<ombi::platform::http::cancellation>();
    std::thread thread_;
};

// Returns true when an envelope was stored.
bool handle_crash(const arguments& args) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!read_run_file(args.run, "crash.record", sizeof(crash::crash_record), bytes, why)) {
        log_line("refusing the crash: the crash record cannot be read: " + why);
        return false;
    }
    const auto record = crash::parse_crash_record(bytes.data(), bytes.size(), &why);
    if (!record) {
        log_line("refusing the crash record: " + why);
        return false;
    }
    if (record->pid != args.pid) {
        log_line("refusing the crash record: it names process " + std::to_string(record->pid) +
                 ", not the watched " + std::to_string(args.pid));
        return false;
    }
    // Read while the crashed process waits: after its answer it is gone.
    const std::string maps = detail::read_maps(args.pid);
    if (maps.empty())
        log_line("the crashed process's memory map cannot be read; its frames stay unnamed");

    // The scope names the service: without it the crash has nowhere to go.
    const auto scope = read_run_scope(args, why);
    if (!scope) {
        log_line("the crash is not kept: " + why);
        return false;
    }
    const auto service = scope_service(*scope);
    if (!service) {
        log_line("the crash is not kept: the scope names no valid DSN");
        return false;
    }
    const std::string& dsn_text = service->first;

    std::vector<std::uint64_t> addresses(record->frames, record->frames + record->frame_count);
    const auto frames = detail::name_frames(maps, addresses, true);
    std::vector<std::filesystem::path> attachments;
    if (const auto it = scope->scope.find("attachments");
        it != scope->scope.end() && it->is_array())
        for (const auto& file : *it)
            if (file.is_string())
                attachments.emplace_back(file.get<std::string>());

    const std::string event_id = detail::new_event_id();
    const auto json = detail::crash_event_json(*record, frames, *scope, event_id);
    const auto envelope = detail::make_envelope(event_id, dsn_text, json, attachments);
    if (!detail::write_pending(args.database, event_id, envelope, log_line))
        return false;
    log_line(std::string("stored the crash (") + crash::caught_signal_name(record->signal) +
             ") of process " + std::to_string(args.pid) + " as event " + event_id);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    arguments args;
    if (!parse_arguments(argc, argv, args))
        return 2;

    {
        // The sender's destructor runs a last round for what is still pending.
        sender uploads(args.database, configured_service(args), args.upload_timeout,
                       args.request_fd);
        bool crash_open = true;
        bool request_open = true;
        while (crash_open || request_open) {
            pollfd fds[2] = {{crash_open ? args.crash_fd : -1, POLLIN, 0},
                             {request_open ? args.request_fd : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                log_line(std::string("poll failed: ") + std::strerror(errno));
                break;
            }
            if (crash_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                char message = 0;
                const ssize_t n = ::recv(args.crash_fd, &message, 1, 0);
                if (n <= 0 && !(n < 0 && errno == EINTR)) {
                    crash_open = false;
                } else if (n == 1 && message == 'C') {
                    const bool stored = handle_crash(args);
                    ::send(args.crash_fd, "c", 1, MSG_NOSIGNAL);
                    if (stored)
                        uploads.request(false);
                }
            }
            if (request_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char message = 0;
                const ssize_t n = ::recv(args.request_fd, &message, 1, 0);
                if (n <= 0 && !(n < 0 && errno == EINTR))
                    request_open = false;
                else if (n == 1 && (message == 'U' || message == 'F'))
                    uploads.request(message == 'F');
                else if (n == 1 && message == 'Q')
                    uploads.give_up();
            }
        }
    }
    // The run folder goes relative to the database folder held, a link swapped in at its name
    // removed, never followed.
    (void)ombi::platform::remove_folder_tree_in(args.database, args.run_name);
    return 0;
}
