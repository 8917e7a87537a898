// The application states over a fake window: which stack each input leads to, which flags the
// exits clear, which window operations the states call.
#include "app_states.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ombi/protocol/devices.pb.h>
#include <ombi/testing/log_capture.h>

namespace {

namespace app_states = ombi::frontend::AppStates;
using app_states_method = ombi::protocol::devices::Receiver_Pairing_AuthenticationMethod;

// The prefix carries the word "struct" because the machine's type names do, as the log lines
// expected further down show. Stripping it lets the stack texts list bare state names.
const std::string app_states_prefix = "struct ombi::frontend::AppStates::";

// The search with position 0 can match just at the start, so it works as a starts-with test. A
// name without the prefix comes back whole, which makes a state from some other scope stand out in
// a failed comparison instead of being cut wrongly.
std::string app_states_short(const hsm::StateTypeId& id) {
    std::string name = hsm::StateTypeName(id);
    return name.rfind(app_states_prefix, 0) == 0 ? name.substr(app_states_prefix.size()) : name;
}

// The window as the states see it: flags and members, and a record of what they call.
class app_states_fake_owner : public ombi::frontend::app_state_owner {
public:
    // The "ui " in front marks screen requests apart from window operations. The test about
    // leaving home filters on exactly these three characters, so change both together.
    void update_ui(hsm::StateTypeId state) override {
        calls.push_back("ui " + app_states_short(state));
    }
    void cancel_current_device_pairing() override { calls.push_back("cancel pairing"); }
    void stop_device_search() override { calls.push_back("stop search"); }
    // The receiver pointer is checked as well as the flag, so dropping the receiver turns all
    // three family answers false even though a step left halcyn, varrow or non_varrow set. The
    // unplugged rows depend on this: they reset the pointer and leave the flag alone.
    bool is_current_receiver_halcyn() const override { return m_current_receiver && halcyn; }
    bool is_current_receiver_varrow() const override { return m_current_receiver && varrow; }
    bool is_current_receiver_non_varrow() const override {
        return m_current_receiver && non_varrow;
    }
    std::size_t listed_device_count() const override { return listed; }
    std::size_t discovered_device_count() const override { return discovered; }

