#include <ombi/platform/kit/async_io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include <ombi/platform/clock.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/known_folders.h>

#include "../local_address.h"

namespace ombi::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

constexpr std::uint64_t wake_id = 0;

// Opens the folder of a socket once (a server's, or the one a client connects to): `root` by path
// (a link at it or above it is the user's choice), then `below` it (when not empty) without
// following a link. The folder must be the user's and private to the user. The descriptor; throws
// io_error.
int open_socket_folder(const fs::path& root, const fs::path& below, const fs::path& shown) {
    open_folder folder;
    const int err = below.empty()
                        ? open_root_folder(root, false, folder)
                        : open_program_folder(root, below, false, folder, folder_mode::keep);
    if (err != 0)
        throw io_error("cannot open the folder " + shown.string() + ": " + errno_text(err),
                       err == ELOOP || err == ENOTDIR ? EPERM : err);
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0)
        throw io_error("cannot inspect folder " + shown.string() + ": " + errno_text(errno), errno);
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw io_error("folder " + shown.string() + " is not private to this user", EPERM);
    return folder.release();
}

// How long a connect to a local server waits for room in its queue of newcomers.
constexpr int connect_room_wait_ms = 2000;
// How long the probe of a socket left at a server's path waits for its connect to complete.
constexpr int probe_wait_ms = 100;

enum class listener_probe { answers, busy, absent };

// Whether a process listens at `addr`, without waiting on it: a connect that the listener's
// full queue would hold is a busy listener (alive, if not serving), one that is refused or
// finds no socket is a stale name.
listener_probe probe_listener(const local_address& addr) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return listener_probe::absent; // as before: the bind decides
    int rc;
    do
        rc = ::connect(probe, addr.get(), addr.size());
    while (rc != 0 && errno == EINTR);
    listener_probe outcome = listener_probe::absent;
    if (rc == 0) {
        outcome = listener_probe::answers;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        outcome = listener_probe::busy;
    } else if (errno == EINPROGRESS) {
        // Not what a local socket does today; a short wait for it all the same.
        pollfd pfd{probe, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&pfd, 1, probe_wait_ms) <= 0)
            outcome = listener_probe::busy;
        else if (::getsockopt(probe, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            outcome = listener_probe::answers;
    }
    ::close(probe);
    return outcome;
}

// A pipe name as a log line may show it: control bytes as \xNN, at most 256 bytes of it.
std::string visible_pipe_name(std::string_view name) {
    constexpr std::size_t shown = 256;
    std::string out;
    for (const char c : name.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (name.size() > shown)
        out += "... (" + std::to_string(name.size()) + " bytes in all)";
    return out;
}

} // namespace

fs::path socket_path_for_pipe(std::string_view pipe_name) {
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    if (pipe_name.substr(0, prefix.size()) == prefix)
        pipe_name.remove_prefix(prefix.size());
    const bool control = std::any_of(pipe_name.begin(), pipe_name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (pipe_name.empty() || control || pipe_name.find('/') != std::string_view::npos ||
        pipe_name.find('\\') != std::string_view::npos || pipe_name == "." || pipe_name == "..")
        throw io_error("invalid pipe name: " + visible_pipe_name(pipe_name), EINVAL);
    // Only the name is bounded: the socket is bound and, where its path is too long for an
    // address, reached through its folder, however deep that is.
    if (!local_socket_name_fits(std::string(pipe_name)))
        throw io_error("the pipe name " + visible_pipe_name(pipe_name) + " is too long (at most " +
                           std::to_string(max_local_socket_name) + " bytes)",
                       ENAMETOOLONG);
    fs::path path;
    try {
        path = runtime_dir() / std::string(pipe_name);
    } catch (const folder_error& e) {
        throw io_error(e.what(), EPERM);
    }
    return path;
}

bool peer_is_this_user(uid_t peer_uid, pid_t peer_pid, uid_t own_uid, const fs::path& socket) {
    if (peer_uid == own_uid)
        return true;
    if (kit::global_logger_mgr::might_log(kit::LOG_LEVEL_WARNING))
        kit::global_logger_mgr::instance()->log(
            "platform", kit::LOG_LEVEL_WARNING, __FILE__, __func__, __LINE__, "",
            "Refusing connection at " + socket.string() + " from process " +
                std::to_string(peer_pid) + ": it runs as uid " + std::to_string(peer_uid) +
                ", not as this program's user (uid " + std::to_string(own_uid) + ").\n");
    return false;
}

// ---- stream -------------------------------------------------------------------------------

local_stream::local_stream(int fd) : fd_(fd) {
    set_nonblocking(fd_);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        peer_pid_ = cred.pid;
        peer_uid_ = cred.uid;
    }
}

