/*
 * Owns the endpoints, the queues, the route table and the worker pool, and takes a message from
 * its sender to the handlers' queues. A message is checked, given an origin and then treated by
 * phase: held back while idle, routed while active, cancelled or dropped when down. dispatch()
 * picks the matching records under the routes lock and delivers after it, making requests through
 * a factory that the caller supplies. held_back_lock_ covers both the list of waiting messages and
 * the change of phase, so that start-up does not strand a message. Each of the other tables has a
 * lock of its own.
 */
#include "router_impl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>

#include <ombi/platform/kit/job_queue.h>
#include <ombi/platform/kit/system_info.h>
#include <ombi/util/dp_queue.h>
#include <ombi/util/protobuf_utils.h>

#include "callback_queue.h"
#include "future_result_impl.h"
#include "log_support.h"
#include "router_watchdog.h"

namespace ombi::router {

using ombi::protocol::Message;
using ombi::protocol::Result;
using read_guard = std::shared_lock<ombi::platform::kit::spin_rw_lock>;
using write_guard = std::unique_lock<ombi::platform::kit::spin_rw_lock>;

namespace {

// Handed out under the routes lock held for writing; 0 means "nothing registered".
std::uint32_t next_token = 1;

// At least 8 workers: 4 processors give 8, 16 processors give 16.
std::size_t router_worker_count() {
    return std::max<std::size_t>(8, ombi::platform::system_info::instance().processor_count());
}

} // namespace

router_impl::router_impl(std::string name, router_options options)
    : name_(std::move(name)), options_(options),
      clock_(options_.clock ? *options_.clock : ombi::platform::real_clock()) {
    // Each state copies itself into phase_, which the sending paths compare against without asking
    // the state machine.
    ombi::util::state* idle = state_.add_state("idle", [this] { phase_.store(phase::idle); });
    ombi::util::state* active = state_.add_state("active", [this] { phase_.store(phase::active); });
    ombi::util::state* down = state_.add_state("down", [this] { phase_.store(phase::down); });
    // The phases form a ring, idle to active to down and back to idle; there is no step from idle
    // straight to down.
    state_.add_transition(idle, active, "activate");
    state_.add_transition(active, down, "shutdown");
    state_.add_transition(down, idle, "reset");
    state_.set_initial_state(idle);

    callback_queue_ = callback_queue::acquire();

    ombi::platform::kit::job_queue::options pool;
    pool.name = "router";
    pool.worker_count = router_worker_count();
    jobs_ = std::make_unique<ombi::platform::kit::job_queue>(pool);

    watchdog_ = std::make_unique<router_watchdog>(options_.watchdog_period, clock_);
    // Started last, when the callback queue, the pool and the watchdog exist.
    state_.start();
}

router_impl::~router_impl() {
    // The order matters from here to the end: first the threads that could still touch requests
    // stop, then the waiting messages are cancelled, then endpoints and queues go, and the
    // callback queue is let go of last.
    watchdog_->stop();
    // No job may run a handler of an endpoint that is about to go.
    jobs_->stop();
    cancel_held_back();
    // Swapped out under the lock and destroyed after it, so an endpoint's destructor can call into
    // the router without meeting a spin lock that this thread holds.
    std::vector<endpoint_ptr> endpoints;
    {
        write_guard guard(endpoints_lock_);
        endpoints.swap(endpoints_);
    }
    endpoints.clear();
    std::vector<message_queue_impl_ptr> queues;
    {
        write_guard guard(queues_lock_);
        queues.swap(queues_);
    }
    // Without a shut-down the queues still hold registrations: giving them up here answers
    // their queued senders, and keeps a queue that outlives the router (or that only a
    // route record kept alive, dying while the route table is torn down) from calling
    // back into a router that is gone.
    for (const auto& q : queues)
        q->unregister_all();
    queues.clear();
    // The cancellations above are answered on the callback queue; letting go of it first
    // would drop them, and their senders would wait for good.
    callback_queue::drain();
    callback_queue_.reset();
}

std::string router_impl::state_name() {
    return state_.current_state_name();
}

void router_impl::fire(const char* event) {
    // hold_back() tests the phase under this same lock. A message is therefore either in the list
    // before the phase changes, where release_held_back() finds it, or its sender sees the new
    // phase and routes it.
    write_guard guard(held_back_lock_);
    state_.process_event(event);
}

// --- endpoints and queues -------------------------------------------------------------

void router_impl::register_endpoint(std::unique_ptr<endpoint_base> endpoint) {
    if (!endpoint)
        return;
    ROUTER_DEV("registering new endpoint: %p: %s\n", static_cast<void*>(endpoint.get()),
               endpoint->name().c_str());
    endpoint_ptr shared(std::move(endpoint));
    write_guard guard(endpoints_lock_);
    if (message_queue_ptr queue = shared->get_message_queue())
        queue->take_service_flag();
    endpoints_.push_back(std::move(shared));
}

message_queue_ptr router_impl::create_message_queue(const std::string& name) {
    // The list shares ownership with the caller, which lets the destructor make every listed queue
    // give up its registrations.
    message_queue_impl_ptr queue = message_queue_impl::make(*this, name);
    write_guard guard(queues_lock_);
    queues_.push_back(queue);
    return queue;
}

void router_impl::release_message_queue(message_queue_ptr& queue) {
    if (!queue)
        return;
    {
        // The queue leaves the list first and unregisters after the lock is free, so the queues
        // lock is not held while routes are taken away.
        write_guard guard(queues_lock_);
        queues_.erase(std::remove(queues_.begin(), queues_.end(), queue), queues_.end());
    }
    queue->unregister_all();
    queue.reset();
}

// --- routes ---------------------------------------------------------------------------

std::uint32_t router_impl::add_route(const message_queue_impl_ptr& queue, std::int32_t verb,
                                     const std::string& path, handler_function handler,
                                     std::shared_ptr<const google::protobuf::Message> prototype) {
    // 0 tells the caller that there is no token to unregister later.
    if (!queue || verb == Message::INVALID || path.empty())
        return 0;
    // Subscriptions are stored under the verb that senders use: dispatch() compares the record's
    // verb with the envelope's, and an envelope with SUBSCRIBE is turned away before it gets
    // there.
    const std::int32_t stored_verb =
        verb == Message::SUBSCRIBE ? static_cast<std::int32_t>(Message::BROADCAST) : verb;

    // Two handlers are "the same" only by the address of a wrapped handler function;
    // lambdas and bound members all compare equal, so a queue gets one per verb and path.
    auto key = [](const handler_function& h) -> const void* {
        return h.target<handler_function>();
    };

    write_guard guard(routes_lock_);
    // This runs before the prototype is stored, so a refused duplicate changes neither the
    // prototypes nor the version. A second lambda for the same verb, path and queue has the same
    // null key as the first and ends here.
    auto range = routes_.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        const endpoint_context_ptr& record = it->second;
        if (record->verb() == stored_verb && record->queue() == queue &&
            key(record->handler()) == key(handler))
            return 0;
    }
    // The first prototype for a verb and path stays, and the version moves only when one was
    // really added. A prototype without a handler is kept too: the listing shows it as a route
    // that nobody serves.
    if (prototype &&
        prototypes_.emplace(std::make_pair(stored_verb, path), std::move(prototype)).second)
        ++routes_version_;
    if (!handler)
        return 0;
    ++routes_version_;
    const std::uint32_t token = next_token++;
    auto record = endpoint_context::make(token, stored_verb, path, queue, std::move(handler));
    // Keeping the iterator lets unregister_token() erase exactly this entry when several records
    // share the path.
    by_token_.emplace(token, routes_.emplace(path, std::move(record)));
    return token;
}

