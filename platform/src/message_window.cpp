#include "ombi/platform/message_window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "local_address.h"
#include "ombi/platform/accept_backoff.h"
#include "ombi/platform/file_io.h"
#include "ombi/platform/kit/logger_mgr.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/line_budget.h"

namespace fs = std::filesystem;

namespace ombi::platform {

namespace {

constexpr const char* mw_channel = "platform";
// Peers that may be connected at once. A sender connects for one record and leaves, so more
// than a few at a time means something holds the window: with this many connected, the one
// idle longest makes room for a newcomer (after what it sent is taken), so that a second start
// or the installer always gets in.
constexpr std::size_t mw_max_peers = 64;
// A peer that has sent no well-formed record for this long (on the window's clock) is dropped.
constexpr auto mw_idle_limit = std::chrono::seconds(3);
// Lines about refused or dropped peers and records: each peer's first refusal is logged, at most
// this many such lines per period; the rest are counted and summed up in one line.
constexpr int mw_lines_per_period = 16;
constexpr auto mw_line_period = std::chrono::seconds(3);
// Records taken from one peer per read(): a peer that never stops sending cannot keep the
// owner's loop from its other work (the descriptor stays readable for the rest).
constexpr int mw_records_per_peer = 64;
// Records taken by one receiving call: a sender rarely has more than one or two waiting.
constexpr unsigned mw_records_per_call = 8;
constexpr int mw_events_per_wait = 16;
// Marks the owner's descriptors in the set: the window's own are the descriptor alone.
constexpr std::uint64_t mw_owner_tag = std::uint64_t{1} << 32;
constexpr int mw_listen_backlog = 16;
// What accepting one connection came to, beside the descriptor of an admitted peer.
constexpr int mw_none_waiting = -1;
constexpr int mw_refused_peer = -2;
constexpr auto mw_post_limit = std::chrono::seconds(1);
constexpr auto mw_post_slice = std::chrono::milliseconds(10);

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void mw_log(std::uint32_t level, const char* format, ...) {
    if (!kit::global_logger_mgr::might_log(level))
        return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    kit::global_logger_mgr::instance()->log(mw_channel, level, __FILE__, __func__, __LINE__, "",
                                            std::string(buffer) + "\n");
}

std::string mw_errno_text(int error) {
    return std::strerror(error);
}

bool mw_known_id(std::uint32_t id) {
    return id == WM_USER || id == WM_CLOSE || id == WM_QUIT || (id >= WM_APP && id <= WM_APP_LAST);
}

// The socket's path for `name`, or empty with `why` set.
fs::path mw_socket_path(const std::string& name, std::string& why) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        why = "the window name \"" + name + "\" is no plain file name";
        return {};
    }
    fs::path dir;
    try {
        dir = runtime_dir();
    } catch (const std::exception& e) {
        why = std::string("no runtime folder: ") + e.what();
        return {};
    }
    // Only the name is bounded: the socket is bound and, where its path is too long for an
    // address, reached through its folder, however deep that is.
    if (!local_socket_name_fits(name)) {
        why = "the window name \"" + name + "\" is too long (at most " +
              std::to_string(max_local_socket_name) + " bytes)";
        return {};
    }
    return dir / name;
}

