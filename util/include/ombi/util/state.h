#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace ombi::util {

// A small named-state machine driven by event names. One class is both a state and the
// machine: a machine is a state (by default named "state_machine") that owns child
// states and knows its initial and current state.
class state {
public:
    using callback = std::function<void()>;

    state();
    state(std::string name, callback on_enter = {}, callback on_exit = {});
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    const std::string& name() const noexcept { return name_; }

    // Creates a child state owned by this machine and returns it.
    state* add_state(std::string name, callback on_enter = {}, callback on_exit = {});
    // Appends to `from`'s transitions one that leads to `to` on `event`.
    void add_transition(state* from, state* to, std::string event);
    void set_initial_state(state* initial);
    void set_on_enter(callback on_enter);

    state* current_state();
    // The current state's name, or "<no state; nullptr>" before start.
    std::string current_state_name();

    // Enters the machine and its initial state. Without an initial state it logs an error
    // and changes nothing.
    void start();
    // Leaves the current state and the machine, then starts again.
    void restart();
    // Follows the current state's first transition for `event`; false when none matches.
    // Not locked: callers serialise events for one machine.
    bool process_event(const std::string& event);

private:
    struct transition {
        std::string event;
        state* target;
    };

    void enter() const;
    void exit() const;

    std::string name_;
    callback on_enter_;
    callback on_exit_;
    state* initial_ = nullptr;
    state* current_ = nullptr;
    std::recursive_mutex mutex_;
    std::list<std::unique_ptr<state>> children_;
    std::list<transition> transitions_;
};

} // namespace ombi::util
