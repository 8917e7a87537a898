/*
 * Runs posted jobs one after another on a single worker thread and turns each event into one job
 * per listener registered at that moment. The mutex in the shared core guards the queue, the
 * listeners and the id being called. It is let go while a job runs, so a job may itself post, add
 * or remove. The worker holds its own reference to the core and can finish after its owner is
 * gone.
 */
#include "callback_thread.h"

#include <exception>

#include "bt_log.h"

namespace ombi::platform::bt::detail {

callback_thread::callback_thread()
    : core_(std::make_shared<core>()), thread_([c = core_] { run(c); }) {}

callback_thread::~callback_thread() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopping = true;
        core_->jobs.clear();
        core_->listeners.clear();
    }
    core_->wake.notify_all();
    // A thread cannot join itself, so when a callback destroys the object the worker is detached
    // and ends once that callback returns.
    if (on_thread())
        thread_.detach();
    else
        thread_.join();
}

void callback_thread::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->stopping)
            return;
        core_->jobs.push_back(std::move(job));
    }
    core_->wake.notify_one();
}

std::uint64_t callback_thread::add(listener on_event) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    const std::uint64_t id = core_->next_id++;
    core_->listeners[id] = std::make_shared<listener>(std::move(on_event));
    return id;
}

void callback_thread::remove(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->listeners.erase(id);
    // On the thread itself the wait would never end: calling is cleared only after the listener
    // returns.
    if (!on_thread())
        core_->idle.wait(lock, [&] { return core_->calling != id; });
}

void callback_thread::post_event(const event& e) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->stopping)
        return;
    // Weak because the job sits in the core's own queue, where a strong reference would form a
    // cycle.
    std::weak_ptr<core> weak = core_;
    for (const auto& entry : core_->listeners) {
        const std::uint64_t id = entry.first;
        // Looked up again when it runs: a listener removed meanwhile is skipped.
        core_->jobs.push_back([weak, id, e] {
            std::shared_ptr<core> c = weak.lock();
            if (!c)
                return;
            std::shared_ptr<listener> call;
            {
                std::lock_guard<std::mutex> inner(c->mutex);
                auto found = c->listeners.find(id);
                if (found == c->listeners.end())
                    return;
                call = found->second;
                // Set under the same lock as the lookup, so remove() either erases the entry first
                // or sees this id and waits.
                c->calling = id;
            }
            try {
                (*call)(e);
            } catch (const std::exception& ex) {
                OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "a Bluetooth listener threw: %s", ex.what());
            }
            {
                std::lock_guard<std::mutex> inner(c->mutex);
                c->calling = 0;
            }
            c->idle.notify_all();
        });
    }
    core_->wake.notify_one();
}

void callback_thread::run(std::shared_ptr<core> c) {
    std::unique_lock<std::mutex> lock(c->mutex);
    for (;;) {
        c->wake.wait(lock, [&] { return c->stopping || !c->jobs.empty(); });
        if (c->stopping)
            return;
        std::function<void()> job = std::move(c->jobs.front());
        c->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& ex) {
            OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "a Bluetooth callback threw: %s", ex.what());
        }
        // Captures are destroyed while unlocked, since one may own the callback_thread, whose
        // destructor takes this mutex.
        job = nullptr;
        lock.lock();
    }
}

} // namespace ombi::platform::bt::detail