    // Entries stay in call order and pile up over all drives. A test that wants the calls of one
    // drive clears the list just before it.
    std::vector<std::string> calls;
    bool halcyn = false;
    bool varrow = false;
    bool non_varrow = false;
    // The listed count picks the home screen: 0 gives NO_DEVICE_PAIRED, 1 or 2 gives
    // SOME_DEVICE_PAIRED. The discovered count matters when a search stops: 2 leads to the device
    // selection, 0 to the none-found state.
    std::size_t listed = 0;
    std::size_t discovered = 0;
};

using app_states_step = std::function<void(app_states_fake_owner&)>;
using app_states_steps = std::vector<app_states_step>;
using app_states_flag = bool ombi::frontend::app_state_owner::*;

// The first list is taken by value, so the longer path grows in a copy and the shared base path
// keeps its own steps. An rvalue result can then become the base of the next path.
app_states_steps app_states_then(app_states_steps a, const app_states_steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Just the id is filled in. The family comes from the fake's flags, not from this message, so the
// same helper also serves as the connected Varrow device.
ombi::devices::Device_Info_Ptr app_states_receiver() {
    auto r = std::make_shared<ombi::protocol::devices::Device_Info>();
    r->set_id("receiver-1");
    return r;
}

// The method is a plain int so that rows can pass numbers the enum may not name. The rows expect 1
// to give the pass key state, 2 the two-button state, and 0, 3 and 77 the recovery mode state.
ombi::devices::Receiver_Advertise_Ptr app_states_advertised(int method) {
    auto a = std::make_shared<ombi::protocol::devices::Receiver_Advertise>();
    a->set_device_address("aa:bb");
    a->set_authentication_method(static_cast<app_states_method>(method));
    return a;
}

// Ways to the start stacks, each step applied and followed by one drive.
const app_states_steps app_states_home = {
    [](app_states_fake_owner& o) { o.m_analytics_prompted = true; }};
// Each path copies the one it extends while the globals are being initialised. Within one source
// file that happens in order of definition, so a path must stay below its base; moved above it, it
// would read a vector that is not constructed yet.
const app_states_steps app_states_select = app_states_then(
    app_states_home, {[](app_states_fake_owner& o) { o.m_add_device_requested = true; }});
// Receiver and pending request are set in one step, so the list sees both in the same drive. A
// pending request without a receiver leaves the list where it is. The last step is also used
// alone, through back(), as the input of a table row.
const app_states_steps app_states_halcyn_search =
    app_states_then(app_states_select, {[](app_states_fake_owner& o) {
                        o.halcyn = true;
                        o.m_current_receiver = app_states_receiver();
                        o.m_request_pending = true;
                    }});
// Method 2 makes this path end in the two-button state. The request is no longer pending here,
// which is why leaving home from this point cancels the pairing instead of stopping a search.
const app_states_steps app_states_halcyn_pairing =
    app_states_then(app_states_halcyn_search, {[](app_states_fake_owner& o) {
                        o.m_request_pending = false;
                        o.discovered = 1;
                        o.m_selected_device = app_states_advertised(2);
                    }});
// No step on this path sets m_device_paired, and a finished pairing without it counts as failed.
const app_states_steps app_states_halcyn_failed = app_states_then(
    app_states_halcyn_pairing, {[](app_states_fake_owner& o) { o.m_pairing_finished = true; }});
// Both flags have to arrive before the same drive. If m_pairing_finished came one drive earlier,
// the machine would already have moved to the failed state.
const app_states_steps app_states_halcyn_success =
    app_states_then(app_states_halcyn_pairing, {[](app_states_fake_owner& o) {
                        o.m_pairing_finished = true;
                        o.m_device_paired = true;
                    }});
// The discovered count stays at 0, so the stopped search ends in the none-found state. The stop
// flag is needed too: ending the request without it leads back to the connection list.
const app_states_steps app_states_halcyn_none_found =
    app_states_then(app_states_halcyn_search, {[](app_states_fake_owner& o) {
                        o.m_request_pending = false;
                        o.m_discovery_stopped = true;
                    }});
const app_states_steps app_states_varrow_search =
    app_states_then(app_states_select, {[](app_states_fake_owner& o) {
                        o.varrow = true;
                        o.m_current_receiver = app_states_receiver();
                        o.m_request_pending = true;
                    }});
// This step changes no state. The stack is still the device search, now waiting for a device, an
// error or a closed lock, and the rows starting here compare it with the search stack.
const app_states_steps app_states_varrow_open =
    app_states_then(app_states_varrow_search, {[](app_states_fake_owner& o) {
                        o.m_request_pending = false; // the lock opened
                    }});
// The Varrow family goes through a confirmation state after a device connects. The same
// m_device_paired flag with a non-Varrow receiver leads straight to success.
const app_states_steps app_states_varrow_confirm =
    app_states_then(app_states_varrow_open, {[](app_states_fake_owner& o) {
                        o.m_device_paired = true;
                        o.m_current_varrow_device = app_states_receiver();
                    }});
const app_states_steps app_states_varrow_failed = app_states_then(
    app_states_varrow_open, {[](app_states_fake_owner& o) { o.m_locking_failed = true; }});
const app_states_steps app_states_settings = app_states_then(
    app_states_home, {[](app_states_fake_owner& o) { o.m_settings_requested = true; }});

// Expected stacks run from the outermost state to the innermost, separated by single spaces,
// exactly as the rig's stack() writes them.
const char* const app_states_at_home = "ROOT HOME NO_DEVICE_PAIRED";
const char* const app_states_at_select = "ROOT HOME SELECT_CONNECTION";
const char* const app_states_at_halcyn_search =
    "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SEARCHING";
// The two literals join into one text, so the space at the end of the first is part of the
// expected value. Without it two state names would run together and every comparison with this
// stack would fail.
const char* const app_states_at_two_button =
    "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED HALCYN_DEVICE_CURRENT_PAIRING "
    "HALCYN_DEVICE_PAIRING_TWO_BUTTON";
const char* const app_states_at_varrow_search =
    "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED VARROW_OR_NON_VARROW_DEVICE_SEARCHING";

// One window and its machine.
struct app_states_rig {
    // The machine gets the owner as a pointer to the interface class, so the states see the flags
    // and virtual calls but none of the fake's own fields. No drive happens here, which lets a
    // test set flags before the first one.
    app_states_rig() {
        machine.Initialize<app_states::ROOT>(static_cast<ombi::frontend::app_state_owner*>(&owner));
        // The debug name becomes part of each machine log line, and the test of the start lines
        // compares those in full, so another name or number here breaks it.
        machine.SetDebugInfo("WembHSM", 1);
    }
    // Everything a step assigns is seen together by the one drive after it. That drive can pass
    // through several states: with the question answered and one device listed, a single one goes
    // from SHARE_ANALYTICS over NO_DEVICE_PAIRED to SOME_DEVICE_PAIRED.
    void run(const app_states_steps& steps) {
        for (const auto& step : steps) {
            step(owner);
            machine.UpdateStateMachine();
        }
    }
    // Index 0 is the outermost state, and the separator is left out before it. A machine with an
    // empty stack gives an empty text.
    std::string stack() const {
        std::string text;
        for (std::size_t i = 0; i < machine.StackSize(); ++i)
            text += (i ? " " : "") + app_states_short(machine.StateAt(i)->m_state_type);
        return text;
    }

    // The machine keeps a pointer to the owner, so the owner must be declared first. Members are
    // destroyed in reverse order, and this way the owner is still alive while the machine is torn
    // down.
    app_states_fake_owner owner;
    hsm::StateMachine machine;
};

class AppStatesMachine : public ::testing::Test {
protected:
    // The capture is declared before the rig, so it is in place when the rig's machine is set up
    // and outlives it. The start lines are collected from the first one on.
    ombi::testing::log_capture logs;
    app_states_rig rig;
};

// One row is one transition check: drive the start steps, compare the stack, apply the input with
// one more drive, then compare the new stack and the flags.
struct app_states_row {
    const char* name;
    app_states_steps start;
    const char* start_stack;
    // A single step, so that one drive has to reach the expected stack. Flags that belong together
    // must be set inside it.
    app_states_step input;
    const char* expected_stack;
    // These flags must be false after the input, whether or not a step had set them. The failed
    // pairing row lists m_device_paired although its path leaves that flag alone.
    std::vector<app_states_flag> cleared;
    // These flags must be true at the end, which covers two cases: a flag from the input that the
    // transition must not use up, and one a state sets itself, such as m_pairing_sequence_active
    // on entering a search.
    std::vector<app_states_flag> kept;
};

using O = ombi::frontend::app_state_owner;

TEST_F(AppStatesMachine, inputs_lead_from_each_start_stack_to_the_expected_stack) {
    // Builds the common input that raises one flag. The inner lambda copies the member pointer, so
    // the step stays valid after this call has returned.
    const auto set = [](app_states_flag flag) {
        return [flag](app_states_fake_owner& o) { o.*flag = true; };
    };
    // Rows are independent of each other and their order does not matter, since each runs on its
    // own rig. The input may borrow the last step of a longer path through back(), which keeps the
    // row and that path in agreement.
    const app_states_row rows[] = {
        // Start and home.
        {"unanswered question stays", {}, "", [](auto&) {}, "ROOT SHARE_ANALYTICS", {}, {}},
        {"answered question goes home",
         {[](auto&) {}},
         "ROOT SHARE_ANALYTICS",
         set(&O::m_analytics_prompted),
         app_states_at_home,
         {},
         {&O::m_analytics_prompted}},
        {"listed devices move on",
         app_states_home,
         app_states_at_home,
         [](auto& o) { o.listed = 2; },
         "ROOT HOME SOME_DEVICE_PAIRED",
         {},
         {}},
        {"receiver change rebuilds the empty home",
         app_states_home,
         app_states_at_home,
         set(&O::m_receivers_changed),
         app_states_at_home,
         {&O::m_receivers_changed},
         {}},
        {"device change rebuilds home with devices",
         app_states_then(app_states_home, {[](auto& o) { o.listed = 1; }}),
         "ROOT HOME SOME_DEVICE_PAIRED",
         set(&O::m_devices_changed),
         "ROOT HOME SOME_DEVICE_PAIRED",
         {&O::m_devices_changed},
         {}},
        {"last listed device gone",
         app_states_then(app_states_home, {[](auto& o) { o.listed = 1; }}),
         "ROOT HOME SOME_DEVICE_PAIRED",
         [](auto& o) {
             // The count drops in the same step as the change flag. Home is rebuilt with 0 devices
             // and so settles in NO_DEVICE_PAIRED, while the row above keeps 1 device and returns
             // to SOME_DEVICE_PAIRED.
             o.listed = 0;
             o.m_devices_changed = true;
         },
         app_states_at_home,
         {&O::m_devices_changed},
         {}},
        {"add device",
         app_states_home,
         app_states_at_home,
         set(&O::m_add_device_requested),
         app_states_at_select,
         {&O::m_add_device_requested},
         {}},
        {"add device with devices listed",
         app_states_then(app_states_home, {[](auto& o) { o.listed = 1; }}),
         "ROOT HOME SOME_DEVICE_PAIRED",
         set(&O::m_add_device_requested),
         app_states_at_select,
         {&O::m_add_device_requested},
         {}},
        // The connection list.
        {"back from the connection list",
         app_states_select,
         app_states_at_select,
         set(&O::m_back_requested),
         app_states_at_home,
         {&O::m_back_requested},
         {}},
        {"back drops a pending lock opening",
         app_states_select,
         app_states_at_select,
         [](auto& o) {
             // Without the back request these assignments would start the Varrow search. With both
             // in one drive, back must win, and the pending flag must be cleared too so that it
             // cannot act on a later visit to the list.
             o.varrow = true;
             o.m_current_receiver = app_states_receiver();
             o.m_request_pending = true;
             o.m_back_requested = true;
         },
         app_states_at_home,
         {&O::m_back_requested, &O::m_request_pending},
         {}},
        {"bluetooth change rebuilds the list",
         app_states_select,
         app_states_at_select,
         set(&O::m_bluetooth_state_changed),
         app_states_at_select,
         {&O::m_bluetooth_state_changed},
         {}},
        {"banner closed rebuilds the list",
         app_states_select,
         app_states_at_select,
         set(&O::m_receivers_banner_closed),
         app_states_at_select,
         {&O::m_receivers_banner_closed},
         {}},
        {"receivers changed rebuild the list",
         app_states_select,
         app_states_at_select,
         set(&O::m_receivers_changed),
         app_states_at_select,
         {&O::m_receivers_changed},
         {}},
        {"pending without receiver stays",
         app_states_select,
         app_states_at_select,
         set(&O::m_request_pending),
         app_states_at_select,
         {},
         {&O::m_request_pending}},
        {"halcyn receiver chosen",
         app_states_select,
         app_states_at_select,
         app_states_halcyn_search.back(),
         app_states_at_halcyn_search,
         {},
         {&O::m_pairing_sequence_active, &O::m_request_pending}},
        {"non-varrow receiver chosen",
         app_states_select,
         app_states_at_select,
         [](auto& o) {
             // Same input as for a Varrow receiver except for the family, and both share one
             // search state. The step does not set m_pairing_sequence_active, so finding it true
             // shows that the machine raised it.
             o.non_varrow = true;
             o.m_current_receiver = app_states_receiver();
             o.m_request_pending = true;
         },
         app_states_at_varrow_search,
         {},
         {&O::m_pairing_sequence_active}},
        // Halcyn search.
        {"advertised device refreshes the search",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         set(&O::m_device_discovered),
         app_states_at_halcyn_search,
         {&O::m_device_discovered},
         {}},
        {"stop with devices found",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) {
             // All three values matter. With 0 discovered the same input ends in the none-found
             // state, and without the stop flag and with 0 discovered it counts as a cancel and
             // returns to the list.
             o.m_request_pending = false;
             o.m_discovery_stopped = true;
             o.discovered = 2;
         },
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECT",
         {&O::m_discovery_stopped},
         {}},
        {"stop with none found",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         app_states_halcyn_none_found.back(),
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_NONE_FOUND",
         {&O::m_discovery_stopped},
         {}},
        {"cancel by the receiver with none found",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) { o.m_request_pending = false; },
         app_states_at_select,
         {&O::m_pairing_sequence_active},
         {}},
        {"back during the search",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         set(&O::m_back_requested),
         app_states_at_select,
         {&O::m_back_requested, &O::m_pairing_sequence_active},
         {}},
        {"receiver unplugged mid-search",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) {
             // The step plays the window's part and clears the sequence, the request and both
             // pointers itself. The cleared list is therefore empty: checking these flags would
             // test the step, not the machine.
             o.m_pairing_sequence_active = false;
             o.m_request_pending = false;
             o.m_selected_device.reset();
             o.m_current_receiver.reset();
         },
         app_states_at_select,
         {},
         {}},
        {"search again after none found",
         app_states_halcyn_none_found,
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_NONE_FOUND",
         set(&O::m_request_pending),
         app_states_at_halcyn_search,
         {},
         {&O::m_request_pending}},
        {"back after none found",
         app_states_halcyn_none_found,
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_NONE_FOUND",
         set(&O::m_back_requested),
         app_states_at_select,
         {&O::m_back_requested},
         {}},
        // Halcyn pairing.
        {"two-button device picked",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         app_states_halcyn_pairing.back(),
         app_states_at_two_button,
         {},
         {}},
        {"passkey device picked",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) { o.m_selected_device = app_states_advertised(1); },
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED HALCYN_DEVICE_CURRENT_PAIRING "
         "HALCYN_DEVICE_PAIRING_PASS_KEY",
         {},
         {}},
        {"preparing device picked",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) { o.m_selected_device = app_states_advertised(3); },
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED HALCYN_DEVICE_CURRENT_PAIRING "
         "HALCYN_DEVICE_PAIRING_RECOVERY_MODE",
         {},
         {}},
        {"unknown method picked",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) { o.m_selected_device = app_states_advertised(0); },
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED HALCYN_DEVICE_CURRENT_PAIRING "
         "HALCYN_DEVICE_PAIRING_RECOVERY_MODE",
         {},
         {}},
        {"method from a newer build picked",
         app_states_halcyn_search,
         app_states_at_halcyn_search,
         [](auto& o) { o.m_selected_device = app_states_advertised(77); },
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED HALCYN_DEVICE_CURRENT_PAIRING "
         "HALCYN_DEVICE_PAIRING_RECOVERY_MODE",
         {},
         {}},
        {"pairing cancelled by the receiver",
         app_states_halcyn_pairing,
         app_states_at_two_button,
         set(&O::m_pairing_cancelled),
         app_states_at_select,
         {&O::m_pairing_cancelled, &O::m_pairing_sequence_active},
         {}},
        {"pairing failed",
         app_states_halcyn_pairing,
         app_states_at_two_button,
         set(&O::m_pairing_finished),
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED "
         "HALCYN_DEVICE_CURRENT_PAIRING_FAILED",
         {&O::m_pairing_finished, &O::m_device_paired},
         {}},
        {"pairing succeeded",
         app_states_halcyn_pairing,
         app_states_at_two_button,
         app_states_halcyn_success.back(),
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED "
         "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS",
         {&O::m_pairing_finished, &O::m_device_paired},
         {}},
        {"continue after success",
         app_states_halcyn_success,
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED "
         "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS",
         [](auto& o) {
             // Continuing returns to home, where the count decides the screen. One listed device
             // stands for the newly paired one and gives SOME_DEVICE_PAIRED.
             o.m_continue_requested = true;
             o.listed = 1;
         },
         "ROOT HOME SOME_DEVICE_PAIRED",
         {&O::m_continue_requested, &O::m_pairing_sequence_active},
         {}},
        {"retry the same device",
         app_states_halcyn_failed,
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED "
         "HALCYN_DEVICE_CURRENT_PAIRING_FAILED",
         set(&O::m_retry_pairing),
         app_states_at_two_button,
         {&O::m_retry_pairing},
         {}},
        {"retry by a new search after disconnect",
         app_states_halcyn_failed,
         "ROOT HOME HALCYN_RECEIVER_SELECTED HALCYN_DEVICE_SELECTED "
         "HALCYN_DEVICE_CURRENT_PAIRING_FAILED",
         [](auto& o) {
             // The device picked earlier is still set when this drive starts. It must not be taken
             // up again, because a selected device moves even a pending search on to pairing, as
             // the pass key row shows.
             o.m_retry_discovery = true;
             o.m_request_pending = true;
         },
         app_states_at_halcyn_search,
         {&O::m_retry_discovery},
         {&O::m_pairing_sequence_active}},
        // Varrow and non-Varrow.
        {"lock opening pending waits",
         app_states_varrow_search,
         app_states_at_varrow_search,
         [](auto&) {},
         app_states_at_varrow_search,
         {},
         {&O::m_request_pending}},
        {"varrow device connects",
         app_states_varrow_open,
         app_states_at_varrow_search,
         app_states_varrow_confirm.back(),
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED VARROW_DEVICE_PAIRING_CONFIRMATION",
         {&O::m_device_paired},
         {}},
        {"varrow confirmed",
         app_states_varrow_confirm,
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED VARROW_DEVICE_PAIRING_CONFIRMATION",
         [](auto& o) { o.m_varrow_pairing_confirmation = 1; },
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED "
         "VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS",
         {},
         {}},
        {"varrow refused",
         app_states_varrow_confirm,
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED VARROW_DEVICE_PAIRING_CONFIRMATION",
         [](auto& o) { o.m_varrow_pairing_confirmation = 2; },
         app_states_at_home,
         {&O::m_pairing_sequence_active},
         {}},
        {"non-varrow device connects",
         app_states_then(app_states_select, {[](auto& o) {
                                                 // Two steps, hence two drives: the first enters the
                                                 // search, the second ends the request and leaves the
                                                 // stack unchanged. Together they mirror the
                                                 // opened-lock path of the Varrow family.
                                                 o.non_varrow = true;
                                                 o.m_current_receiver = app_states_receiver();
                                                 o.m_request_pending = true;
                                             },
                                             [](auto& o) { o.m_request_pending = false; }}),
         app_states_at_varrow_search,
         set(&O::m_device_paired),
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED "
         "VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS",
         {&O::m_device_paired},
         {}},
        {"locking error",
         app_states_varrow_open,
         app_states_at_varrow_search,
         set(&O::m_locking_failed),
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED "
         "VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED",
         {&O::m_locking_failed},
         {}},
        {"cancel on the failure overlay",
         app_states_varrow_failed,
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED "
         "VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED",
         set(&O::m_pairing_cancelled),
         app_states_at_home,
         {&O::m_pairing_cancelled, &O::m_pairing_sequence_active},
         {}},
        {"retry on the failure overlay",
         app_states_varrow_failed,
         "ROOT HOME VARROW_OR_NON_VARROW_RECEIVER_SELECTED "
         "VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED",
         set(&O::m_request_pending),
         app_states_at_varrow_search,
         {},
         {&O::m_request_pending}},
        {"lock closed by the window (error after stop searching)",
         app_states_varrow_open,
         app_states_at_varrow_search,
         set(&O::m_lock_closed_by_user),
         app_states_at_select,
         {&O::m_lock_closed_by_user, &O::m_pairing_sequence_active},
         {}},
        {"back during the lock search",
         app_states_varrow_search,
         app_states_at_varrow_search,
         set(&O::m_back_requested),
         app_states_at_select,
         {&O::m_back_requested},
         {}},
        {"varrow receiver unplugged",
         app_states_varrow_open,
         app_states_at_varrow_search,
         [](auto& o) { o.m_current_receiver.reset(); },
         app_states_at_select,
         {},
         {}},
        // Settings.
        {"settings replace home",
         app_states_home,
         app_states_at_home,
         set(&O::m_settings_requested),
         "ROOT SETTINGS",
         {},
         {&O::m_settings_requested}},
        {"language change rebuilds settings",
         app_states_settings,
         "ROOT SETTINGS",
         set(&O::m_locale_changed),
         "ROOT SETTINGS",
         {&O::m_locale_changed},
         {}},
        {"back from settings",
         app_states_settings,
         "ROOT SETTINGS",
         set(&O::m_back_requested),
         app_states_at_home,
         {&O::m_back_requested, &O::m_settings_requested},
         {}},
        {"restore from settings",
         app_states_settings,
         "ROOT SETTINGS",
         set(&O::m_restore_requested),
         app_states_at_home,
         {&O::m_restore_requested},
         {}},
        // The permission screens that this platform never reaches keep their rules.
        {"input monitoring from home",
         app_states_home,
         app_states_at_home,
         set(&O::m_input_monitoring_required),
         "ROOT HOME MAC_INPUT_MONITORING_PERMISSION_NEEDED",
         {&O::m_input_monitoring_required},
         {}},
        {"input monitoring back to the list",
         app_states_then(app_states_select,
                         {[](auto& o) { o.m_input_monitoring_required = true; }}),
         "ROOT HOME MAC_INPUT_MONITORING_PERMISSION_NEEDED",
         set(&O::m_back_requested),
         app_states_at_select,
         {&O::m_back_requested},
         {}},
        {"bluetooth permission from the list",
         app_states_select,
         app_states_at_select,
         set(&O::m_bluetooth_permission_requested),
         "ROOT HOME MAC_BLUETOOTH_PERMISSION_NEEDED",
         {&O::m_bluetooth_permission_requested},
         {}},
        {"bluetooth permission back",
         app_states_then(app_states_select,
                         {[](auto& o) { o.m_bluetooth_permission_requested = true; }}),
         "ROOT HOME MAC_BLUETOOTH_PERMISSION_NEEDED",
         set(&O::m_back_requested),
         app_states_at_select,
         {&O::m_back_requested},
         {}},
    };
    // A fresh rig for each row keeps flags and machine state from leaking into the next one. The
    // trace adds the row's name to any failure message inside the loop.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app_states_rig r;
        r.run(row.start);
        // A row without start steps has had no drive yet, so there is no start stack to compare.
        // For the others a wrong start ends the whole test, since ASSERT_EQ returns from it, while
        // a wrong result below lets the remaining rows run.
        if (!row.start.empty())
            ASSERT_EQ(r.stack(), row.start_stack);
        r.run({row.input});
        EXPECT_EQ(r.stack(), row.expected_stack);
        for (auto flag : row.cleared)
            EXPECT_FALSE(r.owner.*flag);
        for (auto flag : row.kept)
            EXPECT_TRUE(r.owner.*flag);
    }
}

