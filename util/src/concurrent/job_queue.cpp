/*
 * Forwards the public calls to the implementation. activate(), start() and stop() let its
 * ConcurrentException through to the caller, while enqueue() turns a refusal, such as a queue that
 * is full or not activated, into false.
 */
#include "ombi/concurrent/job_queue.h"

#include "job_queue_impl.h"
#include "ombi/concurrent/concurrent_exception.h"

namespace ombi::concurrent {

JobQueue::JobQueue(StartupState startupState, ExecutorBackend executorBackend)
    : impl_(std::make_unique<impl::JobQueueImpl>(this, startupState, executorBackend)) {}

JobQueue::~JobQueue() {
    deactivate();
    impl_.reset();
}

void JobQueue::activate() {
    impl_->activate();
}
void JobQueue::start() {
    impl_->start();
}
void JobQueue::stop() {
    impl_->stop();
}
bool JobQueue::started() const {
    return impl_->started();
}

void JobQueue::deactivate() {
    try {
        // Only ConcurrentException is caught: the std::system_error for a call from one of the
        // queue's own threads passes through.
        impl_->deactivate();
    } catch (const ConcurrentException&) {
        // The shut-down sequence does not raise it; nothing to report to the caller.
    }
}

bool JobQueue::enqueue(std::unique_ptr<Job> job) {
    try {
        impl_->enqueue(std::move(job));
        return true;
    } catch (const ConcurrentException&) {
        return false;
    }
}

void JobQueue::set_name(const std::string& name) {
    impl_->set_name(name);
}

} // namespace ombi::concurrent
