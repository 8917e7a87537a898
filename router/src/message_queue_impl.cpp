/*
 * Serves one endpoint's requests in order on the router's pool. A push appends to queued_ and asks
 * for a job only when nobody else will look at the queue; the job moves each request into current_
 * and pending_, runs its handler without the lock, and goes on once current_ is free again.
 * Detaching or finalizing frees current_, and finalizing also takes the request out of pending_
 * and schedules a new job if the last one has left. The lists, current_, servicing_ and tokens_
 * are shared under the queue's lock, which is let go before calls into the router or a handler.
 */
#include "message_queue_impl.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <typeinfo>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/protocol/message.pb.h>

#include "log_support.h"
#include "request_impl.h"
#include "router_impl.h"

namespace ombi::router {

using ombi::protocol::Message;
using ombi::protocol::Result;

namespace {

const char* line_break_after(const std::string& attachment) {
    return attachment.empty() ? "" : "\n";
}

} // namespace

message_queue_impl::message_queue_impl(router_impl& router, std::string name)
    : router_(&router), name_(std::move(name)) {}

std::shared_ptr<message_queue_impl> message_queue_impl::make(router_impl& router,
                                                             std::string name) {
    return create<message_queue_impl>(router, std::move(name));
}

message_queue_impl::~message_queue_impl() {
    // The tokens are moved out under the lock and handed to the router after it is released: a
    // registration record's lock comes before this queue's in the lock order, so the router must
    // not be entered with this one held.
    std::vector<std::uint32_t> tokens;
    {
        auto guard = write_lock();
        tokens.swap(tokens_);
    }
    for (std::uint32_t token : tokens)
        router_->unregister_token(token);
}

std::shared_ptr<message_queue_impl> message_queue_impl::self_impl() {
    return std::static_pointer_cast<message_queue_impl>(self());
}

std::uint32_t
message_queue_impl::register_handler(std::int32_t verb, const std::string& path,
                                     handler_function handler,
                                     std::shared_ptr<const google::protobuf::Message> prototype) {
    const std::uint32_t token =
        router_->add_route(self_impl(), verb, path, std::move(handler), std::move(prototype));
    // Token 0 stands for a failed registration; it is not recorded, and unregister_handler ignores
    // it.
    if (token != 0) {
        {
            auto guard = write_lock();
            tokens_.push_back(token);
        }
        ROUTER_DEBUG("Successfully registered for subscription path : %s \n",
                     ombi::util::echo_of(path).c_str());
    }
    return token;
}

void message_queue_impl::unregister_handler(std::uint32_t token) {
    if (token == 0)
        return;
    {
        // Only a token this queue still holds reaches the router: once the router has
        // taken them all back (its shut-down, or its destructor), it may be gone.
        auto guard = write_lock();
        auto it = std::find(tokens_.begin(), tokens_.end(), token);
        if (it == tokens_.end())
            return;
        // Erasing before the call to the router means that of two callers with the same token only
        // one gets through; the other no longer finds it and returns.
        tokens_.erase(it);
    }
    router_->unregister_token(token);
}

ombi::protocol::RegistrationTokens message_queue_impl::registration_tokens() const {
    ombi::protocol::RegistrationTokens out;
    auto guard = read_lock();
    for (std::uint32_t token : tokens_)
        out.add_tokens(token);
    return out;
}

void message_queue_impl::unregister_all() {
    std::vector<std::uint32_t> tokens;
    {
        auto guard = write_lock();
        tokens.swap(tokens_);
    }
    for (std::uint32_t token : tokens)
        router_->unregister_token(token);
}

// Polls with no time limit and sleeps before the first look, so even an idle queue costs about 10
// ms. A handler of this queue must not call it: servicing_ stays above zero while that handler
// runs, so the wait would never end.
void message_queue_impl::wait_until_idle() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto guard = read_lock();
        // pending_ also holds detached requests, so the queue counts as idle only after those are
        // finalized too.
        if (!current_ && servicing_ == 0 && pending_.empty() && queued_.empty())
            return;
    }
}

