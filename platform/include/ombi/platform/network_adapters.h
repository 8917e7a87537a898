#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Changes of the machine's network adapters (links and their addresses), delivered one at a
// time, in order, on a delivery thread of the source: never on the thread that subscribes.

namespace ombi::platform {

// One adapter as the kernel reports it.
struct adapter_addresses {
    std::string name;     // "eth0"
    unsigned index = 0;   // the kernel's interface index
    bool up = false;      // switched on (IFF_UP)
    bool running = false; // up and with a carrier (IFF_RUNNING)
    // Its addresses with their prefix lengths ("10.0.0.2/24", "fe80::1/64"), sorted.
    std::vector<std::string> addresses;

    bool operator==(const adapter_addresses& o) const {
        return name == o.name && index == o.index && up == o.up && running == o.running &&
               addresses == o.addresses;
    }
    bool operator!=(const adapter_addresses& o) const { return !(*this == o); }
};

struct adapter_event {
    enum class kind { added, deleted, changed };
    kind what = kind::changed;
    std::string name; // the adapter's name ("eth0"), empty when unknown
    // The adapter before the change (deleted, changed) and after it (added, changed); empty
    // where the source cannot tell (an injected event).
    adapter_addresses before;
    adapter_addresses after;
};

class adapter_events_source {
public:
    using handler = std::function<void(const adapter_event&)>;
    virtual ~adapter_events_source() = default;
    // A token for unsubscribe. After unsubscribe returns, the handler is not running and will
    // not run again.
    virtual int subscribe(handler h) = 0;
    virtual void unsubscribe(int token) = 0;
};

// A source whose events the caller makes: tests inject them, and the system's source feeds
// what it hears from the kernel through it.
class injected_adapter_events : public adapter_events_source {
public:
    injected_adapter_events();
    ~injected_adapter_events() override;
    int subscribe(handler h) override;
    void unsubscribe(int token) override;
    // Queues the event for every subscriber; returns at once.
    void inject(adapter_event event);

private:
    void deliver();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<adapter_event> queue_;
    std::map<int, std::shared_ptr<handler>> handlers_;
    int next_token_ = 1;
    bool delivering_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The adapters of a network namespace as rtnetlink reports them: links and their IPv4 and IPv6
// addresses. The namespace is the one of the thread that makes the source. Whenever the kernel
// announces a change the source reads every adapter again and reports each one added, deleted
// or changed against what it last read, so that a burst of messages gives one event per
// adapter and a change the kernel's messages do not describe whole (a lost message) is still
// seen. When the kernel's sockets cannot be opened it reports nothing.
class netlink_adapter_events : public adapter_events_source {
public:
    netlink_adapter_events();
    ~netlink_adapter_events() override;
    netlink_adapter_events(const netlink_adapter_events&) = delete;
    netlink_adapter_events& operator=(const netlink_adapter_events&) = delete;

    int subscribe(handler h) override;
    void unsubscribe(int token) override;

    // Whether the kernel's sockets are open.
    bool is_open() const;
    // The adapters as last read, by index.
    std::vector<adapter_addresses> adapters() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The machine's adapters (a netlink_adapter_events made on first use, in the namespace of the
// thread that first asks).
adapter_events_source& system_adapter_events();

} // namespace ombi::platform
