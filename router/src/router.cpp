/*
 * Gives programs two ways to the same router_impl: the methods of router, which pass their
 * arguments on, and free functions, which find the router through router::instance(). The sending
 * functions build an envelope that already names its origin, then either post it and return a
 * future, or send it with a callback that may be null. Most of the free functions throw when there
 * is no router; release_message_queue() copes without one, because queues can be given up while
 * the router is being destroyed.
 */
#include <ombi/router/router.h>

#include <stdexcept>

#include <google/protobuf/any.pb.h>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_lifecycler.h>

#include "router_impl.h"

namespace ombi::router {

using ombi::protocol::Message;

router::router(const std::string& name) : router(name, router_options{}) {}

router::router(const std::string& name, const router_options& options)
    : impl_(std::make_unique<router_impl>(name, options)) {}

router::~router() = default;

void router::add_endpoint(std::unique_ptr<endpoint_base> endpoint) {
    impl_->add_endpoint(std::move(endpoint));
}

message_queue_ptr router::create_message_queue(const std::string& name) {
    return impl_->create_message_queue(name);
}

// Takes the caller's pointer by reference because releasing also resets it; a null pointer is
// ignored.
void router::release_message_queue(message_queue_ptr& queue) {
    impl_->release_message_queue(queue);
}

std::unique_ptr<google::protobuf::Message>
router::find_payload_prototype(std::int32_t verb, const std::string& path) const {
    return impl_->find_payload_prototype(verb, path);
}

std::string router::name() const {
    return impl_->name();
}

void router::start() {
    impl_->perform_startup();
}

void router::stop() {
    impl_->perform_shutdown();
}

void router::send_message(Message envelope, completion_callback callback) {
    impl_->send_message(std::move(envelope), std::move(callback));
}

void router::send_message(Message envelope, completion_callback callback, request_group_ptr group) {
    impl_->send_message(std::move(envelope), std::move(callback), std::move(group));
}

void router::track_pending_request(const request_ptr& r) {
    impl_->track_pending_request(r);
}

void router::untrack_request(const request_ptr& r) {
    impl_->untrack_request(r);
}

// --- free functions ---------------------------------------------------------------------

namespace {

// A missing router is an error of the calling order, reported as an exception, so the functions
// that use this need no null test of their own.
router& the_router() {
    router* r = router::instance();
    if (!r)
        throw std::logic_error("the router does not exist (yet or any more)");
    return *r;
}

// The origin is filled in here, where the envelope is built, so that routing never has to
// copy an envelope only to name its sender.
Message envelope_for(const router& sender, Message::Verb verb, const std::string& path,
                     const google::protobuf::Message* payload) {
    // A null payload leaves the field unset, which a receiver can tell from a payload that is
    // present but empty.
    Message envelope;
    envelope.set_verb(verb);
    envelope.set_path(path);
    envelope.set_origin(sender.name());
    if (payload)
        envelope.mutable_payload()->PackFrom(*payload);
    return envelope;
}

} // namespace

future_result_ptr get(const std::string& path) {
    // The future is the sender's one way to the outcome: an unknown path or a missing handler
    // comes back through it as a failed result, not as an exception.
    return the_router().impl().post_message(
        envelope_for(the_router(), Message::GET, path, nullptr));
}

future_result_ptr set(const std::string& path) {
    return set(path, nullptr);
}

future_result_ptr set(const std::string& path, const google::protobuf::Message* payload) {
    return the_router().impl().post_message(
        envelope_for(the_router(), Message::SET, path, payload));
}

future_result_ptr remove(const std::string& path, const google::protobuf::Message* payload) {
    return the_router().impl().post_message(
        envelope_for(the_router(), Message::REMOVE, path, payload));
}

void send_set(const std::string& path, const google::protobuf::Message* payload) {
    // With a null callback nobody is told the outcome.
    the_router().send_message(envelope_for(the_router(), Message::SET, path, payload), nullptr);
}

void set_with_callback(const std::string& path, const google::protobuf::Message* payload,
                       completion_callback callback) {
    // The callback goes along with the request and, on a normal reply, runs on the callback queue
    // unless posted_completion() gave it a poster that takes the job.
    the_router().send_message(envelope_for(the_router(), Message::SET, path, payload),
                              std::move(callback));
}

void get_with_callback(const std::string& path, const google::protobuf::Message* payload,
                       completion_callback callback) {
    the_router().send_message(envelope_for(the_router(), Message::GET, path, payload),
                              std::move(callback));
}

void get_with_callback(const std::string& path, completion_callback callback) {
    get_with_callback(path, nullptr, std::move(callback));
}

void broadcast(const std::string& path, const google::protobuf::Message* payload) {
    // A broadcast may reach several handlers, and their answers are not collected.
    the_router().send_message(envelope_for(the_router(), Message::BROADCAST, path, payload),
                              nullptr);
}

void register_endpoint(std::unique_ptr<endpoint_base> endpoint) {
    the_router().impl().register_endpoint(std::move(endpoint));
}

message_queue_ptr create_message_queue(const std::string& name) {
    return the_router().create_message_queue(name);
}

void release_message_queue(message_queue_ptr& queue) {
    // The instance is looked up directly instead of through the_router(), which would throw here
    // during destruction.
    if (router* r = router::instance()) {
        r->release_message_queue(queue);
        return;
    }
    // The router is on its way out (its destructor releases the endpoints): the queue
    // still gives up its registrations, it is just no longer in any list.
    if (queue)
        queue->unregister_all();
    queue.reset();
}

void start_endpoint(const endpoint_ptr& endpoint) {
    if (!endpoint)
        return;
    // The name is copied once so that both comparisons judge the same state. An endpoint in a
    // state other than these two is left alone, which makes a repeated call harmless while it is
    // starting or running.
    const std::string state = endpoint->state_name();
    if (state != "init" && state != "stopped")
        return;
    endpoint_lifecycler_ptr lifecycler = make_endpoint_lifecycler();
    lifecycler->start_endpoint(endpoint);
    lifecycler->wait_for_endpoints_with_timeout(0);
}

} // namespace ombi::router