class mw_fd {
public:
    explicit mw_fd(int fd = -1) : fd_(fd) {}
    ~mw_fd() { reset(); }
    mw_fd(mw_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    mw_fd& operator=(mw_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    mw_fd(const mw_fd&) = delete;
    mw_fd& operator=(const mw_fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

enum class mw_connect_outcome { connected, busy, absent, failed };

// One non-blocking connection attempt to `address`.
mw_connect_outcome mw_connect(const local_address& address, mw_fd& out, int& error) {
    mw_fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        error = errno;
        return mw_connect_outcome::failed;
    }
    if (::connect(fd.get(), address.get(), address.size()) == 0) {
        out = std::move(fd);
        return mw_connect_outcome::connected;
    }
    error = errno;
    if (error == EAGAIN || error == EINPROGRESS)
        return mw_connect_outcome::busy; // a live receiver whose queue of newcomers is full
    if (error == ECONNREFUSED || error == ENOENT)
        return mw_connect_outcome::absent;
    return mw_connect_outcome::failed;
}

std::optional<ucred> mw_peer_credentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials;
}

} // namespace

std::vector<std::uint8_t> encode_window_record(std::uint32_t id, std::uint64_t wparam,
                                               std::uint64_t lparam) {
    std::vector<std::uint8_t> record(window_record_size, 0);
    std::memcpy(record.data(), &id, sizeof id);
    std::memcpy(record.data() + 8, &wparam, sizeof wparam);
    std::memcpy(record.data() + 16, &lparam, sizeof lparam);
    return record;
}

std::optional<window_message> parse_window_record(const std::uint8_t* data, std::size_t size,
                                                  std::string* why) {
    auto refuse = [why](std::string text) -> std::optional<window_message> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    if (size != window_record_size || !data)
        return refuse("a record of " + std::to_string(size) + " bytes, not " +
                      std::to_string(window_record_size));
    window_message message;
    std::uint32_t reserved = 0;
    std::memcpy(&message.id, data, sizeof message.id);
    std::memcpy(&reserved, data + 4, sizeof reserved);
    std::memcpy(&message.wparam, data + 8, sizeof message.wparam);
    std::memcpy(&message.lparam, data + 16, sizeof message.lparam);
    if (reserved != 0)
        return refuse("a record whose reserved field is " + std::to_string(reserved) + ", not 0");
    if (!mw_known_id(message.id))
        return refuse("a record of the unknown message " + std::to_string(message.id));
    return message;
}

class message_window::impl {
public:
    struct peer {
        mw_fd fd;
        pid_t pid = 0;
        clock::time_point last;         // accepted, or its last well-formed record
        unsigned long long refused = 0; // records refused; the first was logged
        std::uint64_t read_in = 0;      // the last call (read() or wait()) that read it
    };

    impl(std::string window, clock& time)
        : name(std::move(window)), time(time), backoff(mw_channel, time, "window " + name),
          lines(time, mw_lines_per_period, mw_line_period) {}

    std::string name;
    fs::path path;
    // The socket's folder, opened once: the socket is made, narrowed and removed in it, never
    // again by the folder's path.
    mw_fd folder;
    ino_t path_inode = 0;
    dev_t path_device = 0;
    mw_fd listener;
    mw_fd poller;
    // Readable when something is due on the clock: the next accept after a shortage, an idle
    // peer's end, the sum of lines held back. It keeps the owner's loop coming back.
    mw_fd timer;
    clock& time;
    accept_backoff backoff;
    bool listening = false; // the listener is in the set (it is not while accepting waits)
    std::map<int, peer> peers;
    std::map<int, std::uint64_t> owned; // the owner's descriptors and their keys
    // Counts the owner's calls: a peer is read once in each (at most mw_records_per_peer of its
    // records), however often the set shows it readable within the call.
    std::uint64_t call = 0;
    // The lines about refused or dropped peers.
    line_budget lines;

    ~impl() {
        for (auto& [fd, p] : peers)
            ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, fd, nullptr);
        peers.clear();
        listener.reset();
        // Only the socket this window made: a newer instance may have taken the name since.
        struct stat now {};
        const std::string socket = path.filename().string();
        if (!path.empty() && folder.get() >= 0 &&
            ::fstatat(folder.get(), socket.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == path_inode && now.st_dev == path_device)
            ::unlinkat(folder.get(), socket.c_str(), 0);
    }

    // Whether a line about a refused or dropped peer may be written now; one that may not is
    // counted for the period's sum.
    bool may_log_refusal() {
        unsigned long long ended_held = 0;
        const bool may = lines.take(ended_held);
        log_lines_held(ended_held);
        return may;
    }

    void log_lines_held(unsigned long long held) {
        if (held != 0)
            mw_log(kit::LOG_LEVEL_ERROR,
                   "Window %s: %llu more lines on refused or dropped peers were not logged",
                   name.c_str(), held);
    }

    bool watch_listener(bool on) {
        if (on == listening)
            return true;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = static_cast<std::uint64_t>(listener.get());
        const int rc = on ? ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, listener.get(), &event)
                          : ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
        if (rc != 0)
            return false;
        listening = on;
        return true;
    }

