#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ombi/router/request.h>

namespace ombi::protocol {
class RegistrationTokens;
} // namespace ombi::protocol

namespace ombi::router {

// One endpoint's serial queue: its requests run one at a time, in arrival order, on the
// router's shared worker pool.
class message_queue {
public:
    virtual ~message_queue() = default;

    // Registers a handler for (verb, path) with the router; 0 when refused.
    virtual std::uint32_t
    register_handler(std::int32_t verb, const std::string& path, handler_function handler,
                     std::shared_ptr<const google::protobuf::Message> prototype) = 0;
    virtual void unregister_handler(std::uint32_t token) = 0;
    virtual ombi::protocol::RegistrationTokens registration_tokens() const = 0;
    virtual void unregister_all() = 0;
    virtual std::string name() const = 0;
    // Polls until nothing is current, pending or queued and no job runs the queue.
    virtual void wait_until_idle() = 0;
    virtual std::vector<request_ptr> queued_requests() const = 0;
    virtual std::vector<request_ptr> pending_requests() const = 0;
    // Turns processing on (when it was off) and schedules the queue.
    virtual void request_service() = 0;
    // Turns processing off; returns whether it was on.
    virtual bool take_service_flag() = 0;
    virtual bool is_service_enabled() const = 0;
};

using message_queue_ptr = std::shared_ptr<message_queue>;

} // namespace ombi::router