// Both values are set before the first drive, so one drive runs through to the device list. The
// recorded calls show the screens passed on the way, and that ROOT and HOME ask for none of their
// own.
TEST_F(AppStatesMachine, with_the_question_answered_share_analytics_shows_before_home) {
    rig.owner.m_analytics_prompted = true;
    rig.owner.listed = 1;
    rig.machine.UpdateStateMachine();
    EXPECT_EQ(rig.stack(), "ROOT HOME SOME_DEVICE_PAIRED");
    EXPECT_EQ(rig.owner.calls,
              (std::vector<std::string>{"ui SHARE_ANALYTICS", "ui NO_DEVICE_PAIRED",
                                        "ui SOME_DEVICE_PAIRED"}));
}

// No device is listed, so the start ends in NO_DEVICE_PAIRED and gives four lines. The comparison
// includes the padding, the indent that grows by one space per level, and the line break at the
// end of each message.
TEST_F(AppStatesMachine, the_start_logs_init_sibling_and_entry_lines_exactly) {
    rig.owner.m_analytics_prompted = true;
    rig.machine.UpdateStateMachine();
    std::vector<std::string> lines;
    // The filter keeps the machine's own messages on one channel and level, so other captured
    // output does not disturb the exact comparison.
    for (const auto& l : logs.lines())
        if (l.message.rfind("HSM_", 0) == 0 && l.channel == "frontend" && l.level == 3)
            lines.push_back(l.message);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "HSM_1_WembHSM: Init    : struct ombi::frontend::AppStates::ROOT\n",
                  "HSM_1_WembHSM:  Entry   : struct ombi::frontend::AppStates::SHARE_ANALYTICS\n",
                  "HSM_1_WembHSM:  Sibling : struct ombi::frontend::AppStates::HOME\n",
                  "HSM_1_WembHSM:   Entry   : struct ombi::frontend::AppStates::NO_DEVICE_PAIRED\n",
              }));
}