    void accept_peers(std::vector<window_message>& out) {
        for (;;) {
            if (backoff.pace().count() > 0) {
                // Newcomers faster than the pace wait in the backlog, out of the set until
                // the next is due.
                if (!watch_listener(false))
                    mw_log(kit::LOG_LEVEL_ERROR, "Window %s: cannot pause accepting: %s",
                           name.c_str(), mw_errno_text(errno).c_str());
                return;
            }
            if (accept_one(out) == mw_none_waiting)
                return;
        }
    }

    // Before the end of one of the owner's programs is reported: every connection waiting in
    // the backlog is accepted and read, past the pace, since the program may have sent its last
    // records on one of them just before it ended. The backlog holds at most
    // mw_listen_backlog + 1 connections, first come first taken, so that many accepts take
    // every one that was waiting, however many come meanwhile.
    void accept_waiting(std::vector<window_message>& out) {
        for (int i = 0; i <= mw_listen_backlog; ++i) {
            const int fd = accept_one(out);
            if (fd == mw_none_waiting)
                return;
            const auto found = peers.find(fd);
            if (found == peers.end())
                continue;
            found->second.read_in = call;
            if (!read_peer(found->second, out))
                drop_peer(fd);
        }
    }

    // Accepts the next connection and admits it as a peer. Returns its descriptor,
    // mw_refused_peer when it was refused (the next may be taken), mw_none_waiting when there
    // is none to take now.
    int accept_one(std::vector<window_message>& out) {
        for (;;) {
            mw_fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    return mw_none_waiting;
                if (accept_backoff::may_succeed_later(error)) {
                    // The newcomer waits in the backlog, and the socket stays readable: out of
                    // the set until the back-off has passed, or the owner's loop would spin.
                    backoff.failed("Window " + name + ": accept failed: " + mw_errno_text(error));
                    if (!watch_listener(false))
                        mw_log(kit::LOG_LEVEL_ERROR, "Window %s: cannot pause accepting: %s",
                               name.c_str(), mw_errno_text(errno).c_str());
                    return mw_none_waiting;
                }
                // Any other failure used up its connection: the next is taken when it comes.
                if (may_log_refusal())
                    mw_log(kit::LOG_LEVEL_ERROR, "Window %s: accept failed: %s", name.c_str(),
                           mw_errno_text(error).c_str());
                return mw_none_waiting;
            }
            // A peer that is not served is closed at once and takes no turn of the pace, so
            // that another user's connections cannot hold back this user's senders.
            const auto credentials = mw_peer_credentials(fd.get());
            if (!credentials) {
                backoff.turned_away();
                if (may_log_refusal())
                    mw_log(kit::LOG_LEVEL_ERROR,
                           "Window %s: refused a peer whose credentials cannot be read",
                           name.c_str());
                return mw_refused_peer;
            }
            if (credentials->uid != ::geteuid()) {
                backoff.turned_away();
                if (may_log_refusal())
                    mw_log(kit::LOG_LEVEL_ERROR,
                           "Window %s: refused a peer of user %u (pid %d): not this user",
                           name.c_str(), static_cast<unsigned>(credentials->uid),
                           static_cast<int>(credentials->pid));
                return mw_refused_peer;
            }
            backoff.accepted();
            if (peers.size() >= mw_max_peers)
                make_room(out);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = static_cast<std::uint64_t>(fd.get());
            if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
                mw_log(kit::LOG_LEVEL_ERROR, "Window %s: cannot watch a peer: %s", name.c_str(),
                       mw_errno_text(errno).c_str());
                return mw_refused_peer;
            }
            const int key = fd.get();
            peers[key] = peer{std::move(fd), credentials->pid, time.now(), 0, 0};
            return key;
        }
    }

    // The window is full: the peer idle longest goes, once what it sent is taken.
    void make_room(std::vector<window_message>& out) {
        auto oldest = peers.begin();
        for (auto it = peers.begin(); it != peers.end(); ++it)
            if (it->second.last < oldest->second.last)
                oldest = it;
        if (oldest == peers.end())
            return;
        const pid_t pid = oldest->second.pid;
        const bool still_there = read_peer(oldest->second, out);
        if (still_there && may_log_refusal())
            mw_log(kit::LOG_LEVEL_ERROR,
                   "Window %s: %zu peers are connected, the most it serves: dropped the one idle "
                   "longest (pid %d) to let a new one in",
                   name.c_str(), peers.size(), static_cast<int>(pid));
        drop_peer(oldest->first);
    }

    // Reads what the peer sent; false when the peer is gone or must go. Several records come
    // in one call, and a call that returns fewer than it could take has emptied the queue, so
    // the usual single record costs one call.
    bool read_peer(peer& p, std::vector<window_message>& out) {
        std::uint8_t buffers[mw_records_per_call][window_record_size + 1];
        iovec parts[mw_records_per_call];
        mmsghdr records[mw_records_per_call];
        for (int taken = 0; taken < mw_records_per_peer;) {
            const unsigned want = std::min<unsigned>(
                mw_records_per_call, static_cast<unsigned>(mw_records_per_peer - taken));
            for (unsigned i = 0; i < want; ++i) {
                parts[i] = iovec{buffers[i], sizeof buffers[i]};
                records[i] = mmsghdr{};
                records[i].msg_hdr.msg_iov = &parts[i];
                records[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_TRUNC gives each record's whole length, so a long record is seen as long.
            const int got =
                ::recvmmsg(p.fd.get(), records, want, MSG_TRUNC | MSG_DONTWAIT, nullptr);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                if (errno == EINTR)
                    continue;
                if (errno != ECONNRESET)
                    mw_log(kit::LOG_LEVEL_ERROR, "Window %s: reading from pid %d failed: %s",
                           name.c_str(), static_cast<int>(p.pid), mw_errno_text(errno).c_str());
                return false;
            }
            for (int i = 0; i < got; ++i) {
                const std::size_t length = records[i].msg_len;
                if (length == 0)
                    return false; // the peer closed (an empty record ends it the same way)
                std::string why;
                auto message = parse_window_record(buffers[i], length, &why);
                if (!message) {
                    // The first of a peer is logged; the rest are summed up when it goes.
                    if (p.refused++ == 0 && may_log_refusal())
                        mw_log(kit::LOG_LEVEL_ERROR, "Window %s: refused %s from pid %d",
                               name.c_str(), why.c_str(), static_cast<int>(p.pid));
                    continue;
                }
                message->sender_pid = p.pid;
                p.last = time.now();
                out.push_back(*message);
            }
            taken += got;
            if (static_cast<unsigned>(got) < want)
                return true;
        }
        return true;
    }

    // Acts on what one look at the set found: accepts newcomers, reads peers not read in this
    // call yet and, with `ready`, gives back the owner's keys. Returns how many of the events
    // were the window's and done now.
    int take_events(const epoll_event* events, int count, std::vector<window_message>& out,
                    std::vector<std::uint64_t>* ready) {
        int own = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            const int fd = static_cast<int>(tag & 0xFFFFFFFFu);
            if (tag & mw_owner_tag) {
                const auto found = owned.find(fd);
                if (ready && found != owned.end())
                    ready->push_back(found->second);
                continue;
            }
            ++own;
            if (fd == listener.get()) {
                accept_peers(out);
                continue;
            }
            if (fd == timer.get()) {
                std::uint64_t expirations = 0;
                (void)!::read(timer.get(), &expirations, sizeof expirations);
                continue; // keep_time() acts on what is due
            }
            auto found = peers.find(fd);
            if (found == peers.end() || found->second.read_in == call) {
                --own; // the rest of its records wait for the next call
                continue;
            }
            found->second.read_in = call;
            if (!read_peer(found->second, out))
                drop_peer(fd);
        }
        return own;
    }

    // Takes everything waiting without blocking, in bounded rounds: whatever is left keeps
    // the set readable.
    void take_waiting(std::vector<window_message>& out) {
        epoll_event events[mw_events_per_wait];
        for (int round = 0; round < 16; ++round) {
            const int ready = ::epoll_wait(poller.get(), events, mw_events_per_wait, 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            // The owner's descriptors stay readable until the owner acts on them.
            if (take_events(events, ready, out, nullptr) == 0)
                break;
        }
    }

    // What the clock has made due: accepting again after a shortage, the end of idle peers,
    // the sum of the lines held back. Then sets the timer for the next of them.
    void keep_time(std::vector<window_message>& out) {
        if (!listening && backoff.due()) {
            if (watch_listener(true))
                accept_peers(out);
            else
                backoff.failed("Window " + name +
                               ": cannot watch the socket again: " + mw_errno_text(errno));
        }
        const auto now = time.now();
        for (auto it = peers.begin(); it != peers.end();) {
            if (now - it->second.last < mw_idle_limit) {
                ++it;
                continue;
            }
            const int fd = it->first;
            // What came last is taken before the peer is judged.
            const bool alive = read_peer(it->second, out);
            ++it;
            if (alive) {
                const auto found = peers.find(fd);
                if (now - found->second.last < mw_idle_limit)
                    continue;
                if (may_log_refusal())
                    mw_log(kit::LOG_LEVEL_ERROR,
                           "Window %s: dropped the peer of pid %d: no message from it in %lld s",
                           name.c_str(), static_cast<int>(found->second.pid),
                           static_cast<long long>(mw_idle_limit.count()));
            }
            drop_peer(fd);
        }
        if (lines.holding())
            log_lines_held(lines.ended_held());
        // The next thing due.
        clock::time_point next = clock::time_point::max();
        if (!listening)
            next = std::min(next, backoff.retry_at());
        for (const auto& [fd, p] : peers)
            next = std::min(next, clock::later(p.last, mw_idle_limit));
        if (lines.holding())
            next = std::min(next, lines.period_end());
        arm_timer(next, now);
    }

    void arm_timer(clock::time_point due, clock::time_point now) {
        itimerspec spec{};
        if (due != clock::time_point::max()) {
            // At least a millisecond: a zero value would disarm the timer.
            const auto delay = std::max<clock::duration>(due - now, std::chrono::milliseconds(1));
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
            spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
            spec.it_value.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(delay - seconds).count());
        }
        ::timerfd_settime(timer.get(), 0, &spec, nullptr);
    }

    void drop_peer(int fd) {
        const auto found = peers.find(fd);
        if (found == peers.end())
            return;
        if (found->second.refused > 1 && may_log_refusal())
            mw_log(kit::LOG_LEVEL_ERROR, "Window %s: refused %llu more records from pid %d",
                   name.c_str(), found->second.refused - 1, static_cast<int>(found->second.pid));
        ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, fd, nullptr);
        peers.erase(found);
    }
};