local_stream::~local_stream() {
    close();
}

std::shared_ptr<local_stream> local_stream::adopt(int fd) {
    if (fd < 0)
        throw io_error("invalid socket", EBADF);
    return std::shared_ptr<local_stream>(new local_stream(fd));
}

std::pair<std::shared_ptr<local_stream>, std::shared_ptr<local_stream>> local_stream::pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw io_error("socketpair failed: " + errno_text(errno), errno);
    return {adopt(fds[0]), adopt(fds[1])};
}

std::shared_ptr<local_stream> local_stream::connect(std::string_view pipe_name) {
    const fs::path socket = socket_path_for_pipe(pipe_name);
    // In the runtime folder the system gives (a root: a link there is the user's choice), or,
    // when that is the user's temporary folder, through the folder as it was opened and held,
    // never again by its path; with no descriptor of its own unless the path is too long for
    // an address.
    local_address reached;
    std::string why;
    if (const int err = reached.reach(socket, why))
        throw io_error("cannot connect to " + socket.string() + ": " + why, err);
    return connect_at(socket, reached);
}

std::shared_ptr<local_stream> local_stream::connect_path(const fs::path& socket) {
    fs::path root;
    fs::path below;
    if (socket.filename().empty() || !split_at_known_root(socket.parent_path(), root, below))
        throw io_error("no folder for the socket " + socket.string(), EINVAL);
    // Reached through its folder opened once and checked (the kernel's name of the open
    // descriptor), never again by the folder's path.
    const open_folder folder(open_socket_folder(root, below, socket.parent_path()));
    local_address reached;
    std::string why;
    if (!reached.in_folder(folder.fd(), socket.filename().string(), why))
        throw io_error("cannot connect to " + socket.string() + ": " + why, ENAMETOOLONG);
    return connect_at(socket, reached);
}

std::shared_ptr<local_stream> local_stream::connect_at(const fs::path& socket,
                                                       const local_address& reached) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw io_error("socket failed: " + errno_text(errno), errno);
    // A listener whose queue of newcomers stays full would keep a plain connect waiting for
    // ever: the send time-out bounds that wait (a local connect waits by it).
    const timeval room_wait{connect_room_wait_ms / 1000, (connect_room_wait_ms % 1000) * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &room_wait, sizeof room_wait);
    int rc;
    do
        rc = ::connect(fd, reached.get(), reached.size());
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS)
            throw io_error("cannot connect to " + socket.string() +
                               ": the server takes no connection (its queue stays full)",
                           EAGAIN);
        throw io_error("cannot connect to " + socket.string() + ": " + errno_text(e), e);
    }
    const timeval no_limit{0, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &no_limit, sizeof no_limit);
    auto stream = adopt(fd);
    if (stream->peer_uid() != ::geteuid())
        throw io_error("the server at " + socket.string() + " runs as another user", EPERM);
    return stream;
}

bool local_stream::flush_locked() {
    while (pending_offset_ < pending_.size()) {
        ssize_t n = ::send(fd_, pending_.data() + pending_offset_,
                           pending_.size() - pending_offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            broken_ = true;
            pending_.clear();
            pending_offset_ = 0;
            return false;
        }
        pending_offset_ += static_cast<std::size_t>(n);
    }
    if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
    } else if (pending_offset_ > (1u << 20)) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pending_offset_));
        pending_offset_ = 0;
    }
    return true;
}

void local_stream::update_interest_locked(bool force) {
    if (!queue_ || ending_ || fd_ < 0)
        return;
    bool want = pending_offset_ < pending_.size();
    if (want == write_interest_ && !force)
        return;
    epoll_event ev{};
    ev.events = (read_paused_ ? 0u : (EPOLLIN | EPOLLRDHUP)) | (want ? EPOLLOUT : 0u);
    ev.data.u64 = registration_;
    if (::epoll_ctl(queue_->poll_handle(), EPOLL_CTL_MOD, fd_, &ev) == 0)
        write_interest_ = want;
}

void local_stream::set_pending_write_limit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_limit_ = limit;
}

std::size_t local_stream::pending_write() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() - pending_offset_;
}

void local_stream::pause_reading(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_paused_ == paused)
        return;
    read_paused_ = paused;
    update_interest_locked(true);
}

bool local_stream::is_reading_paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_paused_;
}

