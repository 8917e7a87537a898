// Route registration and the dispatch of requests to an endpoint's handlers.
#include <future>
#include <system_error>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>

#include "dispatch_gate.h"
#include "log_support.h"
#include "request_impl.h"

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
    if (handler)
        entry->second.handlers.push_back(std::move(handler));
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
    route_entry entry;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        auto by_verb = routes_.find(verb);
        if (by_verb != routes_.end()) {
            auto found = by_verb->second.find(path);
            if (found != by_verb->second.end())
                entry = found->second;
        }
    }
    // Handlers run without the lock, so they may change their own endpoint's routes.
    if (entry.token == 0 || entry.handlers.empty())
        return r->complete_with_error(Result::UNREACHABLE, std::string());
    if (verb == Message::SUBSCRIBE)
        return dispatch_subscription(entry.handlers, r);
    return entry.handlers.front()(r);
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

request::status endpoint_base::dispatch_subscription(const std::vector<handler_function>& handlers,
                                                     const request_ptr& r) {
    std::vector<request_ptr> own;
    own.reserve(handlers.size());
    for (std::size_t i = 0; i < handlers.size(); ++i)
        own.push_back(request_impl::make(r->message(), nullptr));

    // The first handler runs on this worker; only the others need a thread of their own.
    std::vector<std::future<void>> tasks;
    std::vector<std::size_t> not_started;
    for (std::size_t i = 1; i < handlers.size(); ++i) {
        try {
            tasks.push_back(std::async(std::launch::async, run_subscriber, handlers[i], own[i]));
        } catch (const std::system_error&) {
            not_started.push_back(i);
        }
    }
    const request::status status = r->complete();
    run_subscriber(handlers.front(), own.front());
    for (std::size_t i : not_started)
        run_subscriber(handlers[i], own[i]);
    for (auto& task : tasks)
        task.wait();
    return status;
}

} // namespace ombi::router
