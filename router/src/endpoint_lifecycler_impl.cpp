#include "endpoint_lifecycler_impl.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <ombi/protocol/message.pb.h>
#include <ombi/util/background.h>

#include "deadline.h"
#include "log_support.h"
#include "request_impl.h"
#include "router_impl.h"

namespace ombi::router {

using ombi::protocol::Result;

endpoint_lifecycler_ptr make_endpoint_lifecycler(request_ptr owning_request) {
    router* r = router::instance();
    return endpoint_lifecycler_impl::make(std::move(owning_request),
                                          r ? r->impl().clock() : ombi::platform::real_clock());
}

std::shared_ptr<endpoint_lifecycler_impl>
endpoint_lifecycler_impl::make(request_ptr owning_request, ombi::platform::clock& clock) {
    return create<endpoint_lifecycler_impl>(std::move(owning_request), clock);
}

void endpoint_lifecycler_impl::begin(
    const endpoint_ptr& endpoint, const char* prefix,
    std::function<request::status(const endpoint_ptr&, const request_ptr&)> transition,
    bool (endpoint_base::*report_event)(), bool log_started) {
    auto me = std::static_pointer_cast<endpoint_lifecycler_impl>(self());
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({endpoint});
    // The callback takes the same mutex, so the endpoint is on the list before it can be
    // taken off; whatever the result, the endpoint has reported back. Until then the list
    // keeps the endpoint alive; the request itself holds it only weakly, so that the owner
    // may drop the endpoint as soon as it has started, even while the request lingers (in
    // a future, the watchdog or a queue that is just letting go of it).
    std::weak_ptr<endpoint_base> weak = endpoint;
    // The endpoint is reported back only once the handler has returned as well as the
    // request completed (the completion often runs inside the handler): until then a worker
    // still holds a reference, and an owner that drops its own right after the wait must
    // find the endpoint, and with it its routes, gone at once.
    struct progress {
        std::mutex mutex;
        bool handler_inside = false;
        bool completed = false;
    };
    auto state = std::make_shared<progress>();
    endpoint_base* const raw = endpoint.get();
    request_impl_ptr r = request_impl::make(
        prefix + endpoint->name(),
        [me, weak, transition, state, raw](const request_ptr& lifecycle) {
            endpoint_ptr e = weak.lock();
            if (!e)
                return lifecycle->complete_with_error(Result::CANCELLED, "endpoint is gone.");
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->handler_inside = true;
            }
            const request::status status = transition(e, lifecycle);
            e.reset();
            bool report;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->handler_inside = false;
                report = state->completed;
            }
            if (report)
                me->reported(raw);
            return status;
        },
        [me, weak, report_event, log_started, state, raw](const request_ptr&) {
            endpoint_ptr e = weak.lock();
            if (!e)
                return;
            if (log_started)
                ROUTER_INFO("started %s\n", e->name().c_str());
            ((*e).*report_event)();
            e.reset();
            me->completed(raw);
            bool report;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->completed = true;
                report = !state->handler_inside;
            }
            if (report)
                me->reported(raw);
        });
    endpoint->push_request(r);
}

void endpoint_lifecycler_impl::completed(const endpoint_base* endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (pending_endpoint& p : pending_)
        if (p.endpoint.get() == endpoint)
            p.completed = true;
}

void endpoint_lifecycler_impl::reported(const endpoint_base* endpoint) {
    endpoint_ptr taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it =
            std::find_if(pending_.begin(), pending_.end(), [endpoint](const pending_endpoint& p) {
                return p.endpoint.get() == endpoint;
            });
        if (it == pending_.end())
            return;
        taken = std::move(it->endpoint);
        pending_.erase(it);
        ++releasing_;
    }
    // Outside the lock: the list's reference may be the last one, and the endpoint's
    // destructor waits for its dispatches in progress. The waiters wait for this too.
    taken.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    --releasing_;
    cv_.notify_all();
}

void endpoint_lifecycler_impl::start_endpoint(const endpoint_ptr& endpoint) {
    if (!endpoint || !endpoint->fire_start())
        return;
    begin(
        endpoint, "start:", [](const endpoint_ptr& e, const request_ptr& r) { return e->start(r); },
        &endpoint_base::fire_started, true);
}

void endpoint_lifecycler_impl::stop_endpoint(const endpoint_ptr& endpoint) {
    if (!endpoint || !endpoint->fire_stop())
        return;
    begin(
        endpoint, "stop:", [](const endpoint_ptr& e, const request_ptr& r) { return e->stop(r); },
        &endpoint_base::fire_stopped, false);
}

std::vector<endpoint_ptr>
endpoint_lifecycler_impl::wait_for_endpoints_with_timeout(std::int64_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (milliseconds < 1) {
        while (!pending_.empty() || releasing_ != 0) {
            ROUTER_INFO("waiting for endpoints to finish up: ep left: %d\n",
                        static_cast<int>(pending_.size()));
            for (const auto& p : pending_)
                ROUTER_INFO(" pending endpoint to finish up: %s\n", p.endpoint->name().c_str());
            cv_.wait(lock);
            ROUTER_INFO("woke up from waiting for endpoints to finish up: ep left: %d\n",
                        static_cast<int>(pending_.size()));
        }
        ROUTER_INFO("done waiting...\n");
        return {};
    }
    clock_.wait_until(lock, cv_, deadline_in(clock_, milliseconds),
                      [this] { return pending_.empty() && releasing_ == 0; });
    // Late are the endpoints whose request has not completed. One that has, and whose handler
    // has not returned yet (its thread not scheduled again since), made its deadline.
    std::vector<endpoint_ptr> late;
    for (const auto& p : pending_)
        if (!p.completed)
            late.push_back(p.endpoint);
    return late;
}

void endpoint_lifecycler_impl::wait_all() {
    wait_for_endpoints_with_timeout(0);
}

void endpoint_lifecycler_impl::wait_all_then(const std::function<void()>& callback) {
    ROUTER_INFO("lifecycler waiting on endpoints...\n");
    wait_all();
    ROUTER_INFO("lifecycler done waiting on endpoints...\n");
    if (callback) {
        ROUTER_INFO("lifecycler invoking callback...\n");
        callback();
    }
}

request::status endpoint_lifecycler_impl::wait_all_async(std::function<void()> callback) {
    if (!owner_)
        throw std::logic_error("wait_all_async needs a lifecycler made for a request");
    auto me = std::static_pointer_cast<endpoint_lifecycler_impl>(self());
    ombi::util::post_background(
        [me, callback = std::move(callback)] { me->wait_all_then(callback); });
    return owner_->detach();
}

} // namespace ombi::router
