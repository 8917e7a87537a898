#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ombi/platform/hid.h"

// The event thread of a HID backend: events are posted from wherever the backend learns of
// them and reach the listeners one after another on a thread of their own, so that a listener
// may call back into the backend (open, enumerate) without meeting the backend's locks.

namespace ombi::platform::hid::detail {

class event_dispatcher {
public:
    event_dispatcher();
    // Stops the thread; events not yet delivered are dropped. From the event thread itself
    // (a listener let go of the backend) the thread finishes the current call and ends alone.
    ~event_dispatcher();
    event_dispatcher(const event_dispatcher&) = delete;
    event_dispatcher& operator=(const event_dispatcher&) = delete;

    std::uint64_t add(listener on_event);
    // The listener is not called again once this returns; waits for a call in progress
    // unless made on the event thread.
    void remove(std::uint64_t id);
    std::size_t size() const;

    // Queued for the listeners present now.
    void post(event e);

private:
    struct core;
    static void run(std::shared_ptr<core> c);
    std::shared_ptr<core> core_;
    std::thread thread_;
};

} // namespace ombi::platform::hid::detail
