/*
 * Carries a request from one of the make() forms to the one completion that counts. The complete
 * forms gather a code, a text and sometimes a payload writer for finish(), which decides under the
 * write lock, records the result, lets go of the lock and then turns to the watchdog, the queue,
 * the callback and the future, in that order. The envelope may start out shared and read-only;
 * own_envelope_locked() puts a private copy in its place when something has to be written. defer()
 * and detach() hand a request that is still open to the watchdog, and finish() takes it back.
 */
#include "request_impl.h"

#include <atomic>
#include <cinttypes>
#include <utility>

#include <google/protobuf/any.pb.h>

#include <ombi/router/router.h>

#include "callback_queue.h"
#include "endpoint_context.h"
#include "future_result_impl.h"
#include "log_support.h"
#include "message_queue_impl.h"

namespace ombi::router {

using ombi::protocol::Message;
using ombi::protocol::Result;

namespace {

// Relaxed order is enough: the ids have to be distinct, and no other data is published through the
// counter.
std::atomic<std::int64_t> next_request_id{0};

// A poster that throws has not taken the job.
bool post_with(const completion_poster& poster, const std::function<void()>& job) {
    // Both handlers end in false, which finish() takes as a refusal and answers by posting the
    // same job to the callback queue.
    try {
        return poster(job);
    } catch (const std::exception& e) {
        ROUTER_ERROR("A completion poster failed (%s); the callback queue runs the callback\n",
                     e.what());
    } catch (...) {
        ROUTER_ERROR("%s", "A completion poster failed; the callback queue runs the callback\n");
    }
    return false;
}

} // namespace

// An empty callback has to come back empty: wrapped in posted_callback it would look set, finish()
// would post a job for it, and the call inside would throw std::bad_function_call.
completion_callback posted_completion(completion_poster poster, completion_callback callback) {
    if (!poster || !callback)
        return callback;
    return posted_callback{std::move(poster), std::move(callback)};
}

// owns_envelope_ tests the member shared_, so shared_ has to stay declared before it in the class;
// the other way round it would read a pointer that is not initialised yet. A null shared pointer
// makes the request own its envelope from the start.
request_impl::request_impl(make_key, Message envelope, std::shared_ptr<const Message> shared,
                           handler_function handler, std::shared_ptr<endpoint_context> record,
                           completion_callback callback)
    : id_(next_request_id.fetch_add(1, std::memory_order_relaxed)), envelope_(std::move(envelope)),
      shared_(std::move(shared)), owns_envelope_(!shared_), handler_(std::move(handler)),
      record_(std::move(record)), callback_(std::move(callback)) {}

request_impl::~request_impl() = default;

// One heap block for the request and its reference count.
request_impl_ptr request_impl::make(const endpoint_context_ptr& record, const Message& envelope,
                                    completion_callback callback) {
    return std::make_shared<request_impl>(make_key(), envelope, nullptr, handler_function{}, record,
                                          std::move(callback));
}

request_impl_ptr request_impl::make(const endpoint_context_ptr& record, Message&& envelope,
                                    completion_callback callback) {
    return std::make_shared<request_impl>(make_key(), std::move(envelope), nullptr,
                                          handler_function{}, record, std::move(callback));
}

request_impl_ptr request_impl::make(const endpoint_context_ptr& record,
                                    std::shared_ptr<const Message> envelope,
                                    completion_callback callback) {
    // The empty Message is a placeholder; envelope() reads the shared one until
    // own_envelope_locked() has filled it.
    return std::make_shared<request_impl>(make_key(), Message(), std::move(envelope),
                                          handler_function{}, record, std::move(callback));
}

request_impl_ptr request_impl::make(const Message& envelope, completion_callback callback) {
    return std::make_shared<request_impl>(make_key(), envelope, nullptr, handler_function{},
                                          nullptr, std::move(callback));
}

request_impl_ptr request_impl::make(Message&& envelope, completion_callback callback) {
    return std::make_shared<request_impl>(make_key(), std::move(envelope), nullptr,
                                          handler_function{}, nullptr, std::move(callback));
}

request_impl_ptr request_impl::make(const std::string& path, handler_function handler,
                                    completion_callback callback) {
    Message envelope;
    envelope.set_verb(Message::SET);
    envelope.set_path(path);
    return std::make_shared<request_impl>(make_key(), std::move(envelope), nullptr,
                                          std::move(handler), nullptr, std::move(callback));
}

const Message& request_impl::envelope() const {
    // The acquire pairs with the release store in own_envelope_locked(): a thread that sees true
    // also sees the finished copy. shared_ is kept after the switch, so a reference handed out
    // earlier stays valid.
    return owns_envelope_.load(std::memory_order_acquire) ? envelope_ : *shared_;
}

std::shared_ptr<const Message> request_impl::shared_envelope() const {
    auto guard = read_lock();
    if (!owns_envelope_.load(std::memory_order_acquire))
        return shared_;
    return std::make_shared<const Message>(envelope_);
}

void request_impl::own_envelope_locked() {
    // The caller holds the write lock. A second call changes nothing.
    if (owns_envelope_.load(std::memory_order_acquire))
        return;
    envelope_ = *shared_;
    // A result recorded while the envelope was shared lives in code_ and what_ alone. If a request
    // was refused with NOT_READY and message() is called afterwards, the new copy has to say
    // NOT_READY too, or it would look unanswered.
    if (code_ != Result::INVALID) {
        Result* result = envelope_.mutable_result();
        result->set_code(static_cast<Result::Code>(code_));
        result->set_what(what_);
    }
    // Stored last, because from here on readers without the lock go to envelope_.
    owns_envelope_.store(true, std::memory_order_release);
}

Message& request_impl::message() {
    // The first test spares later calls the lock. own_envelope_locked() tests again under it, so
    // two threads arriving together make one copy.
    if (!owns_envelope_.load(std::memory_order_acquire)) {
        auto guard = write_lock();
        own_envelope_locked();
    }
    return envelope_;
}

const handler_function& request_impl::routed_handler() const {
    auto guard = read_lock();
    return record_ ? record_->handler() : handler_;
}

handler_function request_impl::handler() const {
    return routed_handler();
}

std::uint32_t request_impl::registration_token() const {
    auto guard = read_lock();
    return record_ ? record_->token() : 0;
}

bool request_impl::try_unpack_payload(google::protobuf::Message& into) const {
    // An open request has code 0 and passes, so a handler can read the incoming payload with the
    // same call that a sender uses on the reply. Negative codes are failures and unpack nothing.
    if (result_code() < 0)
        return false;
    return response_payload().UnpackTo(&into);
}

void request_impl::unpack_payload(google::protobuf::Message& into) const {
    // Tested here as well because try_unpack_payload() returns false for a failed request and for
    // a payload of another type alike, and the two throw different texts.
    if (result_code() < 0)
        throw request_unpack_exception("Request status is not OK!");
    if (!try_unpack_payload(into))
        throw request_unpack_exception("Wrong payload format!");
}

const google::protobuf::Any& request_impl::response_payload() const {
    return envelope().payload(); // the default instance when there is none
}

std::string request_impl::to_string() const {
    const Message& e = envelope();
    std::string verb = log_support::verb_name(e.verb());
    std::string out = "[" + std::to_string(id_) + " - ";
    out += verb;
    out += ' ';
    // The path is what a client sent: a log line shows its head only.
    out += ombi::util::echo_of(e.path());
    out += ']';
    return out;
}

request::status request_impl::complete(const google::protobuf::Message& payload) {
    // The lambda may refer to the caller's payload because finish() runs it, if at all, before
    // returning.
    return finish(Result::SUCCESS, std::string(),
                  [&payload](Message& envelope) { envelope.mutable_payload()->PackFrom(payload); });
}

request::status request_impl::complete() {
    return finish(Result::SUCCESS, std::string(), nullptr);
}

request::status request_impl::complete_with_error(std::int32_t code, const std::string& what) {
    return finish(code, what, nullptr);
}

request::status request_impl::complete_with(const request_ptr& other) {
    // All three values are read before finish() locks this request, so the locks of the two
    // requests are not held together. The payload is copied once and then swapped in. If the other
    // request is still open its code is 0, which finish() turns down.
    google::protobuf::Any payload = other->response_payload();
    const std::int32_t code = other->result_code();
    const std::string what = other->result_what();
    return finish(code, what,
                  [&payload](Message& envelope) { envelope.mutable_payload()->Swap(&payload); });
}

request::status request_impl::complete_with(const Message& reply) {
    // A reply without a result gives 0, the value of INVALID: finish() logs it and leaves the
    // request open.
    const std::int32_t code =
        reply.has_result() ? static_cast<std::int32_t>(reply.result().code()) : 0;
    const std::string what = reply.has_result() ? reply.result().what() : std::string();
    return finish(code, what, [&reply](Message& envelope) {
        envelope.mutable_payload()->CopyFrom(reply.payload());
    });
}

// The caller holds the lock, for reading or for writing. A code recorded by finish() wins over a
// result found in the envelope.
std::int32_t request_impl::code_unlocked() const {
    if (code_ != Result::INVALID)
        return code_;
    // An envelope that arrived with a result, or one a handler filled in by hand.
    const Message& e = envelope();
    return e.has_result() ? static_cast<std::int32_t>(e.result().code()) : 0;
}

request_impl::unserved request_impl::unserved_outcome(bool router_stopping) const {
    if (!group_)
        return unserved::serve;
    // Dropping is tested before refusing, since a sender that has withdrawn needs no answer. A
    // stopping router drops requests with a group here; those without one have already been passed
    // for serving.
    if (router_stopping || group_->withdrawn())
        return unserved::drop;
    return group_->refusing() ? unserved::refuse : unserved::serve;
}

void request_impl::refuse_unserved() {
    finish(Result::NOT_READY, group_ ? group_->refusal() : std::string(), nullptr, false);
}

request::status request_impl::finish(std::int32_t code, const std::string& what,
                                     const std::function<void(Message&)>& write_payload,
                                     bool log_failure) {
    // These locals are filled under the lock and used after it, so nothing that is told about the
    // completion runs while the lock is held.
    std::shared_ptr<message_queue_impl> queue;
    std::shared_ptr<future_result_impl> future;
    bool has_callback = false;
    completion_poster poster;
    {
        // The test of the current code and the recording of the new one share this lock. When two
        // threads complete an open request together, the second finds the first one's code and
        // turns back.
        auto guard = write_lock();
        const std::int32_t current = code_unlocked();
        if (current == Result::CANCELLED) {
            // Cancelled by the router earlier: a late completion by the handler is expected.
            guard.unlock();
            untrack();
            return COMPLETED;
        }
        if (current != Result::INVALID) {
            guard.unlock();
            // A cancellation that comes after the answer simply loses; a second answer gets a
            // warning.
            if (code != Result::CANCELLED)
                ROUTER_WARNING("Request (%s) has completed already (code 0x%08x). Do NOT call "
                               "complete_* on it again!\n",
                               to_string().c_str(), static_cast<unsigned>(current));
            return COMPLETED;
        }
        // INVALID marks an open request, so recording it would announce a completion that
        // is_completed() denies. The request stays open and can still be completed.
        if (code == Result::INVALID) {
            guard.unlock();
            ROUTER_ERROR("Request (%s): Cannot complete with code INVALID!\n", to_string().c_str());
            return COMPLETED;
        }
        // Other requests may be reading the shared envelope, so a payload needs a private one
        // first.
        if (write_payload) {
            own_envelope_locked();
            write_payload(envelope_);
        }
        code_ = code;
        what_ = what;
        // While the envelope is shared, the result stays in code_ and what_, where result_code()
        // and result_what() look first.
        if (owns_envelope_.load(std::memory_order_acquire)) {
            Result* result = envelope_.mutable_result();
            result->set_code(static_cast<Result::Code>(code));
            // An empty text is the field's default; setting it would only cost a block.
            if (!what.empty() || !result->what().empty())
                result->set_what(what);
        }
        // The poster is taken out of the callback without running it. The future is held weakly,
        // so a sender that has let go of it leaves a null here.
        queue = queue_;
        has_callback = static_cast<bool>(callback_);
        if (const auto* posted = callback_.target<posted_callback>())
            poster = posted->poster;
        future = future_.lock();
    }
    untrack();
    if (code != Result::SUCCESS && log_failure)
        ROUTER_WARNING("Request (%s) failed with %08x: %s\n", to_string().c_str(),
                       static_cast<unsigned>(code), ombi::util::echo_of(what).c_str());

    // This reference keeps the request alive for the queue and for the job, which may run long
    // after this call.
    std::shared_ptr<request_impl> me = std::static_pointer_cast<request_impl>(self());
    if (queue)
        queue->finalize_request(me);
    if (has_callback) {
        std::function<void()> job = [me] { me->run_completion_callback(); };
        // The poster is given the job without losing it here. If it returns true, nothing else
        // happens; if it is missing, returns false or throws, the job moves to the callback queue.
        if (!(poster && post_with(poster, job)) && !callback_queue::post(std::move(job)))
            ROUTER_ERROR("Request (%s): no callback queue, the completion callback is dropped\n",
                         to_string().c_str());
    }
    // Told last, so a thread that wakes on the future finds the callback already handed over,
    // though perhaps not run yet.
    if (future)
        future->set_result(me);
    return COMPLETED;
}

void request_impl::run_completion_callback() {
    // Called through a copy and without the lock, so that the callback can use the request's own
    // locking methods.
    completion_callback callback = get_completion_callback();
    // Declared after the local copy and so destroyed before it: callback_ is emptied under the
    // lock, while shared objects it captured live on in the copy until the lock is free. Emptying
    // it also breaks the cycle of a callback that captured its own request.
    struct release_on_exit {
        request_impl* r;
        ~release_on_exit() {
            auto guard = r->write_lock();
            r->callback_ = nullptr;
        }
    } release{this};
    if (!callback)
        return;
    // Caught here whatever thread runs it: a sender's loop that takes posted callbacks must
    // not end on one that throws.
    try {
        callback(std::static_pointer_cast<request>(self()));
    } catch (const request_unpack_exception& e) {
        ROUTER_WARNING("Callback failed to unpack payload: %s. Continuing processing...\n",
                       e.what());
    } catch (const std::exception& e) {
        ROUTER_ERROR("The completion callback of Request (%s) failed: %s\n", to_string().c_str(),
                     e.what());
    } catch (...) {
        ROUTER_ERROR("The completion callback of Request (%s) failed\n", to_string().c_str());
    }
}

void request_impl::track() {
    tracked_.store(true, std::memory_order_release);
    if (auto* r = router::instance())
        r->track_pending_request(self());
}

void request_impl::untrack() {
    // The exchange lets one caller do the removal; for a request that was not tracked it ends
    // here.
    if (!tracked_.exchange(false, std::memory_order_acq_rel))
        return;
    if (auto* r = router::instance())
        r->untrack_request(self());
}

request::status request_impl::defer() {
    auto guard = write_lock();
    // Another thread may have answered before the handler got here. finish() has then recorded its
    // code and will not untrack again later, so tracking now would leave a completed request with
    // the watchdog. The lock keeps finish() from recording a code between the test and track().
    if (code_unlocked() == Result::INVALID)
        track();
    return PENDING;
}

request::status request_impl::detach() {
    auto guard = write_lock();
    if (code_unlocked() == Result::INVALID)
        track();
    return DETACHED;
}

request::status request_impl::forward_and_detach(const std::string& path,
                                                 const google::protobuf::Any* payload) {
    // Forwarded before detaching: if the answer is back already, detach() sees the code and does
    // not track.
    forward_to(path, payload);
    return detach();
}

void request_impl::forward_to(const std::string& path, const google::protobuf::Any* payload) {
    // The origin stays empty here, so the router fills in its own name when it sends the message.
    Message forwarded;
    const Message& own = envelope();
    forwarded.set_verb(own.verb());
    forwarded.set_path(path);
    if (payload)
        *forwarded.mutable_payload() = *payload;
    else if (own.has_payload())
        *forwarded.mutable_payload() = response_payload();

    router* r = router::instance();
    if (!r) {
        complete_with_error(Result::CANCELLED, "system is shutting down.");
        return;
    }
    // The callback holds this request until the forwarded one is answered, then takes over its
    // code, text and payload, failures included.
    std::shared_ptr<request_impl> me = std::static_pointer_cast<request_impl>(self());
    r->send_message(std::move(forwarded), [me](const request_ptr& done) {
        ROUTER_DEBUG("forwarding completing self:%s with %s\n", me->to_string().c_str(),
                     done->to_string().c_str());
        me->complete_with(done);
    });
}

bool request_impl::succeeded() const {
    return result_code() == Result::SUCCESS;
}

bool request_impl::is_completed() const {
    return result_code() != Result::INVALID;
}

std::int32_t request_impl::result_code() const {
    auto guard = read_lock();
    return code_unlocked();
}

std::string request_impl::result_what() const {
    auto guard = read_lock();
    // Once a code is recorded its text counts even when empty; the envelope's text is not
    // consulted.
    if (code_ != Result::INVALID)
        return what_;
    const Message& e = envelope();
    return e.has_result() ? e.result().what() : std::string();
}

void request_impl::set_future(const std::shared_ptr<future_result_impl>& future) {
    auto guard = write_lock();
    future_ = future;
}

completion_callback request_impl::get_completion_callback() const {
    auto guard = read_lock();
    return callback_;
}

bool request_impl::has_live_future() const {
    auto guard = read_lock();
    return static_cast<bool>(future_.lock());
}

void request_impl::set_route(const endpoint_context_ptr& record) {
    auto guard = write_lock();
    record_ = record;
    // From now on the record supplies the handler, so whatever the old one captured can go.
    handler_ = nullptr;
}

void request_impl::set_queue(const std::shared_ptr<message_queue_impl>& queue) {
    auto guard = write_lock();
    queue_ = queue;
}

} // namespace ombi::router
