/*
 * Gives an endpoint its serial queue and a state machine that leads from init through starting,
 * started, stopping and stopped, and from there back to starting. The fire methods feed events to
 * the machine, whose state callbacks call the on_ hooks and turn the queue on. Routes and
 * synchronous handlers sit in tables guarded by lock_; the notifier calls synchronous handlers
 * directly, while requests go through the queue. Destruction first takes the routes away, then
 * closes the gate and waits for dispatches on other threads.
 */
#include <ombi/router/endpoint_base.h>

#include <stdexcept>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/state.h>

#include "dispatch_gate.h"
#include "log_support.h"
#include "message_queue_impl.h"
#include "request_impl.h"

namespace ombi::router {

// queue_is_shared_ is worked out from queue_, because the parameter has been moved from by then,
// so the class must declare queue_ first. For a null queue the flag stays false, which later tells
// the destructor to release the queue made below.
endpoint_base::endpoint_base(std::string name, message_queue_ptr queue)
    : name_(std::move(name)), queue_(std::move(queue)), queue_is_shared_(static_cast<bool>(queue_)),
      gate_(std::make_shared<dispatch_gate>(this)) {
    if (!queue_)
        queue_ = create_message_queue(name_);

    lifecycle_ = std::make_unique<ombi::util::state>();
    ombi::util::state& machine = *lifecycle_;
    ombi::util::state* init = machine.add_state("init");
    // The hook comes before request_service, so what it prepares is in place before a switched-off
    // queue begins to serve.
    ombi::util::state* starting = machine.add_state("starting", [this] {
        on_will_start();
        if (queue_)
            queue_->request_service();
    });
    ombi::util::state* started = machine.add_state("started", [this] { on_did_start(); });
    ombi::util::state* stopping = machine.add_state("stopping", [this] { on_will_stop(); });
    ombi::util::state* stopped = machine.add_state("stopped", [this] { on_did_stop(); });
    machine.add_transition(init, starting, "start");
    machine.add_transition(starting, started, "started");
    machine.add_transition(started, stopping, "stop");
    machine.add_transition(stopping, stopped, "stopped");
    machine.add_transition(stopped, starting, "start");
    machine.set_initial_state(init);
    // init has no callback, so none of the on_ hooks runs here, while the derived part of the
    // object does not exist yet.
    machine.start();

    OMBI_LOG_INFO(log_support::CHANNEL,
                  "constructor: endpoint %s (%p) shall be now considered constructed.\n",
                  name_.c_str(), static_cast<void*>(this));
}

endpoint_base::~endpoint_base() {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (queue_ && !queue_is_shared_) {
            release_message_queue(queue_);
        } else if (queue_) {
            // A shared queue stays with its owner, but this endpoint's routes cannot
            // serve anyone once it is gone.
            for (const auto& [verb, by_path] : routes_)
                for (const auto& [path, entry] : by_path)
                    queue_->unregister_handler(entry.token);
        }
        routes_.clear();
    }
    // Without the lock: a dispatch still inside may need it to read the route table.
    gate_->close_and_wait([this](std::size_t inside) {
        OMBI_LOG_INFO(log_support::CHANNEL,
                      "destructor: endpoint %s waits for %d dispatches in progress\n",
                      name_.c_str(), static_cast<int>(inside));
    });
    std::lock_guard<std::recursive_mutex> lock(lock_);
    OMBI_LOG_INFO(log_support::CHANNEL,
                  "destructor: endpoint %s (%p) shall be considered deleted now.\n", name_.c_str(),
                  static_cast<void*>(this));
}

message_queue_ptr endpoint_base::get_message_queue() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return queue_;
}

void endpoint_base::push_request(const request_ptr& r) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Every queue is made by the router and every request by its parts.
    auto queue = std::dynamic_pointer_cast<message_queue_impl>(queue_);
    auto impl = std::dynamic_pointer_cast<request_impl>(r);
    // Casting a null pointer gives null too, so a null request also ends in this exception.
    if (!queue || !impl)
        throw std::invalid_argument("push_request needs a router queue and a router request");
    queue->push_request(impl);
}

// State callbacks that process_event runs on this thread run with lock_ held; as the mutex is
// recursive, they may still call state_name or get_message_queue.
bool endpoint_base::fire(const char* event) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return lifecycle_->process_event(event);
}

bool endpoint_base::fire_start() {
    return fire("start");
}
bool endpoint_base::fire_started() {
    return fire("started");
}
bool endpoint_base::fire_stop() {
    return fire("stop");
}
bool endpoint_base::fire_stopped() {
    return fire("stopped");
}

std::string endpoint_base::state_name() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return lifecycle_->current_state_name();
}

void endpoint_base::register_routes() {
    on_register();
}

void endpoint_base::unregister_routes() {
    on_unregister();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (queue_)
        queue_->unregister_all();
    routes_.clear();
    synchronous_handlers_.clear();
}

request::status endpoint_base::start(const request_ptr& lifecycle_request) {
    return lifecycle_request->complete();
}

request::status endpoint_base::stop(const request_ptr& lifecycle_request) {
    return lifecycle_request->complete();
}

// Handlers for one path add up, so adding the same one twice makes it run twice per event. An
// empty function is dropped, since calling it would throw.
void endpoint_base::add_synchronous_handler(const std::string& path, synchronous_handler handler) {
    if (!handler)
        return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    synchronous_handlers_[path].push_back(std::move(handler));
}

void endpoint_base::notify_synchronous_event(const ombi::protocol::Message& event) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto found = synchronous_handlers_.find(event.path());
    if (found == synchronous_handlers_.end()) {
        OMBI_LOG_WARNING(log_support::CHANNEL, "no subscribers for event %s\n",
                         ombi::util::echo_of(event.path()).c_str());
        return;
    }
    for (const auto& handler : found->second)
        handler(event);
}

void endpoint_base::wait_until_idle() {
    // The pointer is copied under lock_ but the wait runs without it; otherwise a handler that
    // needs lock_ could not finish and the queue would never become idle.
    message_queue_ptr queue = get_message_queue();
    if (queue)
        queue->wait_until_idle();
}

} // namespace ombi::router
