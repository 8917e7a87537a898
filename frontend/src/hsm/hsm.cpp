/*
 * Keeps a stack of nested states, outermost at index 0, and moves it on one drive at a time. A
 * drive enters the initial state if the stack is empty, then asks the states from the outside in
 * for a transition and applies the first that changes the stack. It starts again from the
 * outermost after each change, and updates the states once none wants another. Exits run from the
 * innermost outwards, and a drive requested during a drive is queued, not nested.
 */
#include <ombi/frontend/hsm/hsm.h>

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <ombi/util/logging.h>

namespace hsm {

namespace {

constexpr const char* hsm_log_channel = "frontend";
constexpr std::size_t hsm_log_buffer_size = 4096;
constexpr const char* hsm_line_format = "%-8s: %s\n";

} // namespace

// Falls back to the raw type name when demangling fails. The "struct " prefix is added however the
// type was declared.
std::string StateTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = "struct ";
    if (status == 0 && demangled != nullptr)
        name += demangled;
    else
        name += type.name();
    // The demangler allocates its result with malloc, so it is freed here; freeing null does
    // nothing.
    std::free(demangled);
    return name;
}

std::string StateTypeName(const StateTypeId& id) {
    return id.type() ? StateTypeName(*id.type()) : std::string();
}

State::~State() {
    // Emptied from the back so that the resetter added last goes first, an order the container's
    // own destructor does not promise.
    while (!value_resetters.empty())
        value_resetters.pop_back();
}

Transition State::GetTransition() {
    return NoTransition();
}

// Searches inwards from start_index and returns the first match. The stack keeps ownership, so the
// pointer is good only until that state is popped.
State* State::GetInnerState(StateTypeId type, std::size_t start_index) const {
    if (m_owner_state_machine == nullptr)
        return nullptr;
    const auto& stack = m_owner_state_machine->stack_;
    for (std::size_t i = start_index; i < stack.size(); ++i)
        if (stack[i]->m_state_type == type)
            return stack[i].get();
    return nullptr;
}

StateMachine::~StateMachine() {
    // Innermost states are destroyed first. OnExit is not called here, unlike in PopTo.
    while (!stack_.empty())
        stack_.pop_back();
}

void StateMachine::SetDebugInfo(const char* name, int level) {
    std::snprintf(debug_name_, sizeof debug_name_, "%s", name ? name : "");
    debug_level_ = level;
}

std::unique_ptr<State> StateMachine::CreateState(const Transition& transition, std::size_t depth) {
    if (transition.target == nullptr)
        return nullptr;
    auto state = transition.target->AllocateState();
    // Set after allocation, so a state's constructor cannot use these fields, while its entry code
    // can.
    state->m_owner_state_machine = this;
    state->m_owner = owner_;
    state->m_stack_depth = depth;
    state->m_state_type = transition.target->GetStateType();
    // Borrowed, not copied: the name's text must outlive the state.
    state->m_debug_name = transition.target->GetStateName().c_str();
    return state;
}

void StateMachine::Enter(std::unique_ptr<State> state, const Transition& transition) {
    State& entered = *state;
    // Pushed before its entry code runs, so that code finds the state on the stack; if it throws,
    // the state stays there. A hook replaces OnEnter.
    stack_.push_back(std::move(state));
    if (transition.hook)
        transition.hook(entered);
    else
        entered.OnEnter();
}

void StateMachine::PopTo(std::size_t size) {
    while (stack_.size() > size) {
        State& top = *stack_.back();
        Log(2, static_cast<int>(top.m_stack_depth), hsm_line_format, "Pop", top.m_debug_name);
        // The state leaves even when its exit throws, so that the same exit is not tried again
        // on every later drive.
        struct remove_top {
            std::vector<std::unique_ptr<State>>& stack;
            ~remove_top() { stack.pop_back(); }
        } remove{stack_};
        top.OnExit();
    }
}