message_window::message_window(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

message_window::~message_window() = default;

std::unique_ptr<message_window> message_window::create(const std::string& name, std::string* error,
                                                       clock& time) {
    std::string why;
    auto fail = [&](const std::string& text) -> std::unique_ptr<message_window> {
        mw_log(kit::LOG_LEVEL_ERROR, "Window %s not made: %s", name.c_str(), text.c_str());
        if (error)
            *error = text;
        return nullptr;
    };
    const fs::path path = mw_socket_path(name, why);
    if (path.empty())
        return fail(why);
    // The runtime folder is opened once and checked on what was opened; the socket is then
    // looked at, probed, bound and narrowed in it (through the kernel's name of the open
    // folder), so the folder swapped after the check is not gone through.
    open_folder opened;
    if (const int err = open_root_folder(path.parent_path(), false, opened))
        return fail("cannot open " + path.parent_path().string() + ": " + mw_errno_text(err));
    mw_fd folder(opened.release());
    struct stat checked {};
    if (::fstat(folder.get(), &checked) != 0 || checked.st_uid != ::geteuid() ||
        (checked.st_mode & 077) != 0)
        return fail(path.parent_path().string() + " is not a private folder of this user");
    const std::string socket = path.filename().string();
    local_address reached;
    if (!reached.in_folder(folder.get(), socket, why))
        return fail(why);

    struct stat existing {};
    if (::fstatat(folder.get(), socket.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid())
            return fail(path.string() + " exists and is not this user's socket");
        mw_fd probe;
        int connect_error = 0;
        switch (mw_connect(reached, probe, connect_error)) {
        case mw_connect_outcome::connected:
        case mw_connect_outcome::busy:
            return fail(path.string() + " is served by a running program");
        case mw_connect_outcome::absent:
            // Left by a program that was killed: nobody accepts on it any more.
            if (::unlinkat(folder.get(), socket.c_str(), 0) != 0 && errno != ENOENT)
                return fail("cannot remove the stale socket " + path.string() + ": " +
                            mw_errno_text(errno));
            mw_log(kit::LOG_LEVEL_INFO, "Window %s: replaced a stale socket", name.c_str());
            break;
        case mw_connect_outcome::failed:
            return fail("cannot probe " + path.string() + ": " + mw_errno_text(connect_error));
        }
    } else if (errno != ENOENT) {
        return fail("cannot look at " + path.string() + ": " + mw_errno_text(errno));
    }

    auto state = std::make_unique<impl>(name, time);
    state->listener = mw_fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0)
        return fail(std::string("no socket: ") + mw_errno_text(errno));
    if (::bind(state->listener.get(), reached.get(), reached.size()) != 0)
        return fail("cannot bind " + path.string() + ": " + mw_errno_text(errno));
    state->path = path;
    state->folder = std::move(folder);
    struct stat made {};
    if (::fstatat(state->folder.get(), socket.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        state->path_inode = made.st_ino;
        state->path_device = made.st_dev;
    }
    // The runtime folder is private already; the socket is too before anyone may connect.
    if (::fchmodat(state->folder.get(), socket.c_str(), 0600, 0) != 0)
        return fail("cannot make " + path.string() + " private: " + mw_errno_text(errno));
    if (::listen(state->listener.get(), mw_listen_backlog) != 0)
        return fail("cannot listen on " + path.string() + ": " + mw_errno_text(errno));
    state->poller = mw_fd(::epoll_create1(EPOLL_CLOEXEC));
    if (state->poller.get() < 0)
        return fail(std::string("no epoll set: ") + mw_errno_text(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(state->listener.get());
    if (::epoll_ctl(state->poller.get(), EPOLL_CTL_ADD, state->listener.get(), &event) != 0)
        return fail(std::string("cannot watch the socket: ") + mw_errno_text(errno));
    state->listening = true;
    state->timer = mw_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (state->timer.get() < 0)
        return fail(std::string("no timer: ") + mw_errno_text(errno));
    event.data.u64 = static_cast<std::uint64_t>(state->timer.get());
    if (::epoll_ctl(state->poller.get(), EPOLL_CTL_ADD, state->timer.get(), &event) != 0)
        return fail(std::string("cannot watch the timer: ") + mw_errno_text(errno));
    mw_log(kit::LOG_LEVEL_INFO, "Window %s listens on %s", name.c_str(), path.c_str());
    return std::unique_ptr<message_window>(new message_window(std::move(state)));
}

int message_window::descriptor() const {
    return impl_->poller.get();
}

const std::string& message_window::name() const {
    return impl_->name;
}

std::size_t message_window::peer_count() const {
    return impl_->peers.size();
}

std::vector<window_message> message_window::read() {
    std::vector<window_message> out;
    ++impl_->call;
    impl_->take_waiting(out);
    impl_->keep_time(out);
    return out;
}

bool message_window::watch_descriptor(int fd, std::uint64_t key) {
    if (fd < 0 || impl_->owned.count(fd) != 0) {
        mw_log(kit::LOG_LEVEL_ERROR, "Window %s: cannot watch descriptor %d: %s",
               impl_->name.c_str(), fd, fd < 0 ? "not a descriptor" : "watched already");
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = mw_owner_tag | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(impl_->poller.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        mw_log(kit::LOG_LEVEL_ERROR, "Window %s: cannot watch descriptor %d: %s",
               impl_->name.c_str(), fd, mw_errno_text(errno).c_str());
        return false;
    }
    impl_->owned[fd] = key;
    return true;
}

void message_window::unwatch_descriptor(int fd) {
    if (impl_->owned.erase(fd) != 0)
        ::epoll_ctl(impl_->poller.get(), EPOLL_CTL_DEL, fd, nullptr);
}

bool message_window::wait(int timeout_ms, std::vector<window_message>& messages,
                          std::vector<std::uint64_t>& ready) {
    epoll_event events[mw_events_per_wait];
    ++impl_->call;
    const int count = ::epoll_wait(impl_->poller.get(), events, mw_events_per_wait, timeout_ms);
    if (count < 0) {
        if (errno == EINTR)
            return true;
        mw_log(kit::LOG_LEVEL_ERROR, "Window %s: waiting failed: %s", impl_->name.c_str(),
               mw_errno_text(errno).c_str());
        return false;
    }
    const std::size_t before = ready.size();
    impl_->take_events(events, count, messages, &ready);
    // What a peer sent before its end was signalled is taken before the end is reported,
    // also where this look did not show it (a newcomer not accepted yet, one waiting for the
    // pace, a full batch).
    if (ready.size() != before) {
        impl_->take_waiting(messages);
        // Also a newcomer still waiting for the pace.
        impl_->accept_waiting(messages);
    }
    impl_->keep_time(messages);
    return true;
}

std::optional<pid_t> find_message_window(const std::string& name) {
    std::string why;
    const fs::path path = mw_socket_path(name, why);
    if (path.empty())
        return std::nullopt;
    local_address reached;
    if (reached.reach(path, why) != 0)
        return std::nullopt;
    mw_fd fd;
    int error = 0;
    if (mw_connect(reached, fd, error) != mw_connect_outcome::connected)
        return std::nullopt;
    const auto credentials = mw_peer_credentials(fd.get());
    if (!credentials || credentials->uid != ::geteuid())
        return std::nullopt;
    return credentials->pid;
}

bool message_window_present(const std::string& name) {
    return find_message_window(name).has_value();
}

post_result post_window_message(const std::string& name, std::uint32_t id, std::uint64_t wparam,
                                std::uint64_t lparam, clock& time) {
    post_result result;
    std::string why;
    const fs::path path = mw_socket_path(name, why);
    if (path.empty()) {
        mw_log(kit::LOG_LEVEL_ERROR, "Message %u to window %s not sent: %s", id, name.c_str(),
               why.c_str());
        return result;
    }
    const auto deadline = time.deadline_after(mw_post_limit);
    auto full = [&]() {
        mw_log(kit::LOG_LEVEL_ERROR,
               "Message %u to window %s dropped: its socket stayed full for a second", id,
               name.c_str());
        return result;
    };

    local_address reached;
    if (reached.reach(path, why) != 0) {
        mw_log(kit::LOG_LEVEL_ERROR, "Message %u to window %s not sent: %s", id, name.c_str(),
               why.c_str());
        return result;
    }
    mw_fd fd;
    for (;;) {
        int error = 0;
        const auto outcome = mw_connect(reached, fd, error);
        if (outcome == mw_connect_outcome::connected)
            break;
        if (outcome == mw_connect_outcome::absent) {
            mw_log(kit::LOG_LEVEL_INFO, "Message %u not sent: no window %s", id, name.c_str());
            return result;
        }
        if (outcome == mw_connect_outcome::failed) {
            mw_log(kit::LOG_LEVEL_ERROR, "Message %u to window %s not sent: %s", id, name.c_str(),
                   mw_errno_text(error).c_str());
            return result;
        }
        const auto now = time.now();
        if (now >= deadline)
            return full();
        time.sleep_until(std::min(deadline, now + mw_post_slice));
    }
    const auto credentials = mw_peer_credentials(fd.get());
    if (!credentials || credentials->uid != ::geteuid()) {
        mw_log(kit::LOG_LEVEL_ERROR, "Message %u to window %s not sent: served by another user", id,
               name.c_str());
        return result;
    }
    result.receiver_pid = credentials->pid;
    const auto record = encode_window_record(id, wparam, lparam);
    for (;;) {
        const ssize_t sent =
            ::send(fd.get(), record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(record.size())) {
            result.delivered = true;
            return result;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            mw_log(kit::LOG_LEVEL_ERROR, "Message %u to window %s not sent: %s", id, name.c_str(),
                   mw_errno_text(errno).c_str());
            return result;
        }
        const auto now = time.now();
        if (now >= deadline)
            return full();
        pollfd room{fd.get(), POLLOUT, 0};
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<clock::duration>(deadline - now, mw_post_slice));
        ::poll(&room, 1, static_cast<int>(std::max<std::int64_t>(1, slice.count())));
    }
}

} // namespace ombi::platform
