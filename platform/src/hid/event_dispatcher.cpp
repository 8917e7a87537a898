/*
 * Runs listeners on one thread, fed by a queue under a single mutex. Posting pairs each event with
 * the ids of the listeners registered at that moment; the thread takes events in order, looks
 * every id up again and calls the listener with the mutex released. All shared state sits in a
 * reference-counted core, so the thread can outlive the dispatcher when a listener destroys it
 * from inside a call.
 */
#include "event_dispatcher.h"

#include <exception>

#include "hid_log.h"

namespace ombi::platform::hid::detail {

struct event_dispatcher::core {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable idle;
    bool stopping = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::shared_ptr<listener>> listeners;
    std::deque<std::pair<event, std::vector<std::uint64_t>>> queue;
    std::uint64_t calling = 0; // the listener being called, 0 when none
    std::thread::id thread_id;
};

event_dispatcher::event_dispatcher() : core_(std::make_shared<core>()) {
    thread_ = std::thread(run, core_);
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->thread_id = thread_.get_id();
}

event_dispatcher::~event_dispatcher() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopping = true;
        core_->queue.clear();
    }
    core_->changed.notify_all();
    if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach(); // the thread holds its own reference to the core
    else if (thread_.joinable())
        thread_.join();
}

std::uint64_t event_dispatcher::add(listener on_event) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    const std::uint64_t id = core_->next_id++;
    core_->listeners.emplace(id, std::make_shared<listener>(std::move(on_event)));
    return id;
}

void event_dispatcher::remove(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->listeners.erase(id);
    if (std::this_thread::get_id() == core_->thread_id)
        return;
    // Returning on the event thread above is needed: there the call in progress is the caller's
    // own, and waiting for it would never end.
    core_->idle.wait(lock, [&] { return core_->calling != id; });
}

std::size_t event_dispatcher::size() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->listeners.size();
}

void event_dispatcher::post(event e) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->stopping || core_->listeners.empty())
            return;
        // Ids are queued, not listeners: one removed before delivery is skipped, and one added
        // after the post does not get this event.
        std::vector<std::uint64_t> ids;
        for (const auto& entry : core_->listeners)
            ids.push_back(entry.first);
        core_->queue.emplace_back(std::move(e), std::move(ids));
    }
    core_->changed.notify_all();
}

void event_dispatcher::run(std::shared_ptr<core> c) {
    std::unique_lock<std::mutex> lock(c->mutex);
    while (true) {
        c->changed.wait(lock, [&] { return c->stopping || !c->queue.empty(); });
        if (c->stopping)
            return;
        auto [e, ids] = std::move(c->queue.front());
        c->queue.pop_front();
        for (std::uint64_t id : ids) {
            // The ids were already taken off the queue, so clearing it does not stop this loop;
            // the flag must be checked before each call.
            if (c->stopping)
                return;
            auto it = c->listeners.find(id);
            if (it == c->listeners.end())
                continue;
            // Holding a reference lets the listener remove itself during its call without being
            // destroyed while it runs.
            std::shared_ptr<listener> call = it->second;
            c->calling = id;
            lock.unlock();
            try {
                (*call)(e);
            } catch (const std::exception& ex) {
                OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "HID event listener threw: %s", ex.what());
            } catch (...) {
                OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "HID event listener threw");
            }
            // Released before the lock is taken again and before calling is cleared: if this is
            // the last reference, the listener's destructor may use the dispatcher, and remove()
            // returns only after it has run.
            call.reset();
            lock.lock();
            c->calling = 0;
            c->idle.notify_all();
        }
    }
}

} // namespace ombi::platform::hid::detail