void router_impl::unregister_token(std::uint32_t token) {
    if (token == 0)
        throw std::invalid_argument("cannot unregister invalid tokens!");
    write_guard guard(routes_lock_);
    auto found = by_token_.find(token);
    // An unknown token is ignored, so unregistering the same one twice does no harm; only 0
    // throws.
    if (found == by_token_.end())
        return;
    // This reference keeps the record alive past the two erasures. A dispatch() that picked the
    // record earlier may hold one as well, and has to find it unregistered when it delivers.
    endpoint_context_ptr record = found->second->second;
    routes_.erase(found->second);
    by_token_.erase(found);
    ++routes_version_;
    record->unregister();
}

void router_impl::unregister_in_place_for_testing(std::uint32_t token) {
    // The record stays in both tables, so dispatch() goes on finding it and meets a record that is
    // already unregistered, as it otherwise would only in a race.
    read_guard guard(routes_lock_);
    auto found = by_token_.find(token);
    if (found != by_token_.end())
        found->second->second->unregister();
}

std::unique_ptr<google::protobuf::Message>
router_impl::find_payload_prototype(std::int32_t verb, const std::string& path) const {
    read_guard guard(routes_lock_);
    // The key holds the stored verb, so the prototype of a subscription is found under BROADCAST.
    // Prototypes stay when their routes are unregistered.
    auto it = prototypes_.find(std::make_pair(verb, path));
    if (it == prototypes_.end())
        return nullptr;
    // New() makes an empty message of the same type, which the caller owns.
    return std::unique_ptr<google::protobuf::Message>(it->second->New());
}

