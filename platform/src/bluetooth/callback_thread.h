#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ombi/platform/bluetooth.h"

// The callback thread of a Bluetooth backend: results, events and notified values are posted
// from wherever the backend learns of them and run one after another on a thread of their own,
// so that a callback may call back into the backend without meeting its locks.

namespace ombi::platform::bt::detail {

class callback_thread {
public:
    callback_thread();
    // Jobs not yet run are dropped. From the thread itself the thread ends alone.
    ~callback_thread();
    callback_thread(const callback_thread&) = delete;
    callback_thread& operator=(const callback_thread&) = delete;

    void post(std::function<void()> job);
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Event listeners: post_event() queues one call per listener present now.
    std::uint64_t add(listener on_event);
    // Not called again once this returns; waits for a call in progress unless on the thread.
    void remove(std::uint64_t id);
    void post_event(const event& e);

private:
    // Shared with the thread, which may outlive the object when it is the one destroying it.
    struct core {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> jobs;
        std::map<std::uint64_t, std::shared_ptr<listener>> listeners;
        std::uint64_t next_id = 1;
        std::uint64_t calling = 0; // the listener being called, 0 for none
        bool stopping = false;
    };
    static void run(std::shared_ptr<core> c);

    std::shared_ptr<core> core_;
    std::thread thread_;
};

} // namespace ombi::platform::bt::detail
