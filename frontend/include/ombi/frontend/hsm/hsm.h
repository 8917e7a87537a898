#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

// The hierarchical state machine that walks the window through its screens: a stack of states,
// the outermost at index 0. Each state may ask for a transition that replaces itself (Sibling),
// adds or replaces the state directly inside it (Inner), or enters an inner state only when there
// is none yet (InnerEntry). Single-threaded: the machine and its states live on the GUI thread.

namespace hsm {

class StateMachine;
struct State;

// The identity of a state type: equal when two ids denote the same type.
class StateTypeId {
public:
    StateTypeId() = default;
    explicit StateTypeId(const std::type_info& type) : type_(&type) {}

    bool empty() const { return type_ == nullptr; }
    // The compiler's name of the type (empty text for an empty id).
    const char* raw_name() const { return type_ ? type_->name() : ""; }
    friend bool operator==(const StateTypeId& a, const StateTypeId& b) {
        if (a.type_ == nullptr || b.type_ == nullptr)
            return a.type_ == b.type_;
        return *a.type_ == *b.type_;
    }
    friend bool operator!=(const StateTypeId& a, const StateTypeId& b) { return !(a == b); }
    std::size_t hash() const { return type_ ? std::type_index(*type_).hash_code() : 0; }
    // Null for an empty id.
    const std::type_info* type() const { return type_; }

private:
    const std::type_info* type_ = nullptr;
};

template <class T>
StateTypeId GetStateType() {
    static const StateTypeId id(typeid(T));
    return id;
}

// "struct " and the fully qualified name of the type, the way the log lines name states.
std::string StateTypeName(const std::type_info& type);
// The same for an id; empty text for an empty id.
std::string StateTypeName(const StateTypeId& id);

enum class TransitionType { Sibling = 0, Inner = 1, InnerEntry = 2, No = 3 };

class StateFactory {
public:
    virtual StateTypeId GetStateType() const = 0;
    virtual const std::string& GetStateName() const = 0;
    virtual std::unique_ptr<State> AllocateState() const = 0;

protected:
    ~StateFactory() = default;
};

// Called with a new state instead of its OnEnter; it enters the state itself (typically through
// an entering operation that takes the hook's argument).
using StateArgsHook = std::function<void(State&)>;

struct Transition {
    TransitionType kind = TransitionType::No;
    const StateFactory* target = nullptr;
    StateArgsHook hook;
};

// Restores one value when the state that set it is destroyed.
class StateValueResetterBase {
public:
    virtual ~StateValueResetterBase() = default;
};

template <class T>
class StateValueResetter final : public StateValueResetterBase {
public:
    StateValueResetter(T& target, T saved) : target_(target), saved_(std::move(saved)) {}
    ~StateValueResetter() override { target_ = std::move(saved_); }

private:
    T& target_;
    T saved_;
};

struct State {
    StateMachine* m_owner_state_machine = nullptr;
    void* m_owner = nullptr;
    std::size_t m_stack_depth = 0;
    // Destroyed with the state, latest first, so a value set twice comes back to what it was.
    std::vector<std::unique_ptr<StateValueResetterBase>> value_resetters;
    StateTypeId m_state_type;
    const char* m_debug_name = "";

    virtual ~State();
    virtual void OnEnter() {}
    virtual void OnExit() {}
    virtual Transition GetTransition();
    virtual void Update() {}

    // The first state on the stack at `start_index` or above whose type is `type`, or null.
    State* GetInnerState(StateTypeId type, std::size_t start_index) const;

    // Sets `target` to `value` for the life of this state.
    template <class T>
    void SetStateValue(T& target, T value) {
        value_resetters.push_back(std::make_unique<StateValueResetter<T>>(target, target));
        target = std::move(value);
    }
};

// A state whose Owner() is the machine's owner, typed.
template <class OwnerT, class Base = State>
struct StateWithOwner : public Base {
    OwnerT& Owner() const { return *static_cast<OwnerT*>(this->m_owner); }
};

template <class T>
class ConcreteStateFactory final : public StateFactory {
public:
    static const ConcreteStateFactory& Get() {
        static const ConcreteStateFactory factory;
        return factory;
    }
    StateTypeId GetStateType() const override { return hsm::GetStateType<T>(); }
    const std::string& GetStateName() const override { return name_; }
    std::unique_ptr<State> AllocateState() const override { return std::make_unique<T>(); }

private:
    ConcreteStateFactory() : name_(StateTypeName(typeid(T))) {}
    std::string name_;
};

template <class T>
Transition SiblingTransition(StateArgsHook hook = {}) {
    return {TransitionType::Sibling, &ConcreteStateFactory<T>::Get(), std::move(hook)};
}
template <class T>
Transition InnerTransition(StateArgsHook hook = {}) {
    return {TransitionType::Inner, &ConcreteStateFactory<T>::Get(), std::move(hook)};
}
template <class T>
Transition InnerEntryTransition(StateArgsHook hook = {}) {
    return {TransitionType::InnerEntry, &ConcreteStateFactory<T>::Get(), std::move(hook)};
}
inline Transition NoTransition() {
    return {};
}

enum class BreadcrumbLevel { Info, Debug };
// Where the log lines also go as crash-report breadcrumbs (category, level, line).
using BreadcrumbHook = std::function<void(const char*, BreadcrumbLevel, const std::string&)>;

class StateMachine {
public:
    StateMachine() = default;
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;
    // Deletes the states innermost first, without their OnExit.
    ~StateMachine();

    // `owner` is what the states' Owner() returns: pass it as the type the states expect.
    template <class Initial>
    void Initialize(void* owner) {
        initial_transition_ = SiblingTransition<Initial>();
        owner_ = owner;
    }
    // The name is kept to 127 characters.
    void SetDebugInfo(const char* name, int level);
    void SetBreadcrumbHook(BreadcrumbHook hook) { breadcrumb_hook_ = std::move(hook); }

    // The window's drive after every change of its inputs: enters the initial state when the
    // stack is empty, runs transitions until none is asked for, then updates every state.
    // Called again while it runs (from a nested event loop inside a state's entry), it only
    // notes the request and the running drive makes another round when the current one ends.
    // An exception from a state ends that round; it is logged and the machine stays usable.
    void UpdateStateMachine();

    // One pass: true when a transition was made.
    bool ProcessStateTransitions();
    void UpdateStates();
    bool IsInState(StateTypeId type) const;
    std::unique_ptr<State> CreateState(const Transition& transition, std::size_t depth);
    void Log(unsigned long level, int width, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    void* owner() const { return owner_; }
    const char* debug_name() const { return debug_name_; }
    int debug_level() const { return debug_level_; }
    std::size_t StackSize() const { return stack_.size(); }
    State* StateAt(std::size_t depth) const {
        return depth < stack_.size() ? stack_[depth].get() : nullptr;
    }
    // Whether a drive is running now.
    bool IsDriving() const { return driving_; }

private:
    friend struct State;
    void Enter(std::unique_ptr<State> state, const Transition& transition);
    void PopTo(std::size_t size);
    void RunOneDrive();

    void* owner_ = nullptr;
    Transition initial_transition_;
    std::vector<std::unique_ptr<State>> stack_;
    char debug_name_[128] = {};
    int debug_level_ = 0;
    BreadcrumbHook breadcrumb_hook_;
    bool driving_ = false;
    bool drive_requested_ = false;
};

} // namespace hsm
