/*
 * Passes global events to a single callback through a process-wide dispatcher, created at first
 * use and again after destroy(). An event raised while no callback is set is dropped, not queued.
 */
#include <ombi/corvel/global_events.h>

namespace ombi::corvel::global_events {

namespace {

std::mutex& dispatcher_lock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<corvel_global_events_dispatcher>& dispatcher_slot() {
    static std::unique_ptr<corvel_global_events_dispatcher> d;
    return d;
}

} // namespace

// The callback runs with mutex_ held. Clearing it from another thread thus waits for a call in
// progress, and the callback itself must not raise an event or change the callback.
void corvel_global_events_dispatcher::dispatch(const std::shared_ptr<global_corvel_event>& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event && callback_)
        callback_(event);
}

void corvel_global_events_dispatcher::set_callback(global_event_callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

void corvel_global_events_dispatcher::clear_callback() {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

corvel_global_events_dispatcher& corvel_global_events_dispatcher::instance() {
    std::lock_guard<std::mutex> lock(dispatcher_lock());
    auto& slot = dispatcher_slot();
    if (!slot)
        slot = std::make_unique<corvel_global_events_dispatcher>();
    return *slot;
}

// No reference from instance() may still be in use here.
void corvel_global_events_dispatcher::destroy() {
    std::lock_guard<std::mutex> lock(dispatcher_lock());
    dispatcher_slot().reset();
}

void raise(std::shared_ptr<global_corvel_event> event) {
    corvel_global_events_dispatcher::instance().dispatch(event);
}

} // namespace ombi::corvel::global_events
