// The state machine engine: transitions on the stack, the drive, its log lines and breadcrumbs.
#include <ombi/frontend/hsm/hsm.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ombi/testing/log_capture.h>

namespace hsm_engine_states {

// What the test states report to and read from: a trace of entries and exits and one rule that
// gives each state its transition.
struct engine_owner {
    // The states share this one list and even their destructors write to it, so the owner has to
    // outlive the machine. The tests compare it whole, which fixes the order of the steps as well
    // as their presence.
    std::vector<std::string> trace;
    // Asked with the state's label and its place on the stack. Left empty, it means that no state
    // wants a transition.
    std::function<hsm::Transition(const std::string& state, std::size_t depth)> rule;
    // Runs after the entry has been traced, so a callback that throws or drives the machine again
    // leaves its "enter" line ahead of whatever follows.
    std::function<void(const std::string& state)> on_enter;
    std::function<void(const std::string& state)> on_exit;
    int guarded = 0;
};

// The number makes each S<N> a type of its own to the engine while the behaviour stays in the
// owner. A test therefore changes what the states do by assigning new functions to the owner, even
// while the states are on the stack.
template <int N>
struct S : hsm::StateWithOwner<engine_owner> {
    static std::string label() { return "S" + std::to_string(N); }
    // Traced apart from the exit, so that a test can tell a popped state ("exit S3", "delete S3")
    // from one that merely goes down with its machine ("delete S3").
    ~S() override { Owner().trace.push_back("delete " + label()); }
    void OnEnter() override {
        // The depth is part of the line: S5 entered as the third state from the outside gives
        // "enter S5@2".
        Owner().trace.push_back("enter " + label() + "@" + std::to_string(m_stack_depth));
        if (Owner().on_enter)
            Owner().on_enter(label());
    }
    void OnExit() override {
        Owner().trace.push_back("exit " + label());
        if (Owner().on_exit)
            Owner().on_exit(label());
    }
    hsm::Transition GetTransition() override {
        return Owner().rule ? Owner().rule(label(), m_stack_depth) : hsm::NoTransition();
    }
    void Update() override { Owner().trace.push_back("update " + label()); }
    // The hook's way in.
    void EnterWith(int value) {
        // Worded differently from OnEnter's line, so the trace shows which of the two ways in was
        // taken.
        Owner().trace.push_back("enter-with " + label() + " " + std::to_string(value));
    }
};

} // namespace hsm_engine_states

namespace {

using hsm_engine_states::engine_owner;
using hsm_engine_states::S;
using hsm_engine_trace = std::vector<std::string>;

// Holds one machine whose states report to one owner. SetUp leaves the stack empty, as the initial
// state is entered by the first drive, and a test then steers the states through owner.rule.
class HsmEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Names the initial state and the owner handed to the states. Nothing is entered yet, so a
        // test can still set its rule before S0 exists.
        machine.Initialize<S<0>>(&owner);
        machine.SetDebugInfo("WembHSM", 1);
    }
    // Drives, then forgets what the drive traced so far.
    void drive_and_clear() {
        // The drive has to come first: the entries it makes are the lines to be forgotten, and a
        // test that follows then compares its own steps alone.
        machine.UpdateStateMachine();
        owner.trace.clear();
    }
    // The stack as labels, outermost first.
    std::string stack() const {
        std::string text;
        for (std::size_t i = 0; i < machine.StackSize(); ++i) {
            const std::string name = machine.StateAt(i)->m_debug_name;
            // Takes the single character after the last "S<": "struct hsm_engine_states::S<2>"
            // gives "2". The labels must therefore stay within 0 to 9, as S<12> would show as "1".
            text += (i ? " " : "") + name.substr(name.rfind("S<") + 2, 1);
        }
        return text;
    }
    // Builds the stack 0 1 2 3 through inner entries; then no state asks for anything.
    void build_four() {
        // This rule stays in place after the helper returns, until a test assigns its own. S0 and
        // S1 go on asking for inner entries, which do nothing while another state is inside them.
        owner.rule = [this](const std::string& s, std::size_t) {
            if (s == "S0")
                return hsm::InnerEntryTransition<S<1>>();
            if (s == "S1")
                return hsm::InnerEntryTransition<S<2>>();
            // The flag stops S2 from asking once the stack stands. Otherwise a test that keeps
            // this rule and removes S3 would get it back at the next pass.
            if (s == "S2" && !built)
                return hsm::InnerEntryTransition<S<3>>();
            return hsm::NoTransition();
        };
        drive_and_clear();
        built = true;
        ASSERT_EQ(stack(), "0 1 2 3");
    }

    // Declared before the machine and so destroyed after it, because the states still trace their
    // deletion when the machine goes.
    engine_owner owner;
    hsm::StateMachine machine;
    // Set once build_four has its stack. The test of the log lines uses the same flag to stop its
    // own rule from repeating.
    bool built = false;
    ombi::testing::log_capture logs;
};

