#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ombi/router/endpoint_base.h>

namespace ombi::router {

// Moves endpoints into "starting" or "stopping", runs their start/stop as a lifecycle
// request on their own queue, and waits until they report back.
class endpoint_lifecycler {
public:
    virtual ~endpoint_lifecycler() = default;
    virtual void start_endpoint(const endpoint_ptr& endpoint) = 0;
    virtual void stop_endpoint(const endpoint_ptr& endpoint) = 0;
    virtual void wait_all() = 0;
    // Below 1 waits without a limit. Returns the endpoints whose start or stop has not
    // completed (none after a wait without a limit).
    virtual std::vector<endpoint_ptr>
    wait_for_endpoints_with_timeout(std::int64_t milliseconds) = 0;
    // Waits on the background queue, calls the callback, and detaches the owning request.
    virtual request::status wait_all_async(std::function<void()> callback) = 0;
};

using endpoint_lifecycler_ptr = std::shared_ptr<endpoint_lifecycler>;

// A lifecycler without an owning request (the only kind the router itself uses).
endpoint_lifecycler_ptr make_endpoint_lifecycler(request_ptr owning_request = nullptr);

} // namespace ombi::router