std::vector<request_ptr> message_queue_impl::queued_requests() const {
    auto guard = read_lock();
    return std::vector<request_ptr>(queued_.begin(), queued_.end());
}

std::vector<request_ptr> message_queue_impl::pending_requests() const {
    auto guard = read_lock();
    return std::vector<request_ptr>(pending_.begin(), pending_.end());
}

// Whatever escapes the processing loop is logged and stops here, so it does not reach the pool's
// worker.
void message_queue_impl::runner::execute(const std::atomic<bool>&) {
    try {
        queue_.process_next_request();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("global", "%s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("global", "%s\n", "Caught unknown exception!");
    }
}

ombi::platform::kit::run_loop::job::ptr message_queue_impl::processing_job() {
    // The pointer addresses runner_ but shares ownership of the whole queue, so the queue cannot
    // be destroyed while the pool still holds the job.
    return ombi::platform::kit::run_loop::job::ptr(self_impl(), &runner_);
}

// The flag starts out true, so a call schedules nothing until take_service_flag has cleared it.
// After that the exchange lets just one of several concurrent callers schedule the job.
void message_queue_impl::request_service() {
    // The job is scheduled outside the queue's spin lock: scheduling takes the pool's
    // mutex and wakes a worker.
    if (!service_enabled_.exchange(true, std::memory_order_acq_rel))
        router_->schedule_queue(self_impl());
}

bool message_queue_impl::take_service_flag() {
    return service_enabled_.exchange(false, std::memory_order_acq_rel);
}

bool message_queue_impl::is_service_enabled() const {
    return service_enabled_.load(std::memory_order_acquire);
}

// The caller must hold the queue's lock, since both lists and current_ are read here. With 10
// pending requests the first 8 are listed, followed by "... and 2 more pending". The current
// request normally shows up among the pending ones as well.
void message_queue_impl::log_activity_locked() const {
    constexpr std::size_t most = log_support::MAX_LISTED_REQUESTS;
    OMBI_LOG_INFO(log_support::CHANNEL, " processing is active for %s:\n", name_.c_str());
    for (std::size_t i = 0; i < pending_.size() && i < most; ++i)
        OMBI_LOG_INFO(log_support::CHANNEL, "  pending %s\n", pending_[i]->to_string().c_str());
    if (pending_.size() > most)
        OMBI_LOG_INFO(log_support::CHANNEL, "  ... and %zu more pending\n", pending_.size() - most);
    if (current_)
        OMBI_LOG_INFO(log_support::CHANNEL, "  current %s\n", current_->to_string().c_str());
    for (std::size_t i = 0; i < queued_.size() && i < most; ++i)
        OMBI_LOG_INFO(log_support::CHANNEL, "  queued %s\n", queued_[i]->to_string().c_str());
    if (queued_.size() > most)
        OMBI_LOG_INFO(log_support::CHANNEL, "  ... and %zu more queued\n", queued_.size() - most);
}

bool message_queue_impl::push_request(const std::shared_ptr<request_impl>& r) {
    const bool needs_job = enqueue_request(r);
    if (needs_job)
        router_->schedule_queue(self_impl());
    return needs_job;
}

bool message_queue_impl::enqueue_request(const std::shared_ptr<request_impl>& r) {
    const bool info = log_support::enabled(ombi::util::logging::LEVEL_INFO);
    r->set_queue(self_impl());
    auto guard = write_lock();
    if (info)
        OMBI_LOG_INFO(log_support::CHANNEL, "pushing request %s onto %s\n", r->to_string().c_str(),
                      name_.c_str());
    queued_.push_back(r);
    // A job is needed only if this is the sole waiting request, no job is in its loop and nothing
    // is current. Otherwise a running job will reach it, finalize_request will schedule one, or an
    // earlier push already asked. Two quick pushes onto an idle queue give sizes 1 and 2, so only
    // the first returns true and one job serves both. A caller that ignores true leaves the queue
    // stalled, because later pushes see a size above 1.
    if (queued_.size() == 1 && servicing_ == 0 && !current_) {
        if (info)
            OMBI_LOG_INFO(log_support::CHANNEL, " starting new processing job for %s\n",
                          name_.c_str());
        return true;
    }
    if (info)
        log_activity_locked();
    return false;
}

request::status message_queue_impl::run_request(const std::shared_ptr<request_impl>& r) {
    using ombi::util::logging::LEVEL_DEBUG;
    // The handler lives in the request's registration record (or the request itself),
    // which the request keeps for as long as it runs.
    const handler_function& handler = r->routed_handler();
    if (!handler) {
        // Left open, it would stay current for good and block the queue behind it.
        ROUTER_ERROR("Q(%s): De-queued a request (%s), but it doesn't have a handler!\n",
                     name_.c_str(), r->to_string().c_str());
        return r->complete_with_error(
            Result::INVALID_ARG, "no handler for '" + log_support::verb_name(r->envelope().verb()) +
                                     " " + ombi::util::echo_of(r->envelope().path()) + "'.");
    }

    if (log_support::enabled(LEVEL_DEBUG)) {
        const std::string attachment =
            r->envelope().has_payload() ? log_support::masked_json(r->envelope()) : std::string();
        OMBI_LOG_DEBUG(log_support::CHANNEL, "Q(%s): handling %s\n%.10000s%s", name_.c_str(),
                       r->to_string().c_str(), attachment.c_str(), line_break_after(attachment));
    }

    request::status status;
    const request_ptr as_request = r;
    // What the handler throws is turned into an error result on the request: INVALID_ARG when the
    // payload could not be unpacked, FAULTED with a crash report for the rest. The loop then goes
    // on with the returned status as after a normal return.
    try {
        status = handler(as_request);
    } catch (const request_unpack_exception& e) {
        status = r->complete_with_error(Result::INVALID_ARG, e.what());
    } catch (const std::exception& e) {
        const std::string type = log_support::exception_class_name(e);
        ombi::crash_reporting::exception_event(2, "router message handler", type.c_str(),
                                               "message handler for %s raised an exception: %s",
                                               r->to_string().c_str(), e.what());
        status = r->complete_with_error(Result::FAULTED, type + ", " + e.what());
    } catch (...) {
        ROUTER_ERROR("message handler raised and unknown exception!\n");
        ombi::crash_reporting::exception_event(2, "router message handler", "unknown",
                                               "message handler for %s raised an unknown exception",
                                               r->to_string().c_str());
        status = r->complete_with_error(Result::FAULTED, "Handler raised an unknown exception.");
    }

    ROUTER_DEBUG("Q(%s): handled  %s\n", name_.c_str(), r->to_string().c_str());
    return status;
}

void message_queue_impl::process_next_request() {
    auto guard = write_lock();
    // Counted under the lock, so that pushes and finalizations from now on leave the remaining
    // queue to this loop instead of scheduling another job.
    ++servicing_;
    for (;;) {
        if (current_ || queued_.empty())
            break;
        std::shared_ptr<request_impl> r = std::move(queued_.front());
        queued_.pop_front();
        // An outside sender's request whose answer would go nowhere, or find no room, is not
        // served: a client that sent thousands costs a look at each, not their handlers.
        const request_impl::unserved outcome =
            r->unserved_outcome(router_->drops_outside_requests());
        // A request that is not served never enters current_ or pending_, so the next one can be
        // taken at once. The lock is released while it is refused or destroyed, as either may run
        // code from outside the queue.
        if (outcome != request_impl::unserved::serve) {
            guard.unlock();
            if (outcome == request_impl::unserved::refuse)
                r->refuse_unserved();
            r.reset(); // a drop is never answered: its callback goes with it
            guard.lock();
            continue;
        }
        // Both are set before the lock is released: another job then sees current_ and leaves, and
        // finalize_request finds the request even if the handler completes it before returning.
        current_ = r;
        pending_.push_back(r);
        guard.unlock();

        const request::status status = run_request(r);

        guard.lock();
        // A detached request gives up its turn but stays in pending_ until it is finalized. With
        // any other status current_ is left alone: if the request was finalized meanwhile it is
        // already empty and the loop continues, otherwise the loop ends at its next check. The
        // comparison keeps this from clearing a request that another job has since made current.
        if (status == request::DETACHED && current_ == r)
            current_.reset();
        // The request (through its handler) may hold the last reference to the endpoint
        // that owns this queue; that endpoint's destructor takes this queue's lock.
        guard.unlock();
        r.reset();
        guard.lock();
    }
    // The count drops under the same hold of the lock in which the loop decided to stop, so no
    // push can fall between the two and be left without a job.
    --servicing_;
    guard.unlock();
    ROUTER_INFO("finished processing requests on queue '%s'\n", name_.c_str());
}

void message_queue_impl::finalize_request(const std::shared_ptr<request_impl>& r) {
    using ombi::util::logging::LEVEL_DEBUG;
    if (log_support::enabled(LEVEL_DEBUG)) {
        const Message& envelope = r->envelope();
        // The message body is logged only for gets and for failures.
        const bool attach = r->is_get() || !r->succeeded();
        const std::string attachment = attach ? log_support::masked_json(envelope) : std::string();
        OMBI_LOG_DEBUG(log_support::CHANNEL, "Q(%s): finalized %s\n%.10000s%s", name_.c_str(),
                       r->to_string().c_str(), attachment.c_str(), line_break_after(attachment));
    }
    bool needs_job = false;
    {
        auto guard = write_lock();
        auto it = std::find(pending_.begin(), pending_.end(), r);
        if (it != pending_.end())
            pending_.erase(it);
        // Done even when the request was no longer in pending_, as after cancel_token_requests, so
        // a cancelled request that was running still frees the queue.
        if (current_ == r)
            current_.reset();
        // While a job is in its loop it checks the queue again itself, so a handler that completes
        // its request before returning needs no new job; one completed after the loop has ended
        // does. Finalizing a detached request while another is current may also ask for a job,
        // which finds current_ set and leaves.
        needs_job = !queued_.empty() && servicing_ == 0;
    }
    if (needs_job) {
        ROUTER_DEBUG("Q(%s): queue not empty and not being serviced... requesting new thread...\n",
                     name_.c_str());
        router_->schedule_queue(self_impl());
    }
}

void message_queue_impl::cancel_token_requests(std::uint32_t token) {
    std::vector<std::shared_ptr<request_impl>> cancelled;
    {
        auto guard = write_lock();
        std::deque<std::shared_ptr<request_impl>> keep_queued;
        // Requests are moved to one of two lists, both keeping arrival order, and the swap then
        // discards the emptied pointers. Cancelling token 5 among queued tokens 5, 7, 5 keeps the
        // 7 and collects the other two.
        for (auto& r : queued_) {
            if (r->registration_token() == token)
                cancelled.push_back(std::move(r));
            else
                keep_queued.push_back(std::move(r));
        }
        queued_.swap(keep_queued);
        std::vector<std::shared_ptr<request_impl>> keep_pending;
        for (auto& r : pending_) {
            if (r->registration_token() == token)
                cancelled.push_back(std::move(r));
            else
                keep_pending.push_back(std::move(r));
        }
        pending_.swap(keep_pending);
    }
    // Completed only after the lock is released, since completing a request can lead back into
    // this queue, and finalize_request takes the same lock.
    for (const auto& r : cancelled)
        r->complete_with_error(Result::CANCELLED, "endpoint was unregistered.");
}

} // namespace ombi::router