TEST_F(HsmEngine, the_first_drive_enters_the_initial_state_then_runs_and_updates) {
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0");
    // One drive does both halves: it settles the transitions, then updates the states left on the
    // stack.
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"enter S0@0", "update S0"}));
    EXPECT_TRUE(machine.IsInState(hsm::GetStateType<S<0>>()));
    EXPECT_FALSE(machine.IsInState(hsm::GetStateType<S<1>>()));
}

TEST_F(HsmEngine, states_are_updated_outermost_first) {
    build_four();
    machine.UpdateStateMachine();
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"update S0", "update S1", "update S2", "update S3"}));
}

TEST_F(HsmEngine, an_inner_transition_to_the_type_inside_changes_nothing_and_goes_on_inside) {
    build_four();
    // S2 already sits directly inside S1, so S1's request is met as it stands. The pass moves on
    // inwards to S3, whose entry of S4 is the one change, and nothing is exited.
    owner.rule = [](const std::string& s, std::size_t) {
        if (s == "S1")
            return hsm::InnerTransition<S<2>>();
        if (s == "S3")
            return hsm::InnerEntryTransition<S<4>>();
        return hsm::NoTransition();
    };
    EXPECT_TRUE(machine.ProcessStateTransitions());
    EXPECT_EQ(stack(), "0 1 2 3 4");
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"enter S4@4"}));
}

TEST_F(HsmEngine, an_inner_transition_to_another_type_replaces_everything_inside) {
    build_four();
    owner.rule = [](const std::string& s, std::size_t) {
        // S2 is inside S1, not S5, so S3 and S2 have to go first. S5 then takes index 2, the place
        // just inside S1.
        return s == "S1" ? hsm::InnerTransition<S<5>>() : hsm::NoTransition();
    };
    EXPECT_TRUE(machine.ProcessStateTransitions());
    EXPECT_EQ(stack(), "0 1 5");
    // Each state is exited and deleted before the next one out is touched, so S2 is still whole
    // while S3 runs its exit.
    EXPECT_EQ(owner.trace,
              (hsm_engine_trace{"exit S3", "delete S3", "exit S2", "delete S2", "enter S5@2"}));
}

TEST_F(HsmEngine, an_inner_entry_acts_only_when_the_stack_ends_at_the_asking_state) {
    build_four();
    owner.rule = [](const std::string& s, std::size_t) {
        return (s == "S1" || s == "S3") ? hsm::InnerEntryTransition<S<6>>() : hsm::NoTransition();
    };
    // S1 has S2 inside: nothing; S3 has nothing inside: S6 is entered.
    EXPECT_TRUE(machine.ProcessStateTransitions());
    EXPECT_EQ(stack(), "0 1 2 3 6");
    owner.trace.clear();
    owner.rule = [](const std::string& s, std::size_t) {
        return s == "S1" ? hsm::InnerEntryTransition<S<6>>() : hsm::NoTransition();
    };
    // The result tells whether the stack changed, not whether a state asked: S1 did return a
    // transition here, but S2 is inside it.
    EXPECT_FALSE(machine.ProcessStateTransitions());
    EXPECT_TRUE(owner.trace.empty());
}

TEST_F(HsmEngine, a_sibling_from_depth_one_exits_innermost_first_and_leaves_two_states) {
    build_four();
    owner.rule = [](const std::string& s, std::size_t) {
        // A sibling takes the place of the asking state itself. S1 stands at depth 1, so S3, S2
        // and S1 leave, S7 arrives at depth 1 and S0 is untouched.
        return s == "S1" ? hsm::SiblingTransition<S<7>>() : hsm::NoTransition();
    };
    EXPECT_TRUE(machine.ProcessStateTransitions());
    EXPECT_EQ(stack(), "0 7");
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"exit S3", "delete S3", "exit S2", "delete S2",
                                             "exit S1", "delete S1", "enter S7@1"}));
}

