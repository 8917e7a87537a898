/*
 * Implements a small state machine in which a state object can also be the machine that owns its
 * child states. States and transitions are added first, then an initial state is set, and start
 * must run before process_event can match anything. Events move the current pointer and run the
 * exit and enter callbacks.
 */
#include "ombi/util/state.h"

#include "ombi/util/logging.h"

namespace ombi::util {

state::state() : state("state_machine") {}

state::state(std::string name, callback on_enter, callback on_exit)
    : name_(std::move(name)), on_enter_(std::move(on_enter)), on_exit_(std::move(on_exit)) {}

state* state::add_state(std::string name, callback on_enter, callback on_exit) {
    // Children are held by unique_ptr, so the returned pointer stays valid when the vector grows;
    // the machine keeps ownership.
    children_.push_back(
        std::make_unique<state>(std::move(name), std::move(on_enter), std::move(on_exit)));
    return children_.back().get();
}

void state::add_transition(state* from, state* to, std::string event) {
    if (!from)
        return;
    from->transitions_.push_back(transition{std::move(event), to});
}

void state::set_initial_state(state* initial) {
    initial_ = initial;
}

void state::set_on_enter(callback on_enter) {
    on_enter_ = std::move(on_enter);
}

state* state::current_state() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return current_;
}

std::string state::current_state_name() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return current_ ? current_->name_ : std::string("<no state; nullptr>");
}

void state::enter() const {
    if (on_enter_)
        on_enter_();
}

void state::exit() const {
    if (on_exit_)
        on_exit_();
}

void state::start() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!initial_) {
        OMBI_LOG_ERROR("util", "can not start a state machine without initial state!\n");
        return;
    }
    // Set before the callbacks run, so they already see the initial state. The machine's own
    // callback comes before the child's; restart exits in the reverse order.
    current_ = initial_;
    enter();
    initial_->enter();
}

void state::restart() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (current_)
        current_->exit();
    exit();
    current_ = nullptr;
    lock.unlock();
    lock.lock();
    start();
}

bool state::process_event(const std::string& event) {
    state* from = current_;
    if (!from)
        return false;
    for (const auto& t : from->transitions_) {
        if (t.event.empty() || t.event != event)
            continue;
        // A missing target or the current state as target consumes the event: the result is true,
        // but no callback runs.
        if (!t.target || t.target == from)
            return true;
        from->exit();
        // Changed between the two callbacks: exit still sees the old state, enter sees the new
        // one.
        current_ = t.target;
        t.target->enter();
        return true;
    }
    return false;
}

} // namespace ombi::util