void local_stream::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool local_stream::write(const void* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || broken_)
        return false;
    // Also for a first write: one reply larger than the limit would otherwise wait whole for
    // a peer that never reads.
    if (pending_.size() - pending_offset_ + size > pending_limit_)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    pending_.insert(pending_.end(), p, p + size);
    if (!flush_locked())
        return false;
    if (queue_) {
        update_interest_locked();
        return true;
    }
    // Not attached: nobody else will send the rest, so wait for the socket here.
    while (pending_offset_ < pending_.size()) {
        pollfd pfd{fd_, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, 5000);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            broken_ = true;
            return false;
        }
        if (!flush_locked())
            return false;
    }
    return true;
}

void local_stream::close() {
    async_io_queue* queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue = queue_;
    }
    if (queue)
        queue->detach(*this);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool local_stream::is_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0 && !broken_;
}

bool local_stream::is_attached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_ != nullptr && !ending_;
}

// ---- event queue --------------------------------------------------------------------------

struct async_io_queue::impl {
    struct entry {
        std::shared_ptr<local_stream> stream;
        stream_event_sink* sink = nullptr;
        std::vector<std::uint8_t> buffer;
    };

    int epoll_fd = -1;
    int wake_fd = -1;
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<std::uint64_t, std::shared_ptr<entry>> entries;
    std::unordered_map<const local_stream*, std::uint64_t> ids;
    std::uint64_t next_id = 1;
    std::uint64_t dispatching = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::thread::id thread_id;

    // Removes a registration; the caller holds the mutex.
    void remove_locked(std::uint64_t id) {
        auto it = entries.find(id);
        if (it == entries.end())
            return;
        local_stream& s = *it->second->stream;
        {
            std::lock_guard<std::mutex> stream_lock(s.mutex_);
            if (s.fd_ >= 0)
                ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, s.fd_, nullptr);
            s.queue_ = nullptr;
            s.registration_ = 0;
            s.write_interest_ = false;
            s.ending_ = false;
        }
        ids.erase(&s);
        entries.erase(it);
    }

    // Before the last event of a stream: it is no longer watched and counts as detached, yet
    // stays registered until the sink returns, so that a detach or close on another thread
    // meanwhile waits for that delivery (its sink may be going away). The caller holds the
    // mutex.
    void end_locked(std::uint64_t id) {
        auto it = entries.find(id);
        if (it == entries.end())
            return;
        local_stream& s = *it->second->stream;
        std::lock_guard<std::mutex> stream_lock(s.mutex_);
        if (s.fd_ >= 0)
            ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, s.fd_, nullptr);
        s.write_interest_ = false;
        s.ending_ = true;
    }

    void handle(std::uint64_t id, std::uint32_t events, entry& e) {
        local_stream& s = *e.stream;
        if (events & EPOLLOUT) {
            bool drained = false;
            bool sent = false;
            std::size_t waiting = 0;
            {
                std::lock_guard<std::mutex> lock(s.mutex_);
                if (s.fd_ >= 0) {
                    const std::size_t before = s.pending_.size() - s.pending_offset_;
                    s.flush_locked();
                    waiting = s.pending_.size() - s.pending_offset_;
                    sent = waiting != before;
                    drained = waiting == 0;
                    s.update_interest_locked();
                }
            }
            if (sent)
                e.sink->handle_stream_sent(s, waiting);
            if (drained)
                e.sink->handle_stream_drained(s);
        }
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
            return;
        int fd;
        bool paused;
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
            fd = s.fd_;
            paused = s.read_paused_;
        }
        if (fd < 0)
            return;
        // Paused: an event that only says data is there waits for the resume.
        if (paused && !(events & (EPOLLHUP | EPOLLERR)))
            return;
        ssize_t n;
        do
            n = ::recv(fd, e.buffer.data(), e.buffer.size(), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            e.sink->handle_stream_read(s, e.buffer.data(), static_cast<std::size_t>(n));
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        const int err = n < 0 ? errno : 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            end_locked(id); // nothing follows the last event
        }
        if (n == 0 || err == ECONNRESET || err == EPIPE)
            e.sink->handle_stream_disconnect(s);
        else
            e.sink->handle_stream_error(s, io_error("read failed: " + errno_text(err), err));
        std::lock_guard<std::mutex> lock(mutex);
        remove_locked(id); // unless the sink closed the stream meanwhile
    }

    void run() {
        epoll_event events[32];
        while (!stopping.load()) {
            int n = ::epoll_wait(epoll_fd, events, 32, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < n && !stopping.load(); ++i) {
                const std::uint64_t id = events[i].data.u64;
                if (id == wake_id) {
                    std::uint64_t value;
                    (void)!::read(wake_fd, &value, sizeof value);
                    continue;
                }
                std::shared_ptr<entry> e;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    auto it = entries.find(id);
                    if (it == entries.end())
                        continue; // detached meanwhile
                    e = it->second;
                    dispatching = id;
                }
                handle(id, events[i].events, *e);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    dispatching = 0;
                }
                idle.notify_all();
            }
        }
    }
};