void router_impl::list_routes(ombi::protocol::Routes& routes) const {
    // The listing is kept together with the version of the tables it was made from. With both at 5
    // the kept one is copied; once a registration moves the tables to 6, a fresh one is built.
    std::uint64_t version;
    {
        read_guard guard(routes_lock_);
        version = routes_version_;
    }
    {
        std::lock_guard<std::mutex> lock(listing_mutex_);
        if (listing_ && listing_version_ == version) {
            routes.CopyFrom(*listing_);
            return;
        }
    }
    auto fresh = std::make_shared<ombi::protocol::Routes>();
    // Built without the listing mutex, so others can still be served from the kept one. The
    // version returned was read under the same lock as the routes, and may be newer than the one
    // read above.
    version = make_listing(*fresh);
    routes.CopyFrom(*fresh);
    std::lock_guard<std::mutex> lock(listing_mutex_);
    // Two threads may build at once. If the listing for version 7 was stored first, the one for
    // version 6 is used for its own caller and not kept.
    if (!listing_ || listing_version_ < version) {
        listing_ = std::move(fresh);
        listing_version_ = version;
    }
}

std::uint64_t router_impl::make_listing(ombi::protocol::Routes& routes) const {
    std::vector<ombi::protocol::Routes::Route> listed;
    std::uint64_t version;
    {
        // One lock spans both tables and the version, so the listing matches exactly the version
        // it is filed under. The lambda reads prototypes_ and relies on that lock.
        read_guard guard(routes_lock_);
        version = routes_version_;
        auto describe = [this](ombi::protocol::Routes::Route& route, std::int32_t verb,
                               const std::string& path) {
            route.set_verb(static_cast<Message::Verb>(verb));
            route.set_path(path);
            auto proto = prototypes_.find(std::make_pair(verb, path));
            if (proto != prototypes_.end()) {
                route.set_payload(proto->second->GetDescriptor()->full_name());
                std::unique_ptr<google::protobuf::Message> example(proto->second->New());
                route.set_example_json(ombi::util::protobuf::to_string(*example, true, true));
            }
        };
        // Collects what the first loop listed, so that the second adds just the prototypes that no
        // handler serves; those entries have no endpoint name.
        std::set<std::pair<std::int32_t, std::string>> served;
        for (const auto& [path, record] : routes_) {
            ombi::protocol::Routes::Route route;
            describe(route, record->verb(), path);
            route.set_endpoint(record->queue()->name());
            listed.push_back(std::move(route));
            served.emplace(record->verb(), path);
        }
        for (const auto& [key, proto] : prototypes_) {
            if (served.count(key))
                continue;
            ombi::protocol::Routes::Route route;
            describe(route, key.first, key.second);
            listed.push_back(std::move(route));
        }
    }
    // Sorted after the lock is released. The sort is stable, so several queues on the same verb
    // and path keep the order of the table.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        if (a.verb() != b.verb())
            return a.verb() < b.verb();
        return a.path() < b.path();
    });
    for (auto& route : listed)
        *routes.add_route() = std::move(route);
    return version;
}

