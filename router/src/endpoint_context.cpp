/*
 * Ties a handler's token, verb and path to the queue that serves it, and decides whether a request
 * may still enter that queue. Senders share the read lock and so do not shut each other out, while
 * unregistering takes the write lock. A request is therefore either queued before the cancellation
 * starts or refused after it.
 */
#include "endpoint_context.h"

#include "log_support.h"
#include "message_queue_impl.h"
#include "request_impl.h"

namespace ombi::router {

endpoint_context::endpoint_context(std::uint32_t token, std::int32_t verb, std::string path,
                                   std::shared_ptr<message_queue_impl> queue,
                                   handler_function handler)
    : token_(token), verb_(verb), path_(std::move(path)), queue_(std::move(queue)),
      handler_(std::move(handler)) {}

endpoint_context_ptr endpoint_context::make(std::uint32_t token, std::int32_t verb,
                                            std::string path,
                                            std::shared_ptr<message_queue_impl> queue,
                                            handler_function handler) {
    return create<endpoint_context>(token, verb, std::move(path), std::move(queue),
                                    std::move(handler));
}

endpoint_context::push_result endpoint_context::push_request(const std::shared_ptr<request_impl>& r,
                                                             bool schedule) {
    auto guard = read_lock();
    if (state_ != REGISTERED) {
        guard.unlock();
        ROUTER_WARNING("Message was sent to a non-idle or non-processing endpoint!\n");
        return push_result::refused;
    }
    // The read lock is still held here, so unregister cannot slip in between the state check and
    // the push and leave a request queued after its token was cancelled.
    const bool needs_job = schedule ? queue_->push_request(r) : queue_->enqueue_request(r);
    return needs_job ? push_result::scheduled : push_result::queued;
}

void endpoint_context::unregister() {
    auto guard = write_lock();
    state_ = UNREGISTERED;
    queue_->cancel_token_requests(token_);
}

bool endpoint_context::is_registered() const {
    auto guard = read_lock();
    return state_ == REGISTERED;
}

} // namespace ombi::router
