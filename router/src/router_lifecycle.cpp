// Start-up and shut-down of the router and its endpoints.
#include <algorithm>
#include <mutex>

#include <ombi/router/endpoint_lifecycler.h>

#include "endpoint_lifecycler_impl.h"
#include "log_support.h"
#include "router_endpoint.h"
#include "router_impl.h"

namespace ombi::router {

using write_guard = std::unique_lock<ombi::platform::kit::spin_rw_lock>;

void router_impl::perform_startup() {
    // A router that was shut down opens again from an empty registry.
    if (current_phase() == phase::down)
        fire("reset");
    dropping_outside_.store(false, std::memory_order_release);

    register_endpoint(std::make_unique<router_endpoint>(*this));

    std::vector<endpoint_ptr> endpoints;
    {
        write_guard guard(endpoints_lock_);
        endpoints = endpoints_;
    }
    for (const auto& e : endpoints) {
        ROUTER_INFO("calling register_routes() for %s\n", e->name().c_str());
        e->register_routes();
    }

    fire("activate");

    endpoint_lifecycler_ptr lifecycler = endpoint_lifecycler_impl::make(nullptr, clock_);
    for (const auto& e : endpoints) {
        ROUTER_INFO("starting %s\n", e->name().c_str());
        lifecycler->start_endpoint(e);
    }
    ROUTER_INFO("waiting for endpoints to finish starting...\n");
    lifecycler->wait_all();
    ROUTER_INFO("all endpoints have now started...\n");

    release_held_back();
}

void router_impl::perform_shutdown() {
    // First: the endpoints' stops are queued behind whatever their queues hold, and what
    // outside senders asked for is not worked through on the way out (a client that sent
    // thousands of requests would otherwise hold the quit for as long as they take).
    dropping_outside_.store(true, std::memory_order_release);
    std::vector<endpoint_ptr> endpoints;
    {
        write_guard guard(endpoints_lock_);
        endpoints = endpoints_;
    }
    endpoint_lifecycler_ptr lifecycler = endpoint_lifecycler_impl::make(nullptr, clock_);
    for (const auto& e : endpoints) {
        ROUTER_INFO("stopping %s\n", e->name().c_str());
        lifecycler->stop_endpoint(e);
    }
    ROUTER_INFO("waiting for endpoints to finish stopping...\n");
    const std::vector<endpoint_ptr> late =
        lifecycler->wait_for_endpoints_with_timeout(options_.shutdown_deadline.count());
    ROUTER_INFO("all endpoints have now stopped...\n");
    for (const auto& e : late)
        OMBI_LOG_WARNING(log_support::CHANNEL,
                         "WARNING: %s did not transition to STOPPED in due time!\n",
                         e->name().c_str());

    fire("shutdown");
    // Nothing should be held back once the router was active; a router stopped without
    // ever starting answers its held-back senders here rather than never.
    cancel_held_back();

    std::vector<message_queue_impl_ptr> queues;
    {
        write_guard guard(queues_lock_);
        queues.swap(queues_);
    }
    for (const auto& q : queues)
        q->unregister_all();

    {
        write_guard guard(endpoints_lock_);
        endpoints.swap(endpoints_);
        endpoints_.clear();
    }
    for (const auto& e : endpoints)
        e->unregister_routes();
    for (const auto& e : endpoints)
        e->wait_until_idle();
    endpoints.clear();
    // The router stays "down": whatever is sent after shut-down is answered with
    // CANCELLED instead of waiting for a start-up that never comes.
}

void router_impl::add_endpoint(std::unique_ptr<endpoint_base> endpoint) {
    if (!endpoint)
        return;
    if (message_queue_ptr queue = endpoint->get_message_queue())
        queue->take_service_flag();
    endpoint->register_routes();
    endpoint_ptr shared(std::move(endpoint));

    ROUTER_INFO("starting endpoint '%s'\n", shared->name().c_str());
    endpoint_lifecycler_ptr lifecycler = endpoint_lifecycler_impl::make(nullptr, clock_);
    lifecycler->start_endpoint(shared);
    const std::vector<endpoint_ptr> late =
        lifecycler->wait_for_endpoints_with_timeout(options_.add_endpoint_deadline.count());
    if (std::find(late.begin(), late.end(), shared) != late.end())
        ROUTER_INFO("endpoint '%s' failed to start\n", shared->name().c_str());
    else
        ROUTER_INFO("endpoint '%s' started\n", shared->name().c_str());

    write_guard guard(endpoints_lock_);
    endpoints_.push_back(std::move(shared));
}

} // namespace ombi::router
