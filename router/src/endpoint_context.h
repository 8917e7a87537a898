#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <ombi/router/request.h>
#include <ombi/util/rw_lockable.h>
#include <ombi/util/shared_object.h>

namespace ombi::router {

class message_queue_impl;
class request_impl;

// The router's record of one registered handler: which queue serves which verb on which
// path, under which token.
class endpoint_context final : public ombi::util::shared_object<endpoint_context>,
                               public ombi::util::rw_lockable {
public:
    enum : std::int32_t { REGISTERED = 1, UNREGISTERED = 3 };

    enum class push_result {
        scheduled, // the queue was idle and got a new processing job
        queued,    // the queue is busy; the request waits its turn
        refused,   // the record is unregistered; the request was not queued
    };

    static std::shared_ptr<endpoint_context> make(std::uint32_t token, std::int32_t verb,
                                                  std::string path,
                                                  std::shared_ptr<message_queue_impl> queue,
                                                  handler_function handler);

    // With `schedule` false, `scheduled` means the queue needs a processing job that the
    // caller hands to the pool itself.
    push_result push_request(const std::shared_ptr<request_impl>& r, bool schedule = true);
    // Refuses further requests and cancels the queued and running ones of this token.
    void unregister();

    std::uint32_t token() const { return token_; }
    std::int32_t verb() const { return verb_; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<message_queue_impl>& queue() const { return queue_; }
    const handler_function& handler() const { return handler_; }
    bool is_registered() const;

private:
    endpoint_context(std::uint32_t token, std::int32_t verb, std::string path,
                     std::shared_ptr<message_queue_impl> queue, handler_function handler);

    const std::uint32_t token_;
    std::int32_t state_ = REGISTERED;
    const std::int32_t verb_;
    const std::string path_;
    const std::shared_ptr<message_queue_impl> queue_;
    const handler_function handler_;

    friend class ombi::util::shared_object<endpoint_context>;
};

using endpoint_context_ptr = std::shared_ptr<endpoint_context>;

} // namespace ombi::router
