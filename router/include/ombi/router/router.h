#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <ombi/platform/clock.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/future_result.h>
#include <ombi/router/message_queue.h>
#include <ombi/router/request.h>
#include <ombi/router/request_group.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

namespace ombi::router {

class router_impl;

// Times the router waits. The defaults are the product's; tests shorten them.
struct router_options {
    // How often the watchdog looks for requests that stay open.
    std::chrono::milliseconds watchdog_period{5000};
    // How long shut-down waits for all endpoints together to stop.
    std::chrono::milliseconds shutdown_deadline{5000};
    // How long add_endpoint waits for a late endpoint to start.
    std::chrono::milliseconds add_endpoint_deadline{5000};
    // The clock for every wait above and for the senders' timed waits; null is the real
    // clock. It must outlive the router.
    ombi::platform::clock* clock = nullptr;
};

// The process-wide router. The program's entry creates it (router::create(name)) before
// any endpoint exists and destroys it at exit, after stop().
class router : public ombi::util::singleton<router>, public ombi::util::non_copyable {
public:
    explicit router(const std::string& name);
    router(const std::string& name, const router_options& options);
    ~router() override;

    void on_create() override { created_ = true; }
    void on_destroy() override { created_ = false; }

    void add_endpoint(std::unique_ptr<endpoint_base> endpoint);
    message_queue_ptr create_message_queue(const std::string& name);
    void release_message_queue(message_queue_ptr& queue);
    // A new empty message of the payload type registered for (verb, path), or null.
    std::unique_ptr<google::protobuf::Message>
    find_payload_prototype(std::int32_t verb, const std::string& path) const;
    std::string name() const;
    void start();
    void stop();
    void send_message(ombi::protocol::Message envelope, completion_callback callback);
    // The same for an outside sender: the requests are of `group` (see request_group), and
    // from the start of stop() on they are dropped unanswered, sent or not yet served.
    void send_message(ombi::protocol::Message envelope, completion_callback callback,
                      request_group_ptr group);
    void track_pending_request(const request_ptr& r);
    void untrack_request(const request_ptr& r);

    router_impl& impl() { return *impl_; }

private:
    bool created_ = false;
    std::unique_ptr<router_impl> impl_;
};

// The everyday vocabulary of the endpoints. Each builds a new envelope (payload packed as
// Any when one is given) and hands it to the process-wide router; nothing waits.
future_result_ptr get(const std::string& path);
future_result_ptr set(const std::string& path);
future_result_ptr set(const std::string& path, const google::protobuf::Message* payload);
future_result_ptr remove(const std::string& path, const google::protobuf::Message* payload);
void send_set(const std::string& path, const google::protobuf::Message* payload);
void set_with_callback(const std::string& path, const google::protobuf::Message* payload,
                       completion_callback callback);
void get_with_callback(const std::string& path, const google::protobuf::Message* payload,
                       completion_callback callback);
void get_with_callback(const std::string& path, completion_callback callback);
void broadcast(const std::string& path, const google::protobuf::Message* payload);

// Before start-up: the router takes the endpoint over and starts it with the others.
void register_endpoint(std::unique_ptr<endpoint_base> endpoint);
message_queue_ptr create_message_queue(const std::string& name);
void release_message_queue(message_queue_ptr& queue);
// Starts one endpoint that is not in the router's registry and waits for it, when it is
// in "init" or "stopped"; otherwise does nothing.
void start_endpoint(const endpoint_ptr& endpoint);

} // namespace ombi::router
