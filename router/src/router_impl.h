#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ombi/platform/kit/spin_rw_lock.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/future_result.h>
#include <ombi/router/router.h>
#include <ombi/util/state.h>

#include "endpoint_context.h"
#include "message_queue_impl.h"
#include "request_impl.h"

namespace ombi::platform::kit {
class job_queue;
} // namespace ombi::platform::kit

namespace ombi::util {
class dp_queue;
} // namespace ombi::util

namespace ombi::router {

class future_result_impl;
class router_watchdog;

// The router itself: the route table, the payload prototypes, the endpoints and queues,
// and the "router" worker pool on which every queue runs.
//
// Lock order: endpoint lock, then the routes lock, then a registration record's lock,
// then a queue's lock. The held-back, queue-list and endpoint-list locks are leaves.
class router_impl {
public:
    enum class phase : int { idle, active, down };

    router_impl(std::string name, router_options options);
    ~router_impl();
    router_impl(const router_impl&) = delete;
    router_impl& operator=(const router_impl&) = delete;

    void register_endpoint(std::unique_ptr<endpoint_base> endpoint);
    void add_endpoint(std::unique_ptr<endpoint_base> endpoint);
    message_queue_ptr create_message_queue(const std::string& name);
    void release_message_queue(message_queue_ptr& queue);

    std::uint32_t add_route(const message_queue_impl_ptr& queue, std::int32_t verb,
                            const std::string& path, handler_function handler,
                            std::shared_ptr<const google::protobuf::Message> prototype);
    void unregister_token(std::uint32_t token);
    // For tests: the registration of `token` refuses requests but stays in the route table,
    // as a dispatch finds it when unregister_token runs between the dispatch's pick of the
    // record and its delivery there.
    void unregister_in_place_for_testing(std::uint32_t token);
    std::unique_ptr<google::protobuf::Message>
    find_payload_prototype(std::int32_t verb, const std::string& path) const;
    // The listing of GET "/routes": made again only once the table has changed (the example
    // JSON of every payload type is most of what a request costs).
    void list_routes(ombi::protocol::Routes& routes) const;

    bool is_valid_message(const ombi::protocol::Message& envelope) const;
    // Gives an envelope without origin the router's name.
    void fill_in_origin(ombi::protocol::Message& envelope) const;
    // The envelope is taken over: a single receiver gets it, several share it read-only.
    future_result_ptr post_message(ombi::protocol::Message envelope);
    void send_message(ombi::protocol::Message envelope, completion_callback callback,
                      request_group_ptr group = nullptr);
    void send_request(const request_impl_ptr& r);
    void schedule_queue(const message_queue_impl_ptr& queue);
    // Hands the router's pool a batch of jobs at once; returns how many it took.
    std::size_t enqueue_jobs(const ombi::platform::kit::run_loop::job::ptr* jobs,
                             std::size_t count);

    std::string name() const { return name_; }
    const router_options& options() const { return options_; }
    ombi::platform::clock& clock() const { return clock_; }
    phase current_phase() const { return phase_.load(std::memory_order_acquire); }
    // From the start of a shut-down until the next start-up: what outside senders asked for
    // and is not served yet is dropped (request_group).
    bool drops_outside_requests() const {
        return dropping_outside_.load(std::memory_order_acquire);
    }
    std::string state_name();

    void track_pending_request(const request_ptr& r);
    void untrack_request(const request_ptr& r);
    router_watchdog& watchdog() { return *watchdog_; }

    void perform_startup();
    void perform_shutdown();

private:
    enum class match { delivered, no_path, no_verb };

    // The one matching rule of post_message, send_message and send_request: GET and SET
    // reach the first record of their verb, every other verb reaches every record.
    // `make(record)` builds the request for one record. A template rather than a
    // std::function: the callers' factories capture more than fits without a heap block.
    template <typename Factory>
    match dispatch(const ombi::protocol::Message& envelope, Factory&& make);
    // With `jobs`, a queue that needs a processing job adds it there instead of waking
    // the pool itself.
    void deliver(const endpoint_context_ptr& record, const request_impl_ptr& r,
                 std::vector<request_impl_ptr>& refused,
                 std::vector<ombi::platform::kit::run_loop::job::ptr>* jobs);
    // GET and SET reach the first record of their verb; every other verb reaches all.
    static bool reaches_one(const ombi::protocol::Message& envelope);
    static std::string not_found_text(const ombi::protocol::Message& envelope);
    // Lists the table into `routes`; returns the version it listed.
    std::uint64_t make_listing(ombi::protocol::Routes& routes) const;
    static std::string no_handler_text(const ombi::protocol::Message& envelope);

    // Appends to the held-back list when the router is still idle; false once it is not,
    // decided under the held-back lock so that no message slips in after the release.
    bool hold_back(const request_impl_ptr& r);
    void release_held_back();
    void cancel_held_back();
    void fire(const char* event);

    ombi::util::state state_;
    std::atomic<phase> phase_{phase::idle};
    std::atomic<bool> dropping_outside_{false};

    ombi::platform::kit::spin_rw_lock held_back_lock_;
    std::list<request_impl_ptr> held_back_;

    std::multimap<std::string, endpoint_context_ptr> routes_;
    // Where each token's record sits in routes_ (multimap iterators stay valid until
    // their own element is erased).
    std::unordered_map<std::uint32_t, std::multimap<std::string, endpoint_context_ptr>::iterator>
        by_token_;
    mutable ombi::platform::kit::spin_rw_lock routes_lock_;
    // Under routes_lock_: changes with every route and payload type added or taken out.
    std::uint64_t routes_version_ = 1;
    // The last listing made and the table's version it shows. The mutex is a leaf.
    mutable std::mutex listing_mutex_;
    mutable std::shared_ptr<const ombi::protocol::Routes> listing_;
    mutable std::uint64_t listing_version_ = 0;
    // Ordered by verb, then path; the first registration of a (verb, path) fixes its type.
    std::map<std::pair<std::int32_t, std::string>, std::shared_ptr<const google::protobuf::Message>>
        prototypes_;

    const std::string name_;
    const router_options options_;
    ombi::platform::clock& clock_;
    std::shared_ptr<ombi::util::dp_queue> callback_queue_;
    std::unique_ptr<ombi::platform::kit::job_queue> jobs_;

    ombi::platform::kit::spin_rw_lock queues_lock_;
    std::vector<message_queue_impl_ptr> queues_;

    ombi::platform::kit::spin_rw_lock endpoints_lock_;
    std::vector<endpoint_ptr> endpoints_;

    std::unique_ptr<router_watchdog> watchdog_;
};

} // namespace ombi::router
