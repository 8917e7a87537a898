#include <ombi/platform/network_adapters.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace ombi::platform {

injected_adapter_events::injected_adapter_events() : thread_([this] { deliver(); }) {}

injected_adapter_events::~injected_adapter_events() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int injected_adapter_events::subscribe(handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int token = next_token_++;
    handlers_[token] = std::make_shared<handler>(std::move(h));
    return token;
}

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
        if (stopping_)
            return;
        const adapter_event event = std::move(queue_.front());
        queue_.pop_front();
        std::map<int, std::shared_ptr<handler>> targets = handlers_;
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

// Reads rtnetlink messages of links and addresses and feeds them to an injected source.
class netlink_adapter_events : public adapter_events_source {
public:
    netlink_adapter_events() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0)
            return;
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] { read(); });
    }
    ~netlink_adapter_events() override {
        stopping_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    int subscribe(handler h) override { return events_.subscribe(std::move(h)); }
    void unsubscribe(int token) override { events_.unsubscribe(token); }

private:
    void read() {
        alignas(nlmsghdr) char buffer[16384];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            std::size_t left = static_cast<std::size_t>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                adapter_event e;
                unsigned index = 0;
                switch (h->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                        continue;
                    e.what = h->nlmsg_type == RTM_NEWLINK ? adapter_event::kind::added
                                                          : adapter_event::kind::deleted;
                    index = static_cast<unsigned>(
                        static_cast<const ifinfomsg*>(NLMSG_DATA(h))->ifi_index);
                    break;
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                        continue;
                    e.what = adapter_event::kind::changed;
                    index = static_cast<const ifaddrmsg*>(NLMSG_DATA(h))->ifa_index;
                    break;
                default: continue;
                }
                char name[IF_NAMESIZE] = {};
                if (index != 0 && ::if_indextoname(index, name))
                    e.name = name;
                events_.inject(std::move(e));
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    injected_adapter_events events_;
    std::thread reader_;
};

} // namespace

adapter_events_source& system_adapter_events() {
    static netlink_adapter_events source;
    return source;
}

} // namespace ombi::platform
