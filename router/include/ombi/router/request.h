#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Forward declarations keep the generated protobuf headers out of every endpoint that
// only passes requests around.
namespace google::protobuf {
class Any;
class Message;
} // namespace google::protobuf

namespace ombi::protocol {
class Message;
} // namespace ombi::protocol

namespace ombi::router {

// Thrown by request::unpack_payload when the payload cannot be read as the asked type.
// The message queue turns it into an INVALID_ARG reply.
class request_unpack_exception : public std::runtime_error {
public:
    explicit request_unpack_exception(const std::string& what) : std::runtime_error(what) {}
};

// The router's object around one envelope on its way to one handler. It is completed
// exactly once; the completion tells the queue that ran the handler, the sender's
// callback and the sender's future result.
class request {
public:
    // What a handler returns. The values are part of the contract with every endpoint
    // (they are compared and logged as numbers), hence not 0, 1, 2.
    enum status : std::int32_t {
        COMPLETED = 42,
        PENDING = 7776,   // the queue waits for the completion before its next request
        DETACHED = 10958, // the queue goes on at once
    };

    using ptr = std::shared_ptr<request>;
    using handler_function = std::function<status(const ptr&)>;
    using completion_callback = std::function<void(const ptr&)>;

    virtual ~request() = default;

    virtual std::int64_t id() const = 0;
    // The request's envelope; the reply once the request is completed.
    virtual ombi::protocol::Message& message() = 0;
    virtual handler_function handler() const = 0;
    // 0 when the request was not routed through a registration.
    virtual std::uint32_t registration_token() const = 0;
    virtual bool is_get() const = 0;
    virtual bool is_set() const = 0;
    virtual bool is_remove() const = 0;
    virtual bool is_subscribe() const = 0;
    virtual bool is_broadcast() const = 0;
    virtual std::string path() const = 0;

    // False for a failed reply, or when the payload is not of the given message's type.
    virtual bool try_unpack_payload(google::protobuf::Message& into) const = 0;
    virtual void unpack_payload(google::protobuf::Message& into) const = 0;
    // The envelope's payload, or the empty Any when it has none.
    virtual const google::protobuf::Any& response_payload() const = 0;
    // "[id - VERB path]"
    virtual std::string to_string() const = 0;

    virtual status complete(const google::protobuf::Message& payload) = 0;
    virtual status complete() = 0;
    virtual status complete_with_error(std::int32_t code, const std::string& what) = 0;
    virtual status complete_with(const ptr& other) = 0;
    virtual status complete_with(const ombi::protocol::Message& reply) = 0;

    virtual status defer() = 0;
    virtual status detach() = 0;
    // Sends the request's verb to another path; that request's answer completes this one.
    // Without a payload, this request's own payload goes along.
    virtual status forward_and_detach(const std::string& path,
                                      const google::protobuf::Any* payload = nullptr) = 0;
    virtual void forward_to(const std::string& path,
                            const google::protobuf::Any* payload = nullptr) = 0;

    virtual bool succeeded() const = 0;
    virtual bool is_completed() const = 0;
    virtual std::int32_t result_code() const = 0;
    virtual std::string result_what() const = 0;
};

using request_ptr = request::ptr;
using handler_function = request::handler_function;
using completion_callback = request::completion_callback;

// Where the job of a completion callback runs, when not on the router's callback queue: a
// sender with a loop of its own (a server's I/O thread) posts it there, and saves its reply a
// hand-off from the callback queue to that loop. It returns false when it cannot take the job
// (its loop has stopped), which then runs on the callback queue. Like the queue, it never runs
// the job on the thread that posts it: a completion may be made under a lock the callback
// would take.
using completion_poster = std::function<bool(const std::function<void()>& job)>;
// `callback`, run where `poster` posts it. The request keeps the poster with the callback
// wherever the callback goes (a message held back during start-up, a copy for another
// registration).
completion_callback posted_completion(completion_poster poster, completion_callback callback);

} // namespace ombi::router
