/*
 * Turns the kernel's announcements about links and addresses into adapter events, which
 * subscribers receive on a separate delivery thread. An announcement serves only as a signal: the
 * reader thread then dumps both tables anew, compares them with the last snapshot and queues the
 * differences. The delivery thread takes the queue one event at a time and calls the handlers. The
 * snapshot is shared with callers asking for the present adapters, so it has its own mutex, which
 * is released before events are queued.
 */
#include <ombi/platform/network_adapters.h>

#include "netlink_messages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace ombi::platform {

// The thread may enter deliver() while the constructor is still initialising, so every member that
// deliver() uses must be declared before thread_.
injected_adapter_events::injected_adapter_events() : thread_([this] { deliver(); }) {}

injected_adapter_events::~injected_adapter_events() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex: otherwise the delivery thread could test its condition, miss the
        // notification and sleep on, and the join would never return.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int injected_adapter_events::subscribe(handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int token = next_token_++;
    // Shared ownership keeps a handler alive for a round of deliveries that copied the map before
    // the handler was erased.
    handlers_[token] = std::make_shared<handler>(std::move(h));
    return token;
}

// Once this returns on another thread, the handler is not running and will not be called again.
// The wait covers the whole round, so the caller must not hold a lock that a handler needs.
void injected_adapter_events::unsubscribe(int token) {
    std::unique_lock<std::mutex> lock(mutex_);
    handlers_.erase(token);
    // A delivery under way may still be calling the handler: wait for it, unless this is the
    // delivery thread itself (a handler unsubscribing itself).
    if (std::this_thread::get_id() != thread_.get_id())
        idle_.wait(lock, [this] { return !delivering_; });
}

void injected_adapter_events::inject(adapter_event event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(event));
    }
    wake_.notify_all();
}

void injected_adapter_events::deliver() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping comes before the queue: events still waiting at destruction are dropped.
        if (stopping_)
            return;
        const adapter_event event = std::move(queue_.front());
        queue_.pop_front();
        // Handlers may subscribe or unsubscribe during the round without disturbing this copy. One
        // added meanwhile hears from the next event on; one removed by another handler may still
        // get this event.
        std::map<int, std::shared_ptr<handler>> targets = handlers_;
        // Raised before the mutex is released, so that an unsubscribe arriving during the calls
        // sees that it has to wait.
        delivering_ = true;
        lock.unlock();
        for (auto& [token, h] : targets) {
            try {
                (*h)(event);
            } catch (...) {
                // A subscriber's failure must not end the deliveries of the others.
            }
        }
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