async_io_queue::async_io_queue() : impl_(std::make_unique<impl>()) {
    impl_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->epoll_fd < 0 || impl_->wake_fd < 0)
        throw io_error("cannot create the event queue: " + errno_text(errno), errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = wake_id;
    ::epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, impl_->wake_fd, &ev);
    impl_->thread = std::thread([this] { impl_->run(); });
    impl_->thread_id = impl_->thread.get_id();
}

async_io_queue::~async_io_queue() {
    stop();
    ::close(impl_->epoll_fd);
    ::close(impl_->wake_fd);
}

async_io_queue& async_io_queue::global() {
    // Never destroyed: clients may still detach from it while the process exits.
    static async_io_queue* queue = new async_io_queue;
    return *queue;
}

int async_io_queue::poll_handle() const {
    return impl_->epoll_fd;
}

void async_io_queue::attach(const std::shared_ptr<local_stream>& stream, stream_event_sink* sink,
                            std::size_t read_buffer_size) {
    if (!stream || !sink)
        throw std::invalid_argument("attach needs a stream and a sink");
    if (impl_->stopping.load())
        throw io_error("the event queue has stopped", ESHUTDOWN);
    auto e = std::make_shared<impl::entry>();
    e->stream = stream;
    e->sink = sink;
    e->buffer.resize(read_buffer_size ? read_buffer_size : 0x4000);

    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::lock_guard<std::mutex> stream_lock(stream->mutex_);
    if (stream->queue_)
        throw io_error("the stream is attached already", EBUSY);
    if (stream->fd_ < 0)
        throw io_error("the stream is closed", EBADF);
    const std::uint64_t id = impl_->next_id++;
    epoll_event ev{};
    bool want_write = stream->pending_offset_ < stream->pending_.size();
    ev.events = (stream->read_paused_ ? 0u : (EPOLLIN | EPOLLRDHUP)) | (want_write ? EPOLLOUT : 0u);
    ev.data.u64 = id;
    if (::epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, stream->fd_, &ev) != 0)
        throw io_error("cannot watch the stream: " + errno_text(errno), errno);
    stream->queue_ = this;
    stream->registration_ = id;
    stream->write_interest_ = want_write;
    impl_->entries[id] = std::move(e);
    impl_->ids[stream.get()] = id;
}

void async_io_queue::detach(local_stream& stream) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    auto it = impl_->ids.find(&stream);
    if (it == impl_->ids.end()) {
        return;
    }
    const std::uint64_t id = it->second;
    // Keep the stream alive until the mutex is released: the registration may hold its last
    // reference.
    std::shared_ptr<local_stream> keep = impl_->entries[id]->stream;
    impl_->remove_locked(id);
    if (std::this_thread::get_id() != impl_->thread_id)
        impl_->idle.wait(lock, [&] { return impl_->dispatching != id; });
    lock.unlock();
}

void async_io_queue::stop() {
    if (impl_->stopping.exchange(true))
        return;
    std::uint64_t one = 1;
    (void)!::write(impl_->wake_fd, &one, sizeof one);
    if (impl_->thread.joinable()) {
        if (std::this_thread::get_id() == impl_->thread_id)
            impl_->thread.detach();
        else
            impl_->thread.join();
    }
    std::vector<std::shared_ptr<local_stream>> keep;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& [id, e] : impl_->entries)
        keep.push_back(e->stream);
    while (!impl_->entries.empty())
        impl_->remove_locked(impl_->entries.begin()->first);
}

// ---- server -------------------------------------------------------------------------------

namespace {

// The socket files the servers of this process listen on, by device and inode: a name in a
// folder is told to be one of them without connecting to it.
struct served_sockets {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
};

served_sockets& served() {
    static auto* held = new served_sockets; // never destroyed: servers may close at exit
    return *held;
}

} // namespace

bool local_stream_server::listens_at(dev_t device, ino_t inode) {
    served_sockets& s = served();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.files.count({device, inode}) != 0;
}

std::unique_ptr<local_stream_server> local_stream_server::for_pipe(std::string_view pipe_name) {
    const fs::path socket = socket_path_for_pipe(pipe_name);
    std::unique_ptr<local_stream_server> server(new local_stream_server);
    server->open(socket, open_socket_folder(socket.parent_path(), {}, socket.parent_path()));
    return server;
}

