#include "callback_queue.h"

#include <mutex>

#include <ombi/util/dp_queue.h>

namespace ombi::router::callback_queue {

namespace {

std::mutex holder_mutex;
std::weak_ptr<ombi::util::dp_queue> holder;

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
    queue->post(std::move(job));
    return true;
}

} // namespace ombi::router::callback_queue