namespace {

constexpr std::size_t netlink_buffer_size = 32768;

// A netlink socket of the route family, bound to `groups` (none for one that only asks).
int netlink_open(std::uint32_t groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    // The port id stays zero, which lets the kernel choose a unique one at bind.
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct netlink_adapter_events::impl {
    int events_fd = -1; // hears the kernel's announcements
    int dump_fd = -1;   // asks for the tables
    std::uint32_t dump_port = 0;
    // Used by the constructor before the reader starts and by the reader afterwards, so it needs
    // no lock.
    std::uint32_t seq = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    netlink::adapter_map current;
    injected_adapter_events events;
    std::thread reader;

    impl() {
        // The listening socket is bound before the first dump: a change made while the tables are
        // read waits in it and causes another reading.
        events_fd = netlink_open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
        dump_fd = netlink_open(0);
        sockaddr_nl own{};
        socklen_t length = sizeof own;
        if (events_fd < 0 || dump_fd < 0 ||
            ::getsockname(dump_fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
            // Leaves events_fd at -1, so is_open() tells of the failure. No reader starts, and
            // subscribers simply hear nothing.
            close_all();
            return;
        }
        dump_port = own.nl_pid;
        // The first reading is taken before the constructor returns, so that what a caller
        // sees at once is already the namespace's.
        if (auto first = read_all())
            current = std::move(*first);
        reader = std::thread([this] { run(); });
    }
    ~impl() {
        stopping = true;
        if (reader.joinable())
            reader.join();
        // Closed only after the join, because the reader uses both descriptors until it ends.
        close_all();
    }
    void close_all() {
        if (events_fd >= 0)
            ::close(events_fd);
        if (dump_fd >= 0)
            ::close(dump_fd);
        events_fd = dump_fd = -1;
    }

    // One dump of links (RTM_GETLINK) or addresses (RTM_GETADDR) into `into`.
    netlink::dump_status dump(std::uint16_t type, netlink::adapter_map& into) {
        struct {
            nlmsghdr header;
            rtgenmsg body;
        } ask{};
        ask.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
        ask.header.nlmsg_type = type;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // A new number for each dump tells its answers from late ones of a dump given up earlier.
        ask.header.nlmsg_seq = ++seq;
        ask.body.rtgen_family = AF_UNSPEC;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(dump_fd, &ask, ask.header.nlmsg_len, 0,
                     reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
            return netlink::dump_status::failed;
        alignas(nlmsghdr) std::uint8_t buffer[netlink_buffer_size];
        for (;;) {
            pollfd p{dump_fd, POLLIN, 0};
            // The two seconds limit each wait for a datagram, not the whole dump.
            if (::poll(&p, 1, 2000) <= 0)
                return netlink::dump_status::failed; // the kernel always answers at once
            sockaddr_nl from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(dump_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return netlink::dump_status::failed;
            }
            if (from.nl_pid != 0)
                continue; // only the kernel's answers count
            const auto status = netlink::read_dump_datagram(buffer, static_cast<std::size_t>(n),
                                                            seq, dump_port, into, nullptr);
            if (status != netlink::dump_status::more)
                return status;
        }
    }

    // Every adapter with its addresses; nothing when the kernel cannot be read.
    std::optional<netlink::adapter_map> read_all() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Each attempt starts from an empty map, so a retry during the addresses also discards
            // the links already read.
            netlink::adapter_map all;
            auto links = dump(RTM_GETLINK, all);
            if (links == netlink::dump_status::retry)
                continue;
            if (links != netlink::dump_status::done)
                return std::nullopt;
            auto addresses = dump(RTM_GETADDR, all);
            if (addresses == netlink::dump_status::retry)
                continue;
            if (addresses != netlink::dump_status::done)
                return std::nullopt;
            return all;
        }
        return std::nullopt;
    }

    // Drains the announcements waiting; true when one of them came from the kernel (or some
    // were lost), so that the tables must be read again.
    bool drain() {
        alignas(nlmsghdr) std::uint8_t buffer[netlink_buffer_size];
        bool heard = false;
        for (;;) {
            sockaddr_nl from{};
            socklen_t from_length = sizeof from;
            // Never blocks: the loop ends when the socket is empty, so a burst of announcements
            // costs one reading of the tables.
            const ssize_t n = ::recvfrom(events_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == ENOBUFS) { // announcements were lost: the tables tell what changed
                    heard = true;
                    continue;
                }
                return heard;
            }
            heard = heard || from.nl_pid == 0;
        }
    }

    void run() {
        while (!stopping) {
            pollfd p{events_fd, POLLIN, 0};
            // The timeout lets an idle reader notice `stopping` within about 100 ms.
            if (::poll(&p, 1, 100) <= 0 || !drain())
                continue;
            // Read without the mutex, so adapters() does not wait for the kernel.
            auto now = read_all();
            if (!now)
                continue; // the next announcement tries again
            std::vector<adapter_event> changes;
            {
                std::lock_guard<std::mutex> lock(mutex);
                changes = netlink::diff_adapters(current, *now);
                // Replaced before the events go out: a handler that calls adapters() sees tables
                // at least as new as its event.
                current = std::move(*now);
            }
            for (auto& e : changes)
                events.inject(std::move(e));
        }
    }
};

netlink_adapter_events::netlink_adapter_events() : impl_(std::make_unique<impl>()) {}

netlink_adapter_events::~netlink_adapter_events() = default;

int netlink_adapter_events::subscribe(handler h) {
    return impl_->events.subscribe(std::move(h));
}

void netlink_adapter_events::unsubscribe(int token) {
    impl_->events.unsubscribe(token);
}

bool netlink_adapter_events::is_open() const {
    return impl_->events_fd >= 0;
}

std::vector<adapter_addresses> netlink_adapter_events::adapters() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<adapter_addresses> out;
    for (const auto& [index, a] : impl_->current)
        out.push_back(a);
    return out;
}

adapter_events_source& system_adapter_events() {
    // Built on first use and shared by all callers; its destructor joins both threads at program
    // exit.
    static netlink_adapter_events source;
    return source;
}

} // namespace ombi::platform
