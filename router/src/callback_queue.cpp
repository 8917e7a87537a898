#include "callback_queue.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <ombi/util/dp_queue.h>

namespace ombi::router::callback_queue {

namespace {

std::mutex holder_mutex;
std::weak_ptr<ombi::util::dp_queue> holder;

// Jobs posted and not yet finished; the queue drops waiting jobs when it goes, so the
// router that lets go of it last must first see this reach zero.
std::mutex outstanding_mutex;
std::condition_variable outstanding_changed;
std::size_t outstanding = 0;
thread_local std::size_t running_here = 0;

// Goes with the posted function, whether the queue runs it or drops it.
struct outstanding_job {
    outstanding_job() {
        std::lock_guard<std::mutex> lock(outstanding_mutex);
        ++outstanding;
    }
    ~outstanding_job() {
        std::lock_guard<std::mutex> lock(outstanding_mutex);
        --outstanding;
        outstanding_changed.notify_all();
    }
    outstanding_job(const outstanding_job&) = delete;
    outstanding_job& operator=(const outstanding_job&) = delete;
};

} // namespace

std::shared_ptr<ombi::util::dp_queue> acquire() {
    std::lock_guard<std::mutex> lock(holder_mutex);
    std::shared_ptr<ombi::util::dp_queue> queue = holder.lock();
    if (!queue) {
        queue = std::make_shared<ombi::util::dp_queue>("router callback");
        holder = queue;
    }
    return queue;
}

bool post(std::function<void()> job) {
    std::shared_ptr<ombi::util::dp_queue> queue;
    {
        std::lock_guard<std::mutex> lock(holder_mutex);
        queue = holder.lock();
    }
    if (!queue)
        return false;
    queue->post([job = std::move(job), counted = std::make_shared<outstanding_job>()] {
        struct running_on_exit {
            running_on_exit() { ++running_here; }
            ~running_on_exit() { --running_here; }
        } running;
        job();
    });
    return true;
}

void drain() {
    std::unique_lock<std::mutex> lock(outstanding_mutex);
    outstanding_changed.wait(lock, [] { return outstanding <= running_here; });
}

} // namespace ombi::router::callback_queue