bool StateMachine::ProcessStateTransitions() {
    for (std::size_t d = 0; d < stack_.size(); ++d) {
        // Held by value, because PopTo may destroy the state that returned it.
        Transition t = stack_[d]->GetTransition();
        switch (t.kind) {
        case TransitionType::No: break;
        case TransitionType::Sibling: {
            if (t.target == nullptr)
                break;
            // Removes state d and all inside it: with A, B, C and d = 1, only A stays and the new
            // state takes index 1. A state naming its own type is thus left and entered afresh.
            PopTo(d);
            auto state = CreateState(t, d);
            Log(1, static_cast<int>(d), hsm_line_format, "Sibling", state->m_debug_name);
            Enter(std::move(state), t);
            return true;
        }
        case TransitionType::Inner: {
            if (t.target == nullptr)
                break;
            if (d + 1 < stack_.size()) {
                // The wanted state is already inside, so the search goes on deeper. Without this
                // check, a state that keeps returning the same Inner would never let the drive
                // settle.
                if (stack_[d + 1]->m_state_type == t.target->GetStateType())
                    break;
                PopTo(d + 1);
            }
            auto state = CreateState(t, d + 1);
            Log(1, static_cast<int>(d + 1), hsm_line_format, "Inner", state->m_debug_name);
            Enter(std::move(state), t);
            return true;
        }
        case TransitionType::InnerEntry: {
            // Applies only while nothing is inside, so it picks a first inner state and never
            // replaces one.
            if (t.target == nullptr || d + 1 < stack_.size())
                break;
            auto state = CreateState(t, d + 1);
            Log(1, static_cast<int>(d + 1), hsm_line_format, "Entry", state->m_debug_name);
            Enter(std::move(state), t);
            return true;
        }
        }
    }
    return false;
}

void StateMachine::UpdateStates() {
    // By index: an Update may not change the stack, but nothing is left dangling if it does.
    for (std::size_t d = 0; d < stack_.size(); ++d)
        stack_[d]->Update();
}

bool StateMachine::IsInState(StateTypeId type) const {
    for (const auto& state : stack_)
        if (state->m_state_type == type)
            return true;
    return false;
}

void StateMachine::Log(unsigned long level, int width, const char* format, ...) {
    // Negative levels are sorted out before the cast, which would turn them into huge values.
    // Level 1 passes only messages up to 1, level 2 those up to 2.
    if (debug_level_ < 0 || static_cast<unsigned long>(debug_level_) < level)
        return;
    if (debug_level_ != 1 && debug_level_ != 2)
        return;
    // One buffer for the process: the machine runs on the GUI thread only.
    static char buffer[hsm_log_buffer_size];
    // The empty string padded to the depth indents nested states: depth 2 gives two extra spaces.
    int used = std::snprintf(buffer, sizeof buffer, "HSM_%lu_%s:%*s ", level, debug_name_,
                             width < 0 ? 0 : width, "");
    if (used < 0)
        return;
    // snprintf returns the length it needed, which may exceed the buffer; the subtraction below
    // would then wrap around.
    if (static_cast<std::size_t>(used) < sizeof buffer) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer + used, sizeof buffer - static_cast<std::size_t>(used), format, args);
        va_end(args);
    }
    // Severity follows the machine's level, not the message's: at level 2 even a level 1 message
    // goes out as debug.
    if (debug_level_ == 1)
        OMBI_LOG_INFO(hsm_log_channel, "%s", buffer);
    else
        OMBI_LOG_DEBUG(hsm_log_channel, "%s", buffer);
    if (breadcrumb_hook_)
        breadcrumb_hook_(hsm_log_channel,
                         debug_level_ == 1 ? BreadcrumbLevel::Info : BreadcrumbLevel::Debug,
                         buffer);
}

void StateMachine::RunOneDrive() {
    // Also true after the outermost state's exit threw during a sibling change: the next drive
    // then begins again from the initial state.
    if (stack_.empty()) {
        auto state = CreateState(initial_transition_, 0);
        if (!state) {
            OMBI_LOG_ERROR(hsm_log_channel, "HSM %s: driven before it was initialised\n",
                           debug_name_);
            return;
        }
        Log(1, 0, hsm_line_format, "Init", state->m_debug_name);
        Enter(std::move(state), initial_transition_);
    }
    while (ProcessStateTransitions()) {
    }
    // Reached only with a settled stack; an exception in a transition skips the updates of this
    // drive.
    UpdateStates();
}

void StateMachine::UpdateStateMachine() {
    if (driving_) {
        // A nested event loop inside a state's entry or exit: a second drive here would pop the
        // state whose code is still on the stack below us. The running drive does it next.
        drive_requested_ = true;
        OMBI_LOG_DEBUG(hsm_log_channel, "HSM %s: drive requested while one runs; queued\n",
                       debug_name_);
        return;
    }
    struct drive_scope {
        bool& driving;
        ~drive_scope() { driving = false; }
    } scope{driving_};
    driving_ = true;
    do {
        // Cleared before the drive, so a request made during it survives. Several such requests
        // add up to one further drive.
        drive_requested_ = false;
        // Caught inside the loop, so a failed drive still lets the queued one run.
        try {
            RunOneDrive();
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR(hsm_log_channel, "HSM %s: a state failed: %s\n", debug_name_, e.what());
        } catch (...) {
            OMBI_LOG_ERROR(hsm_log_channel, "HSM %s: a state failed with an unknown exception\n",
                           debug_name_);
        }
    } while (drive_requested_);
}

} // namespace hsm
