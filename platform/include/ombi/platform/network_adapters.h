#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Changes of the machine's network adapters (links and their addresses), delivered one at a
// time, in order, on a delivery thread of the source: never on the thread that subscribes.

namespace ombi::platform {

struct adapter_event {
    enum class kind { added, deleted, changed };
    kind what = kind::changed;
    std::string name; // the adapter's name ("eth0"), empty when unknown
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

// The machine's adapters as rtnetlink reports them (links and IPv4/IPv6 addresses). Created on
// first use; when the kernel's socket cannot be opened it reports nothing.
adapter_events_source& system_adapter_events();

} // namespace ombi::platform