// --- sending --------------------------------------------------------------------------

bool router_impl::is_valid_message(const Message& envelope) const {
    if (envelope.verb() == Message::SUBSCRIBE) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "ERROR: It is NOT valid to send a message with verb "
                                             "'SUBSCRIBE'! Use the endpoint_base function "
                                             "'register_subscription' instead!\n");
        return false;
    }
    if (envelope.verb() == Message::UNSUBSCRIBE) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "ERROR: It is NOT valid to send a message with verb "
                                             "'UNSUBSCRIBE'! Unsubscribing is usually done "
                                             "by deleting the message_queue!\n");
        return false;
    }
    // A result field that is present but still INVALID passes, since it says the same as no
    // result.
    if (envelope.has_result() && envelope.result().code() != Result::INVALID) {
        OMBI_LOG_ERROR(log_support::CHANNEL,
                       "ERROR: It is NOT valid to send a message which has the RESULT already "
                       "filled in! Make sure to "
                       "use a CLEARED Message protocol buffer when sending messages");
        return false;
    }
    return true;
}

// A refusal quotes the sender's path as every refusal of a client's text does: its head only.
std::string router_impl::not_found_text(const Message& envelope) {
    return "message path '" + ombi::util::echo_of(envelope.path()) + "' not found.";
}

std::string router_impl::no_handler_text(const Message& envelope) {
    return "no handler for '" + log_support::verb_name(envelope.verb()) + " " +
           ombi::util::echo_of(envelope.path()) + "'.";
}

void router_impl::deliver(const endpoint_context_ptr& record, const request_impl_ptr& r,
                          std::vector<request_impl_ptr>& refused,
                          std::vector<ombi::platform::kit::run_loop::job::ptr>* jobs) {
    // Without a batch the record is told that it may schedule its queue by itself; with one, the
    // queue's job is collected and dispatch() enqueues them together.
    switch (record->push_request(r, jobs == nullptr)) {
    case endpoint_context::push_result::scheduled:
        // A queue without service enabled gets no job from the pool, the same rule as in
        // schedule_queue().
        if (jobs && record->queue()->is_service_enabled())
            jobs->push_back(record->queue()->processing_job());
        break;
    case endpoint_context::push_result::queued:
        if (log_support::enabled(ombi::util::logging::LEVEL_INFO)) {
            const message_queue_impl_ptr& queue = record->queue();
            OMBI_LOG_INFO(log_support::CHANNEL, "Queue %s busy processing other job\n",
                          queue->name().c_str());
            // Works on the list that the queue returns. Were the limit 10, a queue with 12 waiting
            // requests would log 10 of them and then "... and 2 more pending".
            const std::vector<request_ptr> pending = queue->pending_requests();
            constexpr std::size_t most = log_support::MAX_LISTED_REQUESTS;
            for (std::size_t i = 0; i < pending.size() && i < most; ++i)
                OMBI_LOG_INFO(log_support::CHANNEL, "  Pending: %s\n",
                              pending[i]->to_string().c_str());
            if (pending.size() > most)
                OMBI_LOG_INFO(log_support::CHANNEL, "  ... and %zu more pending\n",
                              pending.size() - most);
        }
        break;
    // Kept for dispatch() to answer once all deliveries are done.
    case endpoint_context::push_result::refused: refused.push_back(r); break;
    }
}

