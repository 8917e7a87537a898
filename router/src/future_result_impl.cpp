/*
 * Hands one completed request from the thread that finishes it to the threads waiting for it. The
 * first set_result stores the request under the mutex and wakes all waiters; get blocks without a
 * limit, wait_for until a deadline on the future's clock. fail takes the same path: it completes
 * an error reply tied to this future, so a waiter sees a refusal as an ordinary result.
 */
#include "future_result_impl.h"

#include <chrono>

#include <ombi/protocol/message.pb.h>

#include "deadline.h"
#include "log_support.h"
#include "request_impl.h"

namespace ombi::router {

std::shared_ptr<future_result_impl> future_result_impl::make(ombi::platform::clock& clock) {
    // One heap block for the future and its reference count.
    return std::make_shared<future_result_impl>(make_key(), clock);
}

request_ptr future_result_impl::get() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return static_cast<bool>(result_); });
    return result_;
}

bool future_result_impl::wait_for(std::int64_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Zero or a negative time only asks for the current state, which is_ready relies on to never
    // block.
    if (result_ || milliseconds <= 0)
        return static_cast<bool>(result_);
    return clock_.wait_until(lock, cv_, deadline_in(clock_, milliseconds),
                             [this] { return static_cast<bool>(result_); });
}

bool future_result_impl::is_ready() {
    return wait_for(0);
}

void future_result_impl::set_result(const request_ptr& completed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first result wins; a later one is dropped and logged after the lock is released.
        if (!result_) {
            result_ = completed;
            cv_.notify_all();
            return;
        }
    }
    ROUTER_WARNING("trying to set result to a future_result twice - are you trying to get results "
                   "from BROADCASTs?\n");
}

void future_result_impl::fail(const ombi::protocol::Message& envelope, std::int32_t code,
                              const std::string& what) {
    // The reply keeps what lets a sender match it to its message (id, verb, path, origin);
    // the payload is not echoed.
    ombi::protocol::Message reply;
    reply.set_msg_id(envelope.msg_id());
    reply.set_verb(envelope.verb());
    reply.set_path(envelope.path());
    reply.set_origin(envelope.origin());
    request_impl_ptr r = request_impl::make(std::move(reply), nullptr);
    // Has to come before the completion, which delivers the reply to the future set here.
    r->set_future(std::static_pointer_cast<future_result_impl>(self()));
    r->complete_with_error(code, what);
}

void future_result_impl::keep_request(const request_ptr& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(r);
}

} // namespace ombi::router