TEST_F(AppStatesMachine, screens_are_asked_for_by_the_states_that_have_one) {
    rig.run(app_states_halcyn_search);
    // Forgets the screens shown on the way to the search, so that the list holds the calls of the
    // next drive alone.
    rig.owner.calls.clear();
    rig.run({[](auto& o) { o.m_selected_device = app_states_advertised(3); }});
    // Recovery mode keeps the two-button screen that was shown on the way.
    EXPECT_EQ(rig.owner.calls, (std::vector<std::string>{"ui HALCYN_DEVICE_PAIRING_TWO_BUTTON"}));
    rig.owner.calls.clear();
    // Varrow search: the screen first, then the pairing sequence counts as active.
    app_states_rig varrow;
    // A second rig is needed because the fixture's machine is already inside a Halcyn pairing. The
    // path starts from the beginning and its last recorded call must be the search screen.
    varrow.run(app_states_varrow_search);
    EXPECT_EQ(varrow.owner.calls.back(), "ui VARROW_OR_NON_VARROW_DEVICE_SEARCHING");
    EXPECT_TRUE(varrow.owner.m_pairing_sequence_active);
}

TEST_F(AppStatesMachine, the_connection_list_forgets_the_receiver_and_device_on_entry) {
    rig.run(app_states_home);
    // The receiver and device are planted between two drives, so no state reacts to them before
    // the list is entered. A receiver left over there could be mistaken for a fresh choice as soon
    // as a request is pending.
    rig.owner.m_current_receiver = app_states_receiver();
    rig.owner.m_selected_device = app_states_advertised(1);
    rig.run({[](auto& o) { o.m_add_device_requested = true; }});
    EXPECT_EQ(rig.stack(), app_states_at_select);
    EXPECT_FALSE(rig.owner.m_current_receiver);
    EXPECT_FALSE(rig.owner.m_selected_device);
}