TEST_F(HsmEngine, a_sibling_to_its_own_type_makes_a_new_instance) {
    build_four();
    // The new S3 has the same label and is asked by the same rule, so without this flag each
    // instance would ask for yet another one.
    bool once = false;
    owner.rule = [&once](const std::string& s, std::size_t) {
        if (s != "S3" || once)
            return hsm::NoTransition();
        once = true;
        return hsm::SiblingTransition<S<3>>();
    };
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0 1 2 3");
    // The exit and deletion before "enter S3@3" prove a real replacement. This differs from an
    // inner transition, which keeps a state whose type already matches.
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"exit S3", "delete S3", "enter S3@3", "update S0",
                                             "update S1", "update S2", "update S3"}));
    EXPECT_EQ(machine.StateAt(3)->m_stack_depth, 3u);
}

TEST_F(HsmEngine, an_outer_rule_wins_over_the_rules_inside_and_each_pass_asks_each_state_once) {
    build_four();
    int asked_s3 = 0;
    owner.rule = [&asked_s3](const std::string& s, std::size_t) {
        if (s == "S3")
            ++asked_s3;
        if (s == "S2")
            return hsm::SiblingTransition<S<8>>();
        if (s == "S3")
            return hsm::SiblingTransition<S<9>>(); // never asked: the outer rule removes S3
        return hsm::NoTransition();
    };
    // S2 is asked before S3, and its sibling removes both of them, so the counter stays at 0 and
    // S8 ends up at depth 2.
    EXPECT_TRUE(machine.ProcessStateTransitions());
    EXPECT_EQ(stack(), "0 1 8");
    EXPECT_EQ(asked_s3, 0);
}

TEST_F(HsmEngine, a_hook_enters_the_new_state_in_place_of_its_on_enter) {
    build_four();
    owner.rule = [](const std::string& s, std::size_t) {
        if (s != "S3")
            return hsm::NoTransition();
        // The hook receives the plain base class. The cast holds because this same transition
        // creates an S<4>, so the two types must be changed together.
        return hsm::SiblingTransition<S<4>>(
            [](hsm::State& state) { static_cast<S<4>&>(state).EnterWith(42); });
    };
    EXPECT_TRUE(machine.ProcessStateTransitions());
    // No "enter S4@3" appears: the hook replaces OnEnter instead of running beside it.
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"exit S3", "delete S3", "enter-with S4 42"}));
    EXPECT_EQ(stack(), "0 1 2 4");
}

TEST_F(HsmEngine, inner_states_are_found_from_the_start_index_up) {
    build_four();
    const hsm::State& s1 = *machine.StateAt(1);
    // The stack is 0 1 2 3. From index 2 the search meets S3 at 3 but not S0 at 0. S5 is nowhere
    // on the stack, and a start of 9 lies past the end; these cases give null, not an error.
    EXPECT_EQ(s1.GetInnerState(hsm::GetStateType<S<3>>(), 2), machine.StateAt(3));
    EXPECT_EQ(s1.GetInnerState(hsm::GetStateType<S<0>>(), 2), nullptr);
    EXPECT_EQ(s1.GetInnerState(hsm::GetStateType<S<5>>(), 0), nullptr);
    EXPECT_EQ(s1.GetInnerState(hsm::GetStateType<S<1>>(), 9), nullptr);
}

TEST_F(HsmEngine, created_states_carry_machine_owner_depth_type_and_name) {
    // The depth is taken as given, even though 5 is far beyond the empty stack. Creating a state
    // is a step of its own, apart from pushing and entering it.
    auto state = machine.CreateState(hsm::SiblingTransition<S<2>>(), 5);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->m_owner_state_machine, &machine);
    EXPECT_EQ(state->m_owner, &owner);
    EXPECT_EQ(state->m_stack_depth, 5u);
    EXPECT_EQ(state->m_state_type, hsm::GetStateType<S<2>>());
    EXPECT_STREQ(state->m_debug_name, "struct hsm_engine_states::S<2>");
    EXPECT_EQ(machine.StackSize(), 0u); // not pushed, not entered
    EXPECT_TRUE(owner.trace.empty());
    // With no transition there is no target to create, so the result is null and a caller has to
    // check it.
    EXPECT_EQ(machine.CreateState(hsm::NoTransition(), 0), nullptr);
    // One factory per type, whatever transition asks for it.
    EXPECT_EQ(hsm::SiblingTransition<S<2>>().target, hsm::InnerTransition<S<2>>().target);
}