std::unique_ptr<local_stream_server> local_stream_server::at_path(const fs::path& socket) {
    fs::path root;
    fs::path below;
    if (socket.filename().empty() || !split_at_known_root(socket.parent_path(), root, below))
        throw io_error("no folder for the socket " + socket.string(), EINVAL);
    const int folder = open_socket_folder(root, below, socket.parent_path());
    std::unique_ptr<local_stream_server> server(new local_stream_server);
    server->open(socket, folder);
    return server;
}

void local_stream_server::open(const fs::path& socket, int folder) {
    folder_ = folder;
    const std::string name = socket.filename().string();
    // The socket is bound, probed and reached through the folder held (the kernel's name of
    // the open descriptor), never again by the folder's path.
    local_address addr;
    std::string why;
    if (!addr.in_folder(folder_, name, why))
        throw io_error("cannot listen at " + socket.string() + ": " + why, ENAMETOOLONG);
    struct stat st {};
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            throw io_error(socket.string() + " exists and is not a socket of this user", EEXIST);
        // A server that still answers owns the name; one that does not has died.
        switch (probe_listener(addr)) {
        case listener_probe::answers:
            throw io_error("another server listens at " + socket.string(), EADDRINUSE);
        case listener_probe::busy:
            // Its queue of newcomers is full and stays so: someone holds the name. A connect
            // that waited for room would wait for ever.
            throw io_error("another server listens at " + socket.string() +
                               " and takes no connection (its queue is full)",
                           EADDRINUSE);
        case listener_probe::absent: break;
        }
        ::unlinkat(folder_, name.c_str(), 0);
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw io_error("socket failed: " + errno_text(errno), errno);
    // The folder is private (checked when it was opened), so the socket cannot be reached
    // before it is narrowed.
    if (::bind(fd_, addr.get(), addr.size()) != 0 ||
        ::fchmodat(folder_, name.c_str(), 0600, 0) != 0 || ::listen(fd_, 16) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        throw io_error("cannot listen at " + socket.string() + ": " + errno_text(e), e);
    }
    set_nonblocking(fd_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_, name.c_str(), 0);
        throw io_error("pipe failed: " + errno_text(e), e);
    }
    path_ = socket;
    struct stat made {};
    if (::fstatat(folder_, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        bound_device_ = made.st_dev;
        bound_inode_ = made.st_ino;
        bound_known_ = true;
        served_sockets& s = served();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.files.insert({bound_device_, bound_inode_});
    }
}

local_stream_server::~local_stream_server() {
    close();
    for (int& fd : wake_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    if (folder_ >= 0)
        ::close(folder_);
}

void local_stream_server::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;
    if (bound_known_) {
        served_sockets& s = served();
        std::lock_guard<std::mutex> served_lock(s.mutex);
        s.files.erase({bound_device_, bound_inode_});
        bound_known_ = false;
    }
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(folder_, path_.filename().c_str(), 0);
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
}

std::shared_ptr<local_stream> local_stream_server::accept(std::chrono::milliseconds timeout) {
    // A real wait in the kernel, so on the real clock. A time-out too long for the clock's
    // range (milliseconds::max() for "no limit") waits for ever instead of wrapping into the
    // past.
    clock& real = real_clock();
    const auto deadline = real.deadline_after(timeout);
    while (true) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd = fd_;
        }
        if (fd < 0)
            return nullptr;
        // poll() takes an int of milliseconds: longer waits go in slices, and a rest below one
        // millisecond is rounded up so the wait does not end early. Past the deadline there is
        // one more look without waiting, so a time-out of zero still takes a waiting connection.
        int slice = -1;
        bool last_look = false;
        if (deadline != clock::time_point::max()) {
            const auto now = real.now();
            if (now >= deadline) {
                slice = 0;
                last_look = true;
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
                slice = static_cast<int>(
                    std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
            }
        }
        pollfd pfds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int rc = ::poll(pfds, 2, slice);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            throw io_error("poll failed: " + errno_text(errno), errno);
        }
        if (rc == 0) {
            if (last_look)
                return nullptr;
            continue; // the slice ended: the deadline check above decides
        }
        if (pfds[1].revents)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0)
            return nullptr;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            throw io_error("accept failed: " + errno_text(errno), errno);
        }
        auto stream = local_stream::adopt(client);
        if (!peer_is_this_user(stream->peer_uid(), stream->peer_pid(), ::geteuid(), path_))
            continue; // dropped: the stream closes its socket
        return stream;
    }
}

} // namespace ombi::platform