template <typename Factory>
router_impl::match router_impl::dispatch(const Message& envelope, Factory&& make) {
    // The records are picked under the routes lock and served after it: making requests,
    // pushing them onto queues and waking workers are no business of the route table.
    const bool single = envelope.verb() == Message::GET || envelope.verb() == Message::SET;
    // The first match is kept apart from the rest, so a message with one receiver needs no heap
    // block for a list.
    endpoint_context_ptr first;
    std::vector<endpoint_context_ptr> more;
    // Moves from no_path to no_verb when the path is known, and to delivered when a verb matches
    // too; the callers turn the first two into different error codes.
    match outcome = match::no_path;
    {
        read_guard guard(routes_lock_);
        auto range = routes_.equal_range(envelope.path());
        if (range.first != range.second)
            outcome = match::no_verb;
        for (auto it = range.first; it != range.second; ++it) {
            const endpoint_context_ptr& record = it->second;
            if (record->verb() != envelope.verb())
                continue;
            outcome = match::delivered;
            if (!first) {
                first = record;
                // GET and SET go to the first matching record in the table even when several
                // queues serve them. Callers rely on it: their factory may move the envelope out,
                // which works for a single call.
                if (single)
                    break;
            } else {
                more.push_back(record);
            }
        }
    }
    if (!first)
        return outcome;

    std::vector<request_impl_ptr> refused;
    if (more.empty()) {
        // The factory may have emptied the envelope once it returns, so the envelope is not read
        // after this point.
        deliver(first, make(first), refused, nullptr);
    } else {
        // A fan-out reaches the pool as one batch, with one wake-up per idle worker.
        std::vector<ombi::platform::kit::run_loop::job::ptr> jobs;
        jobs.reserve(more.size() + 1);
        deliver(first, make(first), refused, &jobs);
        for (const auto& record : more)
            deliver(record, make(record), refused, &jobs);
        if (!jobs.empty())
            jobs_->enqueue_jobs(jobs.data(), jobs.size());
    }
    // A request that an unregistered record refused would otherwise wait for good.
    for (const auto& r : refused)
        r->complete_with_error(Result::CANCELLED, "endpoint was unregistered.");
    // Stays delivered even when every record refused: those requests have been answered just
    // above, and a second error from the caller would be one too many.
    return outcome;
}

bool router_impl::hold_back(const request_impl_ptr& r) {
    // The phase is tested again under the lock because the caller's own look at it may be out of
    // date. On false the request was not kept and the caller has to route it.
    write_guard guard(held_back_lock_);
    if (current_phase() != phase::idle)
        return false;
    held_back_.push_back(r);
    return true;
}

void router_impl::fill_in_origin(Message& envelope) const {
    if (envelope.origin().empty())
        envelope.set_origin(name_);
}

// Has to name the same verbs as the early exit in dispatch(). If this said yes for a verb that
// reaches several records, the second one would get an envelope that the first had already
// emptied.
bool router_impl::reaches_one(const Message& envelope) {
    return envelope.verb() == Message::GET || envelope.verb() == Message::SET;
}