TEST_F(HsmEngine, the_machine_deletes_its_states_innermost_first_without_their_exits) {
    {
        // Lives in an inner block so that its destructor runs before the trace is compared, while
        // the owner is still there to be written to.
        hsm::StateMachine local;
        local.Initialize<S<0>>(&owner);
        owner.rule = [](const std::string& s, std::size_t) {
            if (s == "S0")
                return hsm::InnerEntryTransition<S<1>>();
            if (s == "S1")
                return hsm::InnerEntryTransition<S<2>>();
            return hsm::NoTransition();
        };
        local.UpdateStateMachine();
        owner.trace.clear();
    }
    // The absence of "exit" lines is the point: work that must happen at the machine's end belongs
    // in a state's destructor, not in its OnExit.
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"delete S2", "delete S1", "delete S0"}));
}

TEST_F(HsmEngine, a_state_value_comes_back_when_its_state_leaves) {
    build_four();
    int value = 1;
    machine.StateAt(3)->SetStateValue(value, 2);
    // The second call on the same variable must not replace the remembered original. The value
    // goes 1, 2, 3 and comes back as 1, not 2.
    machine.StateAt(3)->SetStateValue(value, 3);
    EXPECT_EQ(value, 3);
    owner.rule = [](const std::string& s, std::size_t) {
        // S2 asks, but the sibling also takes away S3, the state that set the value. That is
        // enough to bring the original back.
        return s == "S2" ? hsm::SiblingTransition<S<5>>() : hsm::NoTransition();
    };
    machine.UpdateStateMachine();
    EXPECT_EQ(value, 1);
}

TEST_F(HsmEngine, a_drive_before_initialising_logs_and_does_nothing) {
    hsm::StateMachine bare;
    // Initialize was not called, so there is no initial state to enter. The drive leaves the stack
    // empty, and the pass below reports no change.
    bare.UpdateStateMachine();
    EXPECT_EQ(bare.StackSize(), 0u);
    EXPECT_FALSE(bare.ProcessStateTransitions());
}

TEST_F(HsmEngine, the_debug_name_keeps_127_characters) {
    const std::string long_name(300, 'n');
    machine.SetDebugInfo(long_name.c_str(), 2);
    // Of 300 characters the first 127 are kept and the rest is dropped without failing the call.
    // The level is set all the same.
    EXPECT_EQ(std::string(machine.debug_name()), std::string(127, 'n'));
    EXPECT_EQ(machine.debug_level(), 2);
}

// ---- log lines and breadcrumbs ----

struct hsm_engine_crumb {
    // A copy of the text the hook is handed, so it can be compared by content after the logging
    // call has returned.
    std::string category;
    hsm::BreadcrumbLevel level;
    std::string line;
};

TEST_F(HsmEngine, log_lines_follow_the_debug_level) {
    std::vector<hsm_engine_crumb> crumbs;
    machine.SetBreadcrumbHook(
        [&crumbs](const char* c, hsm::BreadcrumbLevel l, const std::string& m) {
            crumbs.push_back({c, l, m});
        });
    // Width 2 gives three spaces after the colon: one fixed space and two of indent. The name is
    // then padded to eight characters by the format.
    const std::string entry = "HSM_1_WembHSM:   Entry   : struct x\n";
    struct row {
        int debug_level;
        unsigned long message_level;
        int width;
        std::string expected; // empty: no line, no breadcrumb
        std::uint32_t log_level;
        hsm::BreadcrumbLevel crumb_level;
    };
    // A line appears when its message level is not above a debug level of 1 or 2; 3 and -1 write
    // nothing. The debug level picks the log level (1 gives 3, 2 gives 4), while the number after
    // "HSM_" is the message level: debug 2 with message 1 still writes "HSM_1".
    const row rows[] = {
        {1, 1, 2, entry, 3, hsm::BreadcrumbLevel::Info},
        {1, 2, 2, "", 0, hsm::BreadcrumbLevel::Info},
        {0, 1, 2, "", 0, hsm::BreadcrumbLevel::Info},
        {2, 1, 0, "HSM_1_WembHSM: Entry   : struct x\n", 4, hsm::BreadcrumbLevel::Debug},
        {2, 2, 3, "HSM_2_WembHSM:    Entry   : struct x\n", 4, hsm::BreadcrumbLevel::Debug},
        {3, 1, 0, "", 0, hsm::BreadcrumbLevel::Info},
        {-1, 1, 0, "", 0, hsm::BreadcrumbLevel::Info},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("debug " + std::to_string(r.debug_level) + " message " +
                     std::to_string(r.message_level));
        // Both records are emptied for each row, or a line from an earlier row could satisfy this
        // one.
        logs.clear();
        crumbs.clear();
        machine.SetDebugInfo("WembHSM", r.debug_level);
        machine.Log(r.message_level, r.width, "%-8s: %s\n", "Entry", "struct x");
        if (r.expected.empty()) {
            EXPECT_TRUE(logs.lines().empty());
            EXPECT_TRUE(crumbs.empty());
            continue;
        }
        EXPECT_TRUE(logs.has("frontend", r.log_level, r.expected));
        ASSERT_EQ(crumbs.size(), 1u);
        EXPECT_EQ(crumbs[0].category, "frontend");
        EXPECT_EQ(crumbs[0].level, r.crumb_level);
        EXPECT_EQ(crumbs[0].line, r.expected);
    }
}

