/*
 * Tests a state machine that moves between named states on named events and runs callbacks on
 * entering and leaving. The fixture builds one machine whose callbacks append to a shared trail,
 * so a test can compare both the callbacks that ran and their order. Tests usually start the
 * machine, clear the trail, act, and then compare. The last test builds its own machine and
 * captures the log line written when no initial state was set.
 */
#include "ombi/util/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombi/platform/kit/logger_mgr.h"

using ombi::util::state;
namespace kit = ombi::platform::kit;

namespace {

// An endpoint-like life cycle: init -> start -> started -> stopped, with "reset" back.
class StateMachine : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_unique<state>();
        // Only an enter callback is set for the machine itself, so leaving it adds nothing to the
        // trail.
        machine->set_on_enter([this] { trail.push_back("enter machine"); });
        init = add("init");
        starting = add("start");
        started = add("started");
        stopped = add("stopped");
        machine->add_transition(init, starting, "start");
        // The order of this and the next call matters: both leave the same state on "started" and
        // the one added first wins. Swapped, the event would lead to stopped.
        machine->add_transition(starting, started, "started");
        machine->add_transition(starting, stopped, "started"); // shadowed by the first
        machine->add_transition(started, stopped, "stopped");
        machine->add_transition(started, started, "started"); // to itself
        machine->add_transition(stopped, init, "reset");
        machine->add_transition(stopped, nullptr, "noop"); // no target
        machine->add_transition(init, stopped, "");        // never matches
        // Only marks where start() will go; there is no current state until then.
        machine->set_initial_state(init);
    }
    // The name is captured by value because the callbacks run long after this call has returned
    // and its argument may be gone.
    state* add(const std::string& name) {
        return machine->add_state(
            name, [this, name] { trail.push_back("enter " + name); },
            [this, name] { trail.push_back("exit " + name); });
    }

    std::unique_ptr<state> machine;
    state* init = nullptr;
    state* starting = nullptr;
    state* started = nullptr;
    state* stopped = nullptr;
    std::vector<std::string> trail;
};

} // namespace

// The event "start" would match a transition of init, but before start() the machine is not in
// init, so it is refused and no callback runs.
TEST_F(StateMachine, NoCurrentStateBeforeStart) {
    EXPECT_EQ(machine->current_state(), nullptr);
    EXPECT_EQ(machine->current_state_name(), "<no state; nullptr>");
    EXPECT_FALSE(machine->process_event("start"));
    EXPECT_TRUE(trail.empty());
}

// The rows form one run on a single machine: each begins in the state the previous row left.
// Moving or inserting a row changes what the later ones must expect. The two equal "started"
// events show this: the first moves from start to started, the second finds the transition of
// started to itself.
TEST_F(StateMachine, EventsTable) {
    struct row {
        std::string event;
        // Tells whether a transition was found, not whether the state changed: "noop" gives true
        // and the machine stays in stopped.
        bool matched;
        std::string state_after;
        std::vector<std::string> callbacks;
    };
    const std::vector<row> rows = {
        {"started", false, "init", {}}, // not a transition of init
        {"", false, "init", {}},        // empty event names never match
        {"Start", false, "init", {}},   // exact, case-sensitive
        {"start", true, "start", {"exit init", "enter start"}},
        {"started", true, "started", {"exit start", "enter started"}}, // first of two
        {"started", true, "started", {}},                              // to itself: no callbacks
        {"stopped", true, "stopped", {"exit started", "enter stopped"}},
        {"noop", true, "stopped", {}}, // empty target: no callbacks
        {"reset", true, "init", {"exit stopped", "enter init"}},
    };
    machine->start();
    // The machine's own callback runs before that of the initial state.
    EXPECT_EQ(trail, (std::vector<std::string>{"enter machine", "enter init"}));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event + " -> " + r.state_after);
        // Leaves only the callbacks of this row's event to compare.
        trail.clear();
        EXPECT_EQ(machine->process_event(r.event), r.matched);
        EXPECT_EQ(machine->current_state_name(), r.state_after);
        EXPECT_EQ(trail, r.callbacks);
    }
}

// Restarting from "start" first runs that state's exit callback and then does what a first start
// does.
TEST_F(StateMachine, RestartLeavesAndEntersAgain) {
    machine->start();
    machine->process_event("start");
    trail.clear();
    machine->restart();
    // The machine's own exit callback is empty here; the initial state is entered anew.
    EXPECT_EQ(trail, (std::vector<std::string>{"exit start", "enter machine", "enter init"}));
    EXPECT_EQ(machine->current_state(), init);
}

// Unlike restart(), a second start() goes back to init without running the exit callback of the
// state it was in, so "exit start" is absent from the trail.
TEST_F(StateMachine, StartingTwiceEntersAgainWithoutLeaving) {
    machine->start();
    machine->process_event("start");
    trail.clear();
    machine->start();
    EXPECT_EQ(trail, (std::vector<std::string>{"enter machine", "enter init"}));
    EXPECT_EQ(machine->current_state_name(), "init");
}

TEST_F(StateMachine, CallbacksMayReadTheMachine) {
    std::string seen;
    state m;
    // Seeing "a" and not the placeholder for no state proves that the current state is set before
    // its enter callback runs.
    state* a = m.add_state("a", [&] { seen = m.current_state_name(); });
    m.set_initial_state(a);
    m.start(); // the callback locks the machine's (recursive) mutex again
    EXPECT_EQ(seen, "a");
}

TEST(StateMachineErrors, StartWithoutInitialStateLogsAndChangesNothing) {
    // Keeps each log entry as "channel|level|message", so one string comparison checks all three.
    struct capture : kit::logger {
        capture() : kit::logger(kit::LOG_LEVEL_DEVELOPMENT) {}
        void write(const kit::log_entry& e, const std::string&, const std::string& m) override {
            lines.push_back(e.channel + "|" + std::to_string(e.level) + "|" + m);
        }
        std::vector<std::string> lines;
    };
    kit::global_logger_mgr::reset();
    auto sink = std::make_shared<capture>();
    // The sink must be in place before start(), which is when the error is logged.
    kit::global_logger_mgr::create(kit::LOG_LEVEL_DEVELOPMENT, 0, "test")->add_default_logger(sink);

    bool entered = false;
    state m("lonely", [&] { entered = true; });
    // Adding a state does not make it the initial one, even when it is the only state.
    m.add_state("a");
    m.start();
    // The missing initial state is noticed before the machine's own enter callback would run.
    EXPECT_FALSE(entered);
    EXPECT_EQ(m.current_state(), nullptr);
    EXPECT_EQ(m.name(), "lonely");
    EXPECT_EQ(sink->lines, (std::vector<std::string>{
                               "util|1|can not start a state machine without initial state!\n"}));
    // Keeps later tests from logging into this test's sink.
    kit::global_logger_mgr::reset();
}
