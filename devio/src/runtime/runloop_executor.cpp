/*
 * Lets a foreign event loop run jobs by passing numbers through it. run_job stores the job and
 * gives its number to the sender callback; the loop later returns the number to call_from_runloop,
 * which removes the job and runs it. Jobs are accepted only between start and stop, and stop fails
 * those still stored. The wrapper class at the end forwards to the shared implementation and stops
 * it on destruction.
 */
#include "devio/runtime/runloop_executor.h"

#include "devio/runtime/executor_error.h"
#include "runloop_executor_impl.h"
#include "runtime_log.h"

namespace devio {

runloop_executor_impl::runloop_executor_impl() {
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::runloop_executor_impl",
                 "runloop_executor %p constructing", static_cast<void*>(this));
}

runloop_executor_impl::~runloop_executor_impl() {
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::~runloop_executor_impl",
                 "runloop_executor %p destructing, %d in-flight", static_cast<void*>(this),
                 static_cast<int>(messages_.size()));
}

void runloop_executor_impl::run_job(job j) {
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::run_job", "runloop_executor %p run_job",
                 static_cast<void*>(this));
    // Shared so that the job can be stored in the map and still be at hand here to fail when it is
    // refused.
    auto stored = std::make_shared<job>(std::move(j));
    bool accepted = false;
    std::uint32_t message = 0;
    sender_type sender;
    bool owner_set = false;
    std::weak_ptr<void> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A queue not yet started refuses jobs just as a stopped one does, with the same error.
        if (started_ && !stopped_) {
            // Numbers start at 0 and rise by one for each accepted job; refused jobs use none.
            message = next_message_++;
            messages_.emplace(message, stored);
            accepted = true;
            // Copied out so that the sender is called without mutex_. It may then call back into
            // this object, even running the job at once, without deadlock.
            sender = sender_;
            owner_set = owner_set_;
            owner = owner_;
        }
    }
    if (!accepted) {
        DEVIO_RT_LOG(2, "devio::runloop_executor_impl::run_job", "runloop_executor %p failing job",
                     static_cast<void*>(this));
        stored->fail(std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)));
        return;
    }
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::run_job",
                 "runloop_executor %p sending message %d", static_cast<void*>(this),
                 static_cast<int>(message));
    // If the owner has expired nothing is sent, and the job stays in messages_ until stop fails
    // it.
    if (owner_set) {
        // The owner is held while sending so that it cannot go away under the sender.
        if (std::shared_ptr<void> alive = owner.lock())
            sender(message);
    } else {
        sender(message);
    }
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::run_job", "runloop_executor %p run_job exit",
                 static_cast<void*>(this));
}

void runloop_executor_impl::start(sender_type sender) {
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::start", "runloop_executor %p start",
                 static_cast<void*>(this));
    // An empty sender is ignored and leaves the queue unstarted. Of several valid calls the first
    // wins.
    if (!sender)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_)
        return;
    sender_ = std::move(sender);
    started_ = true;
}

void runloop_executor_impl::call_from_runloop(std::uint32_t message) {
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::call_from_runloop",
                 "runloop_executor %p call_from_runloop message %d", static_cast<void*>(this),
                 static_cast<int>(message));
    std::shared_ptr<job> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Quiet return: stop has already taken the waiting jobs to fail them, so a late number is
        // expected.
        if (stopped_)
            return;
        auto it = messages_.find(message);
        if (it != messages_.end()) {
            // Removed before it runs, so a number runs its job at most once; a repeat ends in the
            // not found line below.
            found = std::move(it->second);
            messages_.erase(it);
        }
    }
    if (!found) {
        DEVIO_RT_LOG(0, "devio::runloop_executor_impl::call_from_runloop",
                     "runloop_executor %p job not found for message %d", static_cast<void*>(this),
                     static_cast<int>(message));
        return;
    }
    // The job runs with mutex_ released, so it may submit more jobs or call stop.
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::call_from_runloop",
                 "runloop_executor %p call_from_runloop message %d running job",
                 static_cast<void*>(this), static_cast<int>(message));
    (*found)();
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::call_from_runloop",
                 "runloop_executor %p call_from_runloop message %d exit", static_cast<void*>(this),
                 static_cast<int>(message));
}

// Does not wait for a job that is already running. A second call finds an empty map and fails
// nothing.
void runloop_executor_impl::stop() {
    std::map<std::uint32_t, std::shared_ptr<job>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        waiting.swap(messages_);
    }
    DEVIO_RT_LOG(2, "devio::runloop_executor_impl::stop",
                 "runloop_executor %p stopping with %d messages inflight", static_cast<void*>(this),
                 static_cast<int>(waiting.size()));
    // Failed outside the lock, in order of their numbers.
    for (auto& entry : waiting)
        entry.second->fail(
            std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)));
}

void runloop_executor_impl::set_weak_owner(std::weak_ptr<void> owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_set_ = true;
    owner_ = std::move(owner);
}

runloop_executor::runloop_executor()
    : safe_executor(executor(std::make_shared<runloop_executor_impl>())) {}

runloop_executor::~runloop_executor() {
    stop();
}

// The cast holds because the constructor installs this type. Callers keep the returned reference
// for the whole call, so the implementation survives even if a job destroys the wrapper.
std::shared_ptr<runloop_executor_impl> runloop_executor::impl() const {
    return std::static_pointer_cast<runloop_executor_impl>(get_impl());
}

void runloop_executor::start(sender_type sender) {
    if (auto i = impl())
        i->start(std::move(sender));
}

void runloop_executor::call_from_runloop(std::uint32_t message) {
    if (auto i = impl())
        i->call_from_runloop(message);
}

void runloop_executor::stop() {
    if (auto i = impl())
        i->stop();
}

void runloop_executor::set_weak_owner(std::weak_ptr<void> owner) {
    if (auto i = impl())
        i->set_weak_owner(std::move(owner));
}

} // namespace devio