TEST_F(HsmEngine, a_long_message_is_cut_to_the_buffer) {
    const std::string huge(10000, 'x');
    machine.Log(1, 0, "%s", huge.c_str());
    ASSERT_EQ(logs.lines().size(), 1u);
    // The 4095 characters include the prefix "HSM_1_WembHSM: ", so fewer than 4095 of the x's
    // survive.
    EXPECT_EQ(logs.lines()[0].message.size(), 4095u);
}

TEST_F(HsmEngine, with_level_one_init_sibling_inner_and_entry_are_logged_but_not_pop) {
    owner.rule = [this](const std::string& s, std::size_t) {
        if (s == "S0")
            return hsm::InnerEntryTransition<S<1>>();
        // S1 asks for S2 until S2 has turned into S3. Without the flag S1 would find S3 inside,
        // replace it by S2 again, and the drive would not settle.
        if (s == "S1" && !built)
            return hsm::InnerTransition<S<2>>();
        if (s == "S2" && !built) {
            built = true;
            return hsm::SiblingTransition<S<3>>();
        }
        return hsm::NoTransition();
    };
    machine.UpdateStateMachine();
    std::vector<std::string> lines;
    // Other lines may be captured as well, so just those with the engine's prefix are compared.
    // The indent follows the depth: S1 at 1 gets two spaces, S2 and S3 at 2 get three.
    for (const auto& l : logs.lines())
        if (l.message.rfind("HSM_", 0) == 0)
            lines.push_back(l.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "HSM_1_WembHSM: Init    : struct hsm_engine_states::S<0>\n",
                         "HSM_1_WembHSM:  Entry   : struct hsm_engine_states::S<1>\n",
                         "HSM_1_WembHSM:   Inner   : struct hsm_engine_states::S<2>\n",
                         "HSM_1_WembHSM:   Sibling : struct hsm_engine_states::S<3>\n",
                     }));
    // At level 2 the pops show too, at the popped state's depth.
    machine.SetDebugInfo("WembHSM", 2);
    logs.clear();
    // S1's sibling pops S3 at depth 2 and then S1 at depth 1, which gives two pop lines with
    // different indents.
    owner.rule = [](const std::string& s, std::size_t) {
        return s == "S1" ? hsm::SiblingTransition<S<4>>() : hsm::NoTransition();
    };
    machine.UpdateStateMachine();
    EXPECT_TRUE(
        logs.has("frontend", 4, "HSM_2_WembHSM:   Pop     : struct hsm_engine_states::S<3>\n"));
    EXPECT_TRUE(
        logs.has("frontend", 4, "HSM_2_WembHSM:  Pop     : struct hsm_engine_states::S<1>\n"));
}

// ---- the drive: nested requests and failing states ----