future_result_ptr router_impl::post_message(Message envelope) {
    std::shared_ptr<future_result_impl> future = future_result_impl::make(clock_);
    // A message that fails the check still gets a future, with the failure in it, so the caller
    // never waits on nothing.
    if (!is_valid_message(envelope)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "Trying to send invalid message! - not sending it.\n");
        future->fail(envelope, Result::INVALID_ARG, "message invalid!");
        return future;
    }
    fill_in_origin(envelope);

    if (current_phase() == phase::idle) {
        request_impl_ptr r = request_impl::make(std::move(envelope), nullptr);
        // Attached before the request is held back: release_held_back() looks for a live future to
        // decide how to send it, and may run as soon as the request is in the list.
        r->set_future(future);
        future->keep_request(r);
        if (hold_back(r)) {
            ROUTER_DEBUG("Message to >%s< is being held back until we're done with startup...\n",
                         ombi::util::echo_of(r->envelope().path()).c_str());
            return future;
        }
        // Start-up began meanwhile: route the request itself (it already carries the future).
        send_request(r);
        return future;
    }
    if (current_phase() == phase::down) {
        request_impl_ptr r = request_impl::make(std::move(envelope), nullptr);
        r->set_future(future);
        future->keep_request(r);
        ROUTER_DEBUG("Message to >%s< is being cancelled because we're shutting down...\n",
                     ombi::util::echo_of(r->envelope().path()).c_str());
        // Completed as any request is, so the future receives the cancellation through finish().
        r->complete_with_error(Result::CANCELLED, "system is shutting down.");
        return future;
    }

    // One record takes the envelope itself; several share one read-only copy.
    std::shared_ptr<const Message> shared;
    if (!reaches_one(envelope))
        shared = std::make_shared<const Message>(std::move(envelope));
    // Refers to the envelope itself for GET and SET, and the factory moves that away. It is read
    // again below only if nothing matched, in which case the factory did not run.
    const Message& routed = shared ? *shared : envelope;
    const match outcome = dispatch(routed, [&](const endpoint_context_ptr& record) {
        request_impl_ptr r = shared ? request_impl::make(record, shared, nullptr)
                                    : request_impl::make(record, std::move(envelope), nullptr);
        // Set before the request reaches a queue, since a worker could complete it at once and
        // finish() would find no future to tell.
        r->set_future(future);
        return r;
    });
    if (outcome == match::no_path)
        future->fail(routed, Result::NO_SUCH_PATH, not_found_text(routed));
    else if (outcome == match::no_verb)
        future->fail(routed, Result::INVALID_ARG, no_handler_text(routed));
    return future;
}

void router_impl::send_message(Message envelope, completion_callback callback,
                               request_group_ptr group) {
    // Here the only trace is the log: the callback is not called.
    if (!is_valid_message(envelope)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "Trying to send invalid message! - not sending it.\n");
        return;
    }
    // Nobody waits for it any more: the sender went, or the router is on its way down.
    if (group && (group->withdrawn() || drops_outside_requests()))
        return;
    // Has to happen before the envelope is shared, because the shared copy is read-only.
    fill_in_origin(envelope);

    // Read once, so the tests below agree on one phase even if it changes meanwhile.
    const phase now = current_phase();
    if (now != phase::active) {
        if (now == phase::idle) {
            // Envelope and callback are copied, not moved: if start-up began in between, the code
            // falls through and routes the originals.
            request_impl_ptr r = request_impl::make(envelope, callback);
            r->set_group(group);
            if (hold_back(r)) {
                ROUTER_DEBUG(
                    "Message to >%s< is being held back until we're done with startup...\n",
                    ombi::util::echo_of(envelope.path()).c_str());
                return;
            }
            // Start-up began meanwhile: fall through to routing.
        } else {
            ROUTER_DEBUG("Message to >%s< is being cancelled because we're shutting down...\n",
                         ombi::util::echo_of(envelope.path()).c_str());
            request_impl::make(std::move(envelope), std::move(callback))
                ->complete_with_error(Result::CANCELLED, "system is shutting down.");
            return;
        }
    }

    std::shared_ptr<const Message> shared;
    if (!reaches_one(envelope))
        shared = std::make_shared<const Message>(std::move(envelope));
    const Message& routed = shared ? *shared : envelope;
    // Each request gets its own copy of the callback, so a broadcast that reaches three handlers
    // can call it three times.
    const match outcome = dispatch(routed, [&](const endpoint_context_ptr& record) {
        request_impl_ptr r = shared ? request_impl::make(record, shared, callback)
                                    : request_impl::make(record, std::move(envelope), callback);
        // The group is in place before the request is queued, because the queue asks it whether to
        // serve, refuse or drop.
        r->set_group(group);
        return r;
    });
    // An unknown path without a callback ends silently. A missing handler makes a request even
    // then, so that finish() at least logs the failure.
    if (outcome == match::no_path) {
        if (callback)
            request_impl::make(routed, std::move(callback))
                ->complete_with_error(Result::NO_SUCH_PATH, not_found_text(routed));
    } else if (outcome == match::no_verb) {
        request_impl::make(routed, std::move(callback))
            ->complete_with_error(Result::INVALID_ARG, no_handler_text(routed));
    }
}

