// Route registration and the dispatch of requests to an endpoint's handlers.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <ombi/platform/kit/run_loop.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>

#include "dispatch_gate.h"
#include "log_support.h"
#include "request_impl.h"
#include "router_impl.h"

namespace ombi::router {

using ombi::protocol::Message;
using ombi::protocol::Result;

void endpoint_base::register_route(std::int32_t verb, const std::string& path,
                                   handler_function handler, payload_prototype prototype) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto& by_path = routes_[verb];
    auto entry = by_path.find(path);
    if (entry == by_path.end()) {
        // One router registration per verb and path, whatever the number of handlers.
        handler_function dispatcher = handler ? make_dispatcher(verb, path) : handler_function{};
        const std::uint32_t token =
            queue_
                ? queue_->register_handler(verb, path, std::move(dispatcher), std::move(prototype))
                : 0;
        if (token == 0)
            return;
        entry = by_path.emplace(path, route_entry{{}, token}).first;
    }
    if (handler) {
        auto handlers = entry->second.handlers
                            ? std::make_shared<handler_list>(*entry->second.handlers)
                            : std::make_shared<handler_list>();
        handlers->push_back(std::move(handler));
        entry->second.handlers = std::move(handlers);
    }
}

void endpoint_base::register_route(const std::vector<std::int32_t>& verbs, const std::string& path,
                                   const handler_function& handler,
                                   const payload_prototype& prototype) {
    for (std::int32_t verb : verbs)
        register_route(verb, path, handler, prototype);
}

void endpoint_base::register_get(const std::string& path, handler_function handler,
                                 payload_prototype prototype) {
    register_route(Message::GET, path, std::move(handler), std::move(prototype));
}

void endpoint_base::register_set(const std::string& path, handler_function handler,
                                 payload_prototype prototype) {
    register_route(Message::SET, path, std::move(handler), std::move(prototype));
}

void endpoint_base::register_remove(const std::string& path, handler_function handler,
                                    payload_prototype prototype) {
    register_route(Message::REMOVE, path, std::move(handler), std::move(prototype));
}

void endpoint_base::register_get_set_remove(const std::string& path,
                                            const handler_function& handler,
                                            const payload_prototype& prototype) {
    register_route({Message::GET, Message::SET, Message::REMOVE}, path, handler, prototype);
}

void endpoint_base::register_broadcast(const std::string& path, payload_prototype prototype) {
    register_route(Message::BROADCAST, path, handler_function{}, std::move(prototype));
}

void endpoint_base::register_subscription(const std::string& path, handler_function handler) {
    register_route(Message::SUBSCRIBE, path, std::move(handler), nullptr);
}

void endpoint_base::unregister_route(std::int32_t verb, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto by_verb = routes_.find(verb);
    if (by_verb == routes_.end())
        return;
    auto entry = by_verb->second.find(path);
    if (entry == by_verb->second.end())
        return;
    if (queue_)
        queue_->unregister_handler(entry->second.token);
    by_verb->second.erase(entry);
}

handler_function endpoint_base::make_dispatcher(std::int32_t verb, const std::string& path) {
    // Through the gate, never to `this`: a registration may be running, or about to run,
    // on a worker while the endpoint is destroyed on another thread.
    return [gate = gate_, verb, path](const request_ptr& r) {
        endpoint_base* target = gate->enter();
        if (!target)
            return r->complete_with_error(Result::UNREACHABLE, std::string());
        struct leave_on_exit {
            dispatch_gate& gate;
            ~leave_on_exit() { gate.leave(); }
        } leave{*gate};
        return target->dispatch(verb, path, r);
    };
}

request::status endpoint_base::dispatch(std::int32_t verb, const std::string& path,
                                        const request_ptr& r) {
    std::shared_ptr<const handler_list> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        auto by_verb = routes_.find(verb);
        if (by_verb != routes_.end()) {
            auto found = by_verb->second.find(path);
            if (found != by_verb->second.end() && found->second.token != 0)
                handlers = found->second.handlers;
        }
    }
    // Handlers run without the lock, so they may change their own endpoint's routes.
    if (!handlers || handlers->empty())
        return r->complete_with_error(Result::UNREACHABLE, std::string());
    if (verb == Message::SUBSCRIBE)
        return dispatch_subscription(handlers, r);
    return handlers->front()(r);
}

namespace {

// One subscriber's run: whatever the handler does, its own request ends completed.
void run_subscriber(const handler_function& handler, const request_ptr& own) {
    std::int32_t code = Result::SUCCESS;
    std::string what;
    try {
        handler(own);
    } catch (const request_unpack_exception& e) {
        code = Result::INVALID_ARG;
        what = e.what();
    } catch (const std::exception& e) {
        code = Result::FAULTED;
        what = log_support::exception_class_name(e) + ", " + e.what();
    } catch (...) {
        code = Result::FAULTED;
        what = "Handler raised an unknown exception.";
    }
    if (!own->is_completed())
        own->complete_with_error(code, what);
}

} // namespace

// The subscribers of one broadcast after the first: run by the router's pool, and by the
// dispatching worker itself, which takes whatever the pool has not started yet. So the
// broadcast never waits for a worker that is not there (all of them may be dispatching
// broadcasts at once), and a pool that refuses or drops the job costs nothing but time.
class subscriber_fanout final : public ombi::platform::kit::run_loop::job {
public:
    subscriber_fanout(std::shared_ptr<const std::vector<handler_function>> handlers,
                      std::vector<request_ptr> own)
        : handlers_(std::move(handlers)), own_(std::move(own)), left_(own_.size() - 1) {}

    void execute(const std::atomic<bool>&) override { run_unclaimed(); }

    void run_unclaimed() {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_acq_rel);
            if (i >= own_.size())
                return;
            run_subscriber((*handlers_)[i], own_[i]);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--left_ == 0)
                done_.notify_all();
        }
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return left_ == 0; });
    }

private:
    const std::shared_ptr<const std::vector<handler_function>> handlers_;
    const std::vector<request_ptr> own_;
    std::atomic<std::size_t> next_{1}; // the first subscriber runs on the dispatching worker
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t left_;
};

request::status
endpoint_base::dispatch_subscription(const std::shared_ptr<const handler_list>& handlers,
                                     const request_ptr& r) {
    // Every subscriber gets a request of its own around the one read-only envelope.
    auto impl = std::static_pointer_cast<request_impl>(r);
    const std::shared_ptr<const Message> envelope = impl->shared_envelope();
    std::vector<request_ptr> own;
    own.reserve(handlers->size());
    for (std::size_t i = 0; i < handlers->size(); ++i)
        own.push_back(request_impl::make(nullptr, envelope, nullptr));

    const request::status status = r->complete();
    if (handlers->size() == 1) {
        run_subscriber(handlers->front(), own.front());
        return status;
    }
    const request_ptr first = own.front();
    auto fanout = std::make_shared<subscriber_fanout>(handlers, std::move(own));
    if (router* owner = router::instance()) {
        // The same job once per further subscriber: each run takes the next one left.
        const std::vector<ombi::platform::kit::run_loop::job::ptr> jobs(handlers->size() - 1,
                                                                        fanout);
        owner->impl().enqueue_jobs(jobs.data(), jobs.size());
    }
    run_subscriber(handlers->front(), first);
    fanout->run_unclaimed();
    fanout->wait();
    return status;
}

} // namespace ombi::router