// An overlay's nested event loop inside a state's entry may run a handler that drives the
// machine again. That drive must not pop the state whose entry is still running.
TEST_F(HsmEngine, a_drive_requested_inside_an_entry_runs_after_it_in_the_running_drive) {
    bool leave_s1 = false;
    owner.rule = [&leave_s1](const std::string& s, std::size_t) {
        if (s == "S0")
            return hsm::InnerEntryTransition<S<1>>();
        if (s == "S1" && leave_s1)
            return hsm::SiblingTransition<S<2>>();
        return hsm::NoTransition();
    };
    owner.on_enter = [&](const std::string& s) {
        if (s != "S1")
            return;
        leave_s1 = true;              // what the nested loop's handler sets ...
        // Returns without touching the stack, as the outer drive is still running; the request is
        // kept for later. That is why "entry of S1 returns" comes before "exit S1" in the trace.
        machine.UpdateStateMachine(); // ... before it drives the machine
        owner.trace.push_back("entry of S1 returns");
    };
    machine.UpdateStateMachine();
    // S1 leaves within the first round, because the running drive asks the rules again after the
    // entry and now finds leave_s1 set. The queued request adds the second pair of updates.
    EXPECT_EQ(owner.trace,
              (hsm_engine_trace{"enter S0@0", "enter S1@1", "entry of S1 returns", "exit S1",
                                "delete S1", "enter S2@1", "update S0", "update S2",
                                // the queued drive's own round
                                "update S0", "update S2"}));
    EXPECT_FALSE(machine.IsDriving());
}

TEST_F(HsmEngine, a_queued_drive_makes_one_more_whole_round_with_its_updates) {
    machine.UpdateStateMachine();
    owner.trace.clear();
    owner.rule = [](const std::string& s, std::size_t) {
        return s == "S0" ? hsm::InnerEntryTransition<S<1>>() : hsm::NoTransition();
    };
    // S1 is entered once, so exactly one further drive is requested. A state that asked from each
    // update would keep the rounds coming.
    owner.on_enter = [this](const std::string& s) {
        if (s == "S1")
            machine.UpdateStateMachine();
    };
    machine.UpdateStateMachine();
    EXPECT_EQ(owner.trace,
              (hsm_engine_trace{"enter S1@1", "update S0", "update S1", "update S0", "update S1"}));
}

TEST_F(HsmEngine, an_exception_from_a_state_is_logged_and_the_machine_goes_on) {
    bool fail = true;
    owner.rule = [&fail](const std::string& s, std::size_t) {
        // S0 is already on the stack when its rule is asked, so it stays there when the rule
        // throws. The exception ends this drive but does not reach the caller.
        if (s == "S0" && fail)
            throw std::runtime_error("rule broke");
        if (s == "S0")
            return hsm::InnerEntryTransition<S<1>>();
        return hsm::NoTransition();
    };
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0");
    EXPECT_FALSE(machine.IsDriving());
    bool logged = false;
    for (const auto& l : logs.lines())
        logged |= l.level == 1 && l.message.find("rule broke") != std::string::npos;
    EXPECT_TRUE(logged);
    // The rule holds this flag by reference, so the next drive runs the same rule without the
    // throw and shows that the machine still works.
    fail = false;
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0 1");
}

TEST_F(HsmEngine, a_state_whose_exit_throws_still_leaves) {
    build_four();
    owner.on_exit = [](const std::string& s) {
        if (s == "S3")
            throw std::logic_error("exit broke");
    };
    owner.rule = [](const std::string& s, std::size_t) {
        return s == "S2" ? hsm::SiblingTransition<S<5>>() : hsm::NoTransition();
    };
    machine.UpdateStateMachine();
    // S3 is gone although its exit threw, but the drive stopped there, so S2 was not replaced. The
    // next drive asks S2 again and completes the change.
    EXPECT_EQ(stack(), "0 1 2");
    owner.on_exit = nullptr;
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0 1 5");
}

TEST_F(HsmEngine, an_entry_that_throws_leaves_the_state_on_the_stack_and_the_drive_ends) {
    owner.rule = [](const std::string& s, std::size_t) {
        return s == "S0" ? hsm::InnerEntryTransition<S<1>>() : hsm::NoTransition();
    };
    owner.on_enter = [](const std::string& s) {
        // An int checks that the drive catches whatever is thrown, not just exceptions with a
        // message to log.
        if (s == "S1")
            throw 7; // not even a std::exception
    };
    machine.UpdateStateMachine();
    EXPECT_EQ(stack(), "0 1");
    EXPECT_FALSE(machine.IsDriving());
    owner.on_enter = nullptr;
    owner.trace.clear();
    machine.UpdateStateMachine();
    // S1 counts as entered in spite of its failed entry: the next drive updates it and does not
    // call OnEnter a second time.
    EXPECT_EQ(owner.trace, (hsm_engine_trace{"update S0", "update S1"}));
}

} // namespace
