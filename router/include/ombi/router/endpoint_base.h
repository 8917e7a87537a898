#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/router/endpoint_interface.h>
#include <ombi/router/message_queue.h>

namespace ombi::util {
class state;
} // namespace ombi::util

namespace ombi::router {

using payload_prototype = std::shared_ptr<const google::protobuf::Message>;

// Base of every service that sends or answers envelopes: a name, a serial queue, a table
// of routes and the lifecycle "init" -> "starting" -> "started" -> "stopping" -> "stopped".
//
// Lock order: this endpoint's lock comes before the router's route lock and any queue's
// lock. Hooks run with the endpoint's lock held (it is recursive, so they may register
// routes), but must not wait for another thread that needs it.
class endpoint_base : public endpoint_interface,
                      public std::enable_shared_from_this<endpoint_base> {
public:
    using synchronous_handler = std::function<void(const ombi::protocol::Message&)>;

    // With an empty queue the endpoint makes its own, named after itself, through the
    // process-wide router (which must exist then).
    explicit endpoint_base(std::string name, message_queue_ptr queue = nullptr);
    ~endpoint_base() override;

    endpoint_base(const endpoint_base&) = delete;
    endpoint_base& operator=(const endpoint_base&) = delete;

    std::string name() const { return name_; }
    message_queue_ptr get_message_queue() const;
    // Hands a request straight to the queue, past the router's route table.
    void push_request(const request_ptr& r);

    // Lifecycle events; each returns whether the current state accepted it.
    bool fire_start();
    bool fire_started();
    bool fire_stop();
    bool fire_stopped();
    std::string state_name() const;

    void register_routes();
    void unregister_routes();

    // Route registration. Only the first registration of a verb and path reaches the
    // router; later ones only add their handler to the list (and only the first handler
    // answers GET/SET/REMOVE; every handler of a subscription receives its broadcasts).
    void register_route(std::int32_t verb, const std::string& path, handler_function handler,
                        payload_prototype prototype = nullptr);
    void register_route(const std::vector<std::int32_t>& verbs, const std::string& path,
                        const handler_function& handler,
                        const payload_prototype& prototype = nullptr);
    void register_get(const std::string& path, handler_function handler,
                      payload_prototype prototype = nullptr);
    void register_set(const std::string& path, handler_function handler,
                      payload_prototype prototype = nullptr);
    void register_remove(const std::string& path, handler_function handler,
                         payload_prototype prototype = nullptr);
    void register_get_set_remove(const std::string& path, const handler_function& handler,
                                 const payload_prototype& prototype = nullptr);
    // Declares the payload type of broadcasts this endpoint sends; receives nothing.
    void register_broadcast(const std::string& path, payload_prototype prototype);
    void register_subscription(const std::string& path, handler_function handler);
    void unregister_route(std::int32_t verb, const std::string& path);

    // Handlers called by notify_synchronous_event, on the notifying thread.
    void add_synchronous_handler(const std::string& path, synchronous_handler handler);

    // endpoint_interface defaults
    void on_register() override {}
    void on_will_start() override {}
    request::status start(const request_ptr& lifecycle_request) override;
    void on_did_start() override {}
    void on_will_stop() override {}
    request::status stop(const request_ptr& lifecycle_request) override;
    void on_did_stop() override {}
    void on_unregister() override {}
    void notify_synchronous_event(const ombi::protocol::Message& event) override;
    void wait_until_idle() override;

private:
    using handler_list = std::vector<handler_function>;
    struct route_entry {
        // Never changed once published: a registration replaces the list, so a dispatch
        // takes the current one with a reference count instead of a copy.
        std::shared_ptr<const handler_list> handlers;
        std::uint32_t token = 0;
    };
    // What the router's registrations call into; it outlives the endpoint, and the
    // endpoint's destructor closes it and waits for the dispatches still inside.
    class dispatch_gate;

    handler_function make_dispatcher(std::int32_t verb, const std::string& path);
    request::status dispatch(std::int32_t verb, const std::string& path, const request_ptr& r);
    request::status dispatch_subscription(const std::shared_ptr<const handler_list>& handlers,
                                          const request_ptr& r);
    bool fire(const char* event);

    const std::string name_;
    message_queue_ptr queue_;
    bool queue_is_shared_;
    std::unique_ptr<ombi::util::state> lifecycle_;
    std::map<std::int32_t, std::map<std::string, route_entry>> routes_;
    std::map<std::string, std::vector<synchronous_handler>> synchronous_handlers_;
    mutable std::recursive_mutex lock_;
    const std::shared_ptr<dispatch_gate> gate_;
};

using endpoint_ptr = std::shared_ptr<endpoint_base>;

} // namespace ombi::router
