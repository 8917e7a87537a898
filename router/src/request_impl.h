#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/request.h>
#include <ombi/router/request_group.h>
#include <ombi/util/rw_lockable.h>
#include <ombi/util/shared_object.h>

namespace ombi::router {

class endpoint_context;
class future_result_impl;
class message_queue_impl;

// What posted_completion() makes; the completion finds the poster in the callback.
struct posted_callback {
    completion_poster poster;
    completion_callback callback;
    void operator()(const request_ptr& r) const { callback(r); }
};

// The one implementation of request. Its lock guards the result and the completion
// decision; it is never held while the queue, the callback queue or the future is told.
//
// The envelope may be shared read-only with the other requests of one broadcast: the
// request makes its own copy only when someone asks for the mutable message() or a reply
// payload is written, and keeps its result beside the envelope until then.
class request_impl final : public request,
                           public ombi::util::shared_object<request>,
                           public ombi::util::rw_lockable {
public:
    using impl_ptr = std::shared_ptr<request_impl>;

    // A request routed through a registration record: it runs the record's handler.
    static impl_ptr make(const std::shared_ptr<endpoint_context>& record,
                         const ombi::protocol::Message& envelope, completion_callback callback);
    static impl_ptr make(const std::shared_ptr<endpoint_context>& record,
                         ombi::protocol::Message&& envelope, completion_callback callback);
    // Reads `envelope` without copying it until it has to change.
    static impl_ptr make(const std::shared_ptr<endpoint_context>& record,
                         std::shared_ptr<const ombi::protocol::Message> envelope,
                         completion_callback callback);
    // A request around a whole envelope without a record (held back, refused, or handed
    // to a subscriber).
    static impl_ptr make(const ombi::protocol::Message& envelope, completion_callback callback);
    static impl_ptr make(ombi::protocol::Message&& envelope, completion_callback callback);
    // A SET request on a bare path, with its own handler (the lifecycle requests).
    static impl_ptr make(const std::string& path, handler_function handler,
                         completion_callback callback);

    ~request_impl() override;

    std::int64_t id() const override { return id_; }
    ombi::protocol::Message& message() override;
    handler_function handler() const override;
    std::uint32_t registration_token() const override;
    bool is_get() const override { return envelope().verb() == ombi::protocol::Message::GET; }
    bool is_set() const override { return envelope().verb() == ombi::protocol::Message::SET; }
    bool is_remove() const override { return envelope().verb() == ombi::protocol::Message::REMOVE; }
    bool is_subscribe() const override {
        return envelope().verb() == ombi::protocol::Message::SUBSCRIBE;
    }
    bool is_broadcast() const override {
        return envelope().verb() == ombi::protocol::Message::BROADCAST;
    }
    std::string path() const override { return envelope().path(); }

    bool try_unpack_payload(google::protobuf::Message& into) const override;
    void unpack_payload(google::protobuf::Message& into) const override;
    const google::protobuf::Any& response_payload() const override;
    std::string to_string() const override;

    status complete(const google::protobuf::Message& payload) override;
    status complete() override;
    status complete_with_error(std::int32_t code, const std::string& what) override;
    status complete_with(const request_ptr& other) override;
    status complete_with(const ombi::protocol::Message& reply) override;

    status defer() override;
    status detach() override;
    status forward_and_detach(const std::string& path,
                              const google::protobuf::Any* payload) override;
    void forward_to(const std::string& path, const google::protobuf::Any* payload) override;

    bool succeeded() const override;
    bool is_completed() const override;
    std::int32_t result_code() const override;
    std::string result_what() const override;

    // For the router's own parts.
    // The envelope as it is now, without making a copy of a shared one. Its result is not
    // filled in while the request reads a shared envelope; result_code() always is.
    const ombi::protocol::Message& envelope() const;
    // The envelope for more requests of the same message: the shared one, or a new shared
    // copy of this request's own.
    std::shared_ptr<const ombi::protocol::Message> shared_envelope() const;
    // The handler to run; stable once the request is routed, so callers need not copy it.
    const handler_function& routed_handler() const;
    void set_future(const std::shared_ptr<future_result_impl>& future);
    completion_callback get_completion_callback() const;
    bool has_live_future() const;
    void set_route(const std::shared_ptr<endpoint_context>& record);
    void set_queue(const std::shared_ptr<message_queue_impl>& queue);
    // Runs the completion callback once, then lets go of whatever it captured.
    void run_completion_callback();
    // The outside sender's group (null for the program's own requests); set before the
    // request is routed.
    void set_group(request_group_ptr group) { group_ = std::move(group); }
    const request_group_ptr& group() const { return group_; }
    // What becomes of the request at the head of its queue, before its handler runs.
    enum class unserved { serve, refuse, drop };
    unserved unserved_outcome(bool router_stopping) const;
    // Answers NOT_READY with the group's text, without a line: a peer that reads nothing would
    // otherwise write one for each request it sends.
    void refuse_unserved();

    struct make_key {
        explicit make_key() = default;
    };
    // Only through make(): every request lives behind a shared reference.
    request_impl(make_key, ombi::protocol::Message envelope,
                 std::shared_ptr<const ombi::protocol::Message> shared, handler_function handler,
                 std::shared_ptr<endpoint_context> record, completion_callback callback);

private:
    // Gives the request its own envelope (a copy of the shared one) with the result in it.
    void own_envelope_locked();

    // Every completion goes through here. `write_payload`, when given, is applied to the
    // envelope only when this completion is the one that counts, so a refused second
    // completion never touches the reply that other threads may be reading.
    status finish(std::int32_t code, const std::string& what,
                  const std::function<void(ombi::protocol::Message&)>& write_payload,
                  bool log_failure = true);
    std::int32_t code_unlocked() const;
    void track();
    void untrack();

    const std::int64_t id_;
    ombi::protocol::Message envelope_;
    // Set while envelope_ is not made yet; read-only and possibly read by other requests.
    std::shared_ptr<const ombi::protocol::Message> shared_;
    std::atomic<bool> owns_envelope_{true};
    std::int32_t code_ = 0; // Result::INVALID until completed
    std::string what_;
    handler_function handler_;
    std::shared_ptr<endpoint_context> record_;
    std::shared_ptr<message_queue_impl> queue_;
    completion_callback callback_;
    request_group_ptr group_;
    std::weak_ptr<future_result_impl> future_;
    // Set while the watchdog may hold the request, so that completions of requests that
    // were never deferred skip the watchdog's lock.
    std::atomic<bool> tracked_{false};

    friend class ombi::util::shared_object<request>;
};

using request_impl_ptr = request_impl::impl_ptr;

} // namespace ombi::router
