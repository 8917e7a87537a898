#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <ombi/platform/clock.h>
#include <ombi/router/endpoint_lifecycler.h>
#include <ombi/util/shared_object.h>

namespace ombi::router {

class endpoint_lifecycler_impl final : public endpoint_lifecycler,
                                       public ombi::util::shared_object<endpoint_lifecycler> {
public:
    // The deadlines of wait_for_endpoints_with_timeout are kept on `clock`.
    static std::shared_ptr<endpoint_lifecycler_impl>
    make(request_ptr owning_request, ombi::platform::clock& clock = ombi::platform::real_clock());

    void start_endpoint(const endpoint_ptr& endpoint) override;
    void stop_endpoint(const endpoint_ptr& endpoint) override;
    void wait_all() override;
    std::vector<endpoint_ptr> wait_for_endpoints_with_timeout(std::int64_t milliseconds) override;
    request::status wait_all_async(std::function<void()> callback) override;

private:
    endpoint_lifecycler_impl(request_ptr owning_request, ombi::platform::clock& clock)
        : owner_(std::move(owning_request)), clock_(clock) {}

    // Queues the lifecycle request "<prefix><name>" whose handler runs `transition`, and
    // whose completion fires `report_event` and takes the endpoint off the pending list.
    void begin(const endpoint_ptr& endpoint, const char* prefix,
               std::function<request::status(const endpoint_ptr&, const request_ptr&)> transition,
               bool (endpoint_base::*report_event)(), bool log_started);
    // Notes that the endpoint's request has completed: the endpoint is "started" or
    // "stopped", and a wait that runs out no longer counts it among the late ones.
    void completed(const endpoint_base* endpoint);
    // Takes the endpoint off the pending list and lets go of the list's reference.
    void reported(const endpoint_base* endpoint);
    void wait_all_then(const std::function<void()>& callback);

    // An endpoint handed its start or stop: on the list until its request has completed and
    // its handler has returned as well.
    struct pending_endpoint {
        endpoint_ptr endpoint;
        bool completed = false;
    };

    request_ptr owner_;
    ombi::platform::clock& clock_;
    std::vector<pending_endpoint> pending_;
    std::size_t releasing_ = 0; // references taken off the list and not yet dropped
    std::mutex mutex_;
    std::condition_variable cv_;

    friend class ombi::util::shared_object<endpoint_lifecycler>;
};

} // namespace ombi::router