void router_impl::send_request(const request_impl_ptr& r) {
    const Message& envelope = r->envelope();
    bool first = true;
    // The request passed in is used for the first record, since it already carries the future or
    // the callback; making a new one would leave that future without an answer.
    const match outcome = dispatch(envelope, [&](const endpoint_context_ptr& record) {
        if (first) {
            first = false;
            r->set_route(record);
            return r;
        }
        // Only GET and SET arrive here; should another verb reach several records, each
        // still gets a request of its own.
        request_impl_ptr copy = request_impl::make(record, envelope, r->get_completion_callback());
        return copy;
    });
    // The request itself is completed, so whoever waits on it learns of the failure in the usual
    // way.
    if (outcome == match::no_path)
        r->complete_with_error(Result::NO_SUCH_PATH, not_found_text(envelope));
    else if (outcome == match::no_verb)
        r->complete_with_error(Result::INVALID_ARG, no_handler_text(envelope));
}

void router_impl::schedule_queue(const message_queue_impl_ptr& queue) {
    if (!queue->is_service_enabled())
        return;
    jobs_->enqueue_job(queue->processing_job());
}

std::size_t router_impl::enqueue_jobs(const ombi::platform::kit::run_loop::job::ptr* jobs,
                                      std::size_t count) {
    return jobs_->enqueue_jobs(jobs, count);
}

void router_impl::track_pending_request(const request_ptr& r) {
    // Called by defer() and detach() while they hold the request's write lock, whereas finish()
    // has released it before the removal below.
    watchdog_->add(r);
}

void router_impl::untrack_request(const request_ptr& r) {
    watchdog_->remove(r);
}

// --- held-back messages ---------------------------------------------------------------

void router_impl::release_held_back() {
    // Needs the idle phase to be over: while idle, send_message() would put a message back at the
    // end of the list and this loop would not finish. Messages leave in the order they came.
    for (;;) {
        request_impl_ptr r;
        {
            write_guard guard(held_back_lock_);
            if (held_back_.empty())
                return;
            // One message is taken at a time and sent without the lock, because sending may take
            // the same lock in hold_back().
            r = std::move(held_back_.front());
            held_back_.pop_front();
        }
        ROUTER_DEBUG("Sending delayed message to >%s<\n",
                     ombi::util::echo_of(r->envelope().path()).c_str());
        // With a live future this very request has to be routed, as the future waits for it. The
        // others are sent afresh with their callback and group, which also drops those whose
        // sender has withdrawn meanwhile.
        if (r->has_live_future())
            send_request(r);
        else
            send_message(r->envelope(), r->get_completion_callback(), r->group());
    }
}

void router_impl::cancel_held_back() {
    std::list<request_impl_ptr> held;
    {
        write_guard guard(held_back_lock_);
        // Emptied in one step and answered after the lock is free, so a completion that leads to
        // another send does not block on it.
        held.swap(held_back_);
    }
    for (const auto& r : held)
        r->complete_with_error(Result::CANCELLED, "system is shutting down.");
}

} // namespace ombi::router