// The second step is applied without a drive of its own, so the machine sees it together with the
// settings request. The expected calls leave out screen requests.
struct app_states_leave_row {
    const char* name;
    app_states_steps start;
    app_states_step before_settings;
    std::vector<std::string> calls;
};

// Opening settings replaces HOME and so runs its exit from whatever state lies inside. A pending
// request takes precedence: during a search the pairing sequence is active as well, yet stopping
// the search is the one call expected.
TEST_F(AppStatesMachine, leaving_home_stops_a_pending_search_or_cancels_an_active_pairing) {
    const app_states_leave_row rows[] = {
        {"pending discovery", app_states_halcyn_search, [](auto&) {}, {"stop search"}},
        {"halcyn search without a pending request",
         app_states_halcyn_search,
         [](auto& o) { o.m_request_pending = false; },
         {"cancel pairing"}},
        {"halcyn pairing", app_states_halcyn_pairing, [](auto&) {}, {"cancel pairing"}},
        {"pending lock opening", app_states_varrow_search, [](auto&) {}, {"stop search"}},
        {"nothing running", app_states_home, [](auto&) {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app_states_rig r;
        r.run(row.start);
        // Called directly instead of through run(). A drive at this point would let the search
        // without a request fall back to the connection list before settings are asked for.
        row.before_settings(r.owner);
        r.owner.calls.clear();
        r.run({[](auto& o) { o.m_settings_requested = true; }});
        EXPECT_EQ(r.stack(), "ROOT SETTINGS");
        std::vector<std::string> calls;
        // Drops the screen requests, which the settings state and others add, and keeps the window
        // operations under test.
        for (const auto& c : r.owner.calls)
            if (c.rfind("ui ", 0) != 0)
                calls.push_back(c);
        EXPECT_EQ(calls, row.calls);
        // The four checks apply to each row, whichever call was made, so nothing of an abandoned
        // search or pairing can reach the next visit to home.
        EXPECT_FALSE(r.owner.m_request_pending);
        EXPECT_FALSE(r.owner.m_pairing_sequence_active);
        EXPECT_FALSE(r.owner.m_current_receiver);
        EXPECT_FALSE(r.owner.m_selected_device);
    }
}

TEST_F(AppStatesMachine, a_receiver_of_no_known_family_is_an_invalid_pairing_method) {
    rig.run(app_states_select);
    rig.owner.m_current_receiver = app_states_receiver(); // neither halcyn, varrow nor non-varrow
    rig.owner.m_request_pending = true;
    try {
        // Index 2 is SELECT_CONNECTION, below ROOT and HOME. Asking the state directly lets the
        // exception reach the test, whereas a drive would catch and log it. The result is cast to
        // void because just the throw matters.
        static_cast<void>(rig.machine.StateAt(2)->GetTransition());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Receiver pairing method");
    }
    // Through the drive: logged, and the machine stays where it was and goes on.
    rig.machine.UpdateStateMachine();
    // The failed decision must not leave the machine half changed: the stack is the same as before
    // the drive.
    EXPECT_EQ(rig.stack(), app_states_at_select);
    bool logged = false;
    for (const auto& l : logs.lines())
        logged |=
            l.level == 1 && l.message.find("Invalid Receiver pairing method") != std::string::npos;
    EXPECT_TRUE(logged);
    // The unknown receiver and the pending request are still set. Reaching home shows that back is
    // decided before the receiver's family is looked at; otherwise the exception would hold the
    // machine here.
    rig.run({[](auto& o) { o.m_back_requested = true; }});
    EXPECT_EQ(rig.stack(), app_states_at_home);
}

TEST_F(AppStatesMachine, the_input_monitoring_screen_returns_only_to_the_three_known_states) {
    rig.run(app_states_home);
    // Entered some other way than its hook, it knows no way back and stays.
    auto plain = hsm::SiblingTransition<app_states::MAC_INPUT_MONITORING_PERMISSION_NEEDED>(
        [](hsm::State& s) {
            // SETTINGS stands for a state that the screen has no way back to. The transition
            // itself is not taken; the test uses nothing of it but this hook.
            static_cast<app_states::MAC_INPUT_MONITORING_PERMISSION_NEEDED&>(s).OnEnterWithArg(
                hsm::GetStateType<app_states::SETTINGS>());
        });
    rig.owner.m_input_monitoring_required = true;
    rig.machine.UpdateStateMachine();
    EXPECT_EQ(rig.stack(), "ROOT HOME MAC_INPUT_MONITORING_PERMISSION_NEEDED");
    // The cast is unchecked and rests on the stack compared just above, which puts this state at
    // index 2.
    auto* im =
        static_cast<app_states::MAC_INPUT_MONITORING_PERMISSION_NEEDED*>(rig.machine.StateAt(2));
    // The regular way in records the state it came from, which is what a back request uses to find
    // its target.
    EXPECT_EQ(im->m_came_from, hsm::GetStateType<app_states::NO_DEVICE_PAIRED>());
    // Running the hook on the live state replaces the recorded origin with SETTINGS without moving
    // the machine.
    plain.hook(*im);
    rig.owner.m_back_requested = true;
    // With a known origin the same back request leaves the screen, as the table rows show. Here
    // the state is asked directly and must answer that there is no transition.
    EXPECT_EQ(im->GetTransition().kind, hsm::TransitionType::No);
}

} // namespace
