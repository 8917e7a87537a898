#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <ombi/router/message_queue.h>
#include <ombi/router/request.h>

// The router refuses SUBSCRIBE from API clients, so each API server subscribes on their
// behalf: one router subscription per path, however many clients want it, and every
// broadcast on it handed to each subscribed client in client-id order.

namespace ombi::api {

class subscriptions {
public:
    using callback = std::function<void(const std::shared_ptr<ombi::router::request>&)>;

    // Most distinct paths one client may hold; a hostile client must not make the router
    // keep a registration for every path it can think of.
    static constexpr std::size_t MAX_PATHS_PER_CLIENT = 1024;

    // Creates the message queue "api_subscriptions" through the process-wide router, which
    // must exist.
    subscriptions();
    // Releases the queue with all its registrations; a broadcast being handed out is
    // finished first.
    ~subscriptions();
    subscriptions(const subscriptions&) = delete;
    subscriptions& operator=(const subscriptions&) = delete;

    // Counts one subscription of the client on the path (the callback given first stays).
    // False, and nothing counted, when the path is new to a client that already holds
    // MAX_PATHS_PER_CLIENT paths, or when the router refuses the registration.
    bool add(const std::string& path, const std::string& client_id, callback on_broadcast);
    // Takes one back; nothing for a path or client never subscribed.
    void remove(const std::string& path, const std::string& client_id);
    // Forgets the client on every path.
    void remove_all(const std::string& client_id);

    // The router's handler for every registered path.
    ombi::router::request::status on_router_event(const ombi::router::request_ptr& r);

    // For tests: the paths with a router registration, and a client's count on a path.
    std::size_t path_count() const;
    int count(const std::string& path, const std::string& client_id) const;

private:
    struct client_entry {
        callback on_broadcast;
        std::int32_t count = 0;
    };
    struct path_record {
        std::uint32_t token = 0;
        std::map<std::string, client_entry> clients;
    };
    struct state;

    std::shared_ptr<state> state_;
};

} // namespace ombi::api
