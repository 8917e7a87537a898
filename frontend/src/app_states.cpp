/*
 * Decides which state of the window follows which, as a tree of nested states driven by the
 * owner's request flags. ROOT holds SHARE_ANALYTICS, HOME and SETTINGS; HOME holds the device
 * lists, the connection choice, the permission screens and two branches, one for Halcyn receivers
 * and one for the others. Outer states are asked for a transition before inner ones, so a parent
 * can end a branch whatever runs inside it. A branch reports its outcome by entering an end state,
 * which the parent looks for and turns into a transition of its own. Exits clear request flags, so
 * that a handled request does not fire again.
 */
#include "app_states.h"

#include <stdexcept>

#include <ombi/protocol/devices.pb.h>

namespace ombi::frontend::AppStates {

using hsm::InnerEntryTransition;
using hsm::NoTransition;
using hsm::SiblingTransition;
using hsm::Transition;

// The target is entered through OnEnterWithArg rather than OnEnter, which is how it learns where
// back leads. The type is captured by value because the hook runs when the transition is carried
// out, after this function has returned. The cast holds because the hook belongs to a transition
// to that very type.
hsm::Transition input_monitoring_transition(hsm::StateTypeId from) {
    return SiblingTransition<MAC_INPUT_MONITORING_PERMISSION_NEEDED>([from](hsm::State& state) {
        static_cast<MAC_INPUT_MONITORING_PERMISSION_NEEDED&>(state).OnEnterWithArg(from);
    });
}

// ---- top level ----

void ROOT::OnEnter() {}
void ROOT::OnExit() {}
// The inner entry applies while ROOT has no inner state, thus at the start. No other rule leads to
// SHARE_ANALYTICS, so once left it is not shown again by this machine.
Transition ROOT::GetTransition() {
    return InnerEntryTransition<SHARE_ANALYTICS>();
}

void SHARE_ANALYTICS::OnEnter() {
    show_screen();
}
void SHARE_ANALYTICS::OnExit() {}
Transition SHARE_ANALYTICS::GetTransition() {
    // None of the states clears this flag, and none needs to, since nothing leads back here.
    if (Owner().m_analytics_prompted)
        return SiblingTransition<HOME>();
    return NoTransition();
}

void HOME::OnEnter() {}
// Leaving home (for settings) ends whatever search or pairing runs on the current receiver.
void HOME::OnExit() {
    auto& o = Owner();
    // A pairing sequence also covers the search before it. A pending request means that the search
    // is still running, which the next step ends; without one, it is the pairing with the device
    // that has to be cancelled.
    if (o.m_pairing_sequence_active && !o.m_request_pending)
        o.cancel_current_device_pairing();
    if (o.m_request_pending)
        o.stop_device_search();
    // These resets come last: stop_device_search works on m_current_receiver and would find
    // nothing to stop if the receiver were dropped first.
    o.m_request_pending = false;
    o.m_pairing_sequence_active = false;
    o.m_selected_device.reset();
    o.m_current_receiver.reset();
}
Transition HOME::GetTransition() {
    // Asked before the states nested in HOME, so a settings request leaves from any of them, even
    // in the middle of a pairing. Coming back, HOME starts again at NO_DEVICE_PAIRED, not at the
    // state it was left in.
    if (Owner().m_settings_requested)
        return SiblingTransition<SETTINGS>();
    return InnerEntryTransition<NO_DEVICE_PAIRED>();
}

void SETTINGS::OnEnter() {
    show_screen();
}
void SETTINGS::OnExit() {
    auto& o = Owner();
    // HOME tests this flag first; left set, it would send the user straight back to the settings.
    o.m_settings_requested = false;
    o.m_back_requested = false;
    o.m_restore_requested = false;
    o.m_locale_changed = false;
}
Transition SETTINGS::GetTransition() {
    auto& o = Owner();
    // Leaves and enters the same state: the exit clears the flag and the entry asks for the screen
    // again, now in the new locale.
    if (o.m_locale_changed)
        return SiblingTransition<SETTINGS>();
    if (o.m_back_requested || o.m_restore_requested)
        return SiblingTransition<HOME>();
    return NoTransition();
}

// ---- inside HOME ----

void NO_DEVICE_PAIRED::OnEnter() {
    show_screen();
}
void NO_DEVICE_PAIRED::OnExit() {
    auto& o = Owner();
    o.m_receivers_changed = false;
    o.m_add_device_requested = false;
    o.m_input_monitoring_required = false;
}
// The entry point of HOME and the place where finished pairings return to, whether or not devices
// exist: with one listed device or more it hands over to SOME_DEVICE_PAIRED. A change of receivers
// re-enters the state once to refresh its screen, as the exit clears the flag.
Transition NO_DEVICE_PAIRED::GetTransition() {
    auto& o = Owner();
    if (o.m_receivers_changed)
        return SiblingTransition<NO_DEVICE_PAIRED>();
    if (o.m_input_monitoring_required)
        return input_monitoring_transition(m_state_type);
    if (o.listed_device_count() > 0)
        return SiblingTransition<SOME_DEVICE_PAIRED>();
    if (o.m_add_device_requested)
        return SiblingTransition<SELECT_CONNECTION>();
    return NoTransition();
}

void SOME_DEVICE_PAIRED::OnEnter() {
    show_screen();
}
void SOME_DEVICE_PAIRED::OnExit() {
    auto& o = Owner();
    o.m_receivers_changed = false;
    o.m_devices_changed = false;
    o.m_add_device_requested = false;
    o.m_input_monitoring_required = false;
}
// Refreshes come before the count. When the last listed device goes away, m_devices_changed first
// re-enters this state and is cleared; the next pass then sees a count of 0 and moves to
// NO_DEVICE_PAIRED.
Transition SOME_DEVICE_PAIRED::GetTransition() {
    auto& o = Owner();
    if (o.m_receivers_changed)
        return SiblingTransition<SOME_DEVICE_PAIRED>();
    if (o.m_input_monitoring_required)
        return input_monitoring_transition(m_state_type);
    if (o.m_devices_changed)
        return SiblingTransition<SOME_DEVICE_PAIRED>();
    if (o.listed_device_count() == 0)
        return SiblingTransition<NO_DEVICE_PAIRED>();
    if (o.m_add_device_requested)
        return SiblingTransition<SELECT_CONNECTION>();
    return NoTransition();
}

void SELECT_CONNECTION::OnEnter() {
    show_screen();
    auto& o = Owner();
    // The end states of both branches leave m_current_receiver set, so it is dropped here.
    // Otherwise a request still pending would lead back into the branch just left, without a new
    // choice by the user.
    o.m_current_receiver.reset();
    o.m_selected_device.reset();
}
void SELECT_CONNECTION::OnExit() {
    auto& o = Owner();
    // Going back also withdraws a pending request. On the other ways out the request and its
    // receiver must survive, because the receiver branches entered next depend on both.
    if (o.m_back_requested) {
        o.m_request_pending = false;
        o.m_current_receiver.reset();
    }
    o.m_back_requested = false;
    o.m_receivers_changed = false;
    o.m_devices_changed = false;
    o.m_bluetooth_state_changed = false;
    o.m_receivers_banner_closed = false;
    o.m_input_monitoring_required = false;
    o.m_bluetooth_permission_requested = false;
}
// The order is the priority: refreshes, permission screens, back, and last the chosen receiver.
// Back goes to NO_DEVICE_PAIRED, which passes on to SOME_DEVICE_PAIRED when devices are listed.
Transition SELECT_CONNECTION::GetTransition() {
    auto& o = Owner();
    if (o.m_receivers_changed || o.m_devices_changed || o.m_bluetooth_state_changed)
        return SiblingTransition<SELECT_CONNECTION>();
    if (o.m_bluetooth_permission_requested)
        return SiblingTransition<MAC_BLUETOOTH_PERMISSION_NEEDED>();
    if (o.m_receivers_banner_closed)
        return SiblingTransition<SELECT_CONNECTION>();
    if (o.m_input_monitoring_required)
        return input_monitoring_transition(m_state_type);
    if (o.m_back_requested)
        return SiblingTransition<NO_DEVICE_PAIRED>();
    // Both are needed: a pending request without a receiver keeps the user on this screen.
    if (o.m_request_pending && o.m_current_receiver) {
        if (o.is_current_receiver_halcyn())
            return SiblingTransition<HALCYN_RECEIVER_SELECTED>();
        if (o.is_current_receiver_varrow() || o.is_current_receiver_non_varrow())
            return SiblingTransition<VARROW_OR_NON_VARROW_RECEIVER_SELECTED>();
        // The window keeps receivers of those three kinds only.
        throw std::runtime_error("Invalid Receiver pairing method");
    }
    return NoTransition();
}

void MAC_BLUETOOTH_PERMISSION_NEEDED::OnEnter() {
    show_screen();
}
void MAC_BLUETOOTH_PERMISSION_NEEDED::OnExit() {
    Owner().m_back_requested = false;
}
Transition MAC_BLUETOOTH_PERMISSION_NEEDED::GetTransition() {
    if (Owner().m_back_requested)
        return SiblingTransition<SELECT_CONNECTION>();
    return NoTransition();
}

void MAC_INPUT_MONITORING_PERMISSION_NEEDED::OnEnterWithArg(hsm::StateTypeId came_from) {
    m_came_from = came_from;
    show_screen();
}
void MAC_INPUT_MONITORING_PERMISSION_NEEDED::OnExit() {
    Owner().m_back_requested = false;
}
// Back returns to the state stored on entry. The three types tested are those that call
// input_monitoring_transition; a new caller needs its own case here, or back would do nothing.
Transition MAC_INPUT_MONITORING_PERMISSION_NEEDED::GetTransition() {
    if (!Owner().m_back_requested)
        return NoTransition();
    if (m_came_from == hsm::GetStateType<NO_DEVICE_PAIRED>())
        return SiblingTransition<NO_DEVICE_PAIRED>();
    if (m_came_from == hsm::GetStateType<SOME_DEVICE_PAIRED>())
        return SiblingTransition<SOME_DEVICE_PAIRED>();
    if (m_came_from == hsm::GetStateType<SELECT_CONNECTION>())
        return SiblingTransition<SELECT_CONNECTION>();
    return NoTransition();
}

// ---- Halcyn receivers ----

void HALCYN_RECEIVER_SELECTED::OnEnter() {}
void HALCYN_RECEIVER_SELECTED::OnExit() {}
// Watches the branch for its end states. HALCYN_DEVICE_SELECTION_END, or the loss of the receiver,
// returns to the connection choice; HALCYN_DEVICE_PAIRING_END returns to the device lists.
Transition HALCYN_RECEIVER_SELECTED::GetTransition() {
    const std::size_t inside = m_stack_depth + 1;
    if (Owner().m_current_receiver &&
        !GetInnerState(hsm::GetStateType<HALCYN_DEVICE_SELECTION_END>(), inside)) {
        // HALCYN_DEVICE_PAIRING_END sits inside HALCYN_DEVICE_SELECTED and has already cleared the
        // selected device. It must be noticed here, before HALCYN_DEVICE_SELECTED is asked, since
        // that state would take the missing device as a reason to show the selection again.
        if (GetInnerState(hsm::GetStateType<HALCYN_DEVICE_PAIRING_END>(), inside))
            return SiblingTransition<NO_DEVICE_PAIRED>();
        return InnerEntryTransition<HALCYN_DEVICE_SEARCHING>();
    }
    return SiblingTransition<SELECT_CONNECTION>();
}

void HALCYN_DEVICE_SEARCHING::OnEnter() {
    auto& o = Owner();
    // A cancel left over from earlier would make HALCYN_DEVICE_SELECTED give up as soon as a
    // device is chosen.
    o.m_pairing_cancelled = false;
    o.m_pairing_sequence_active = true;
    show_screen();
}
void HALCYN_DEVICE_SEARCHING::OnExit() {
    auto& o = Owner();
    o.m_discovery_stopped = false;
    o.m_back_requested = false;
    o.m_device_discovered = false;
}
// A chosen device wins over everything else, so the user can pick one while the search still runs.
// Each discovery re-enters the state to refresh the list on its screen.
Transition HALCYN_DEVICE_SEARCHING::GetTransition() {
    auto& o = Owner();
    if (o.m_selected_device)
        return SiblingTransition<HALCYN_DEVICE_SELECTED>();
    if (o.m_device_discovered)
        return SiblingTransition<HALCYN_DEVICE_SEARCHING>();
    if (o.m_discovery_stopped) {
        // A stopped search with 2 devices found leads to the selection, one with 0 to the screen
        // that says so.
        if (o.discovered_device_count() > 0)
            return SiblingTransition<HALCYN_DEVICE_SELECT>();
        return SiblingTransition<HALCYN_DEVICE_NONE_FOUND>();
    }
    if (o.m_back_requested)
        return SiblingTransition<HALCYN_DEVICE_SELECTION_END>();
    if (o.m_request_pending)
        return NoTransition();
    // Reached when the request has ended but no stop is flagged. That happens when a discovery and
    // the stop arrive together: the re-entry for the discovery clears both flags, and the count,
    // then at least 1, leads on to the selection.
    if (o.discovered_device_count() > 0)
        return SiblingTransition<HALCYN_DEVICE_SELECT>();
    return SiblingTransition<HALCYN_DEVICE_SELECTION_END>();
}

void HALCYN_DEVICE_SELECT::OnEnter() {
    // Without this reset the rule below for a selected device would jump back into pairing with
    // the earlier choice.
    Owner().m_selected_device.reset();
    show_screen();
}
void HALCYN_DEVICE_SELECT::OnExit() {
    Owner().m_back_requested = false;
}
Transition HALCYN_DEVICE_SELECT::GetTransition() {
    auto& o = Owner();
    if (o.m_back_requested)
        return SiblingTransition<HALCYN_DEVICE_SELECTION_END>();
    // A request pending here is a new search, since the state is entered after the previous one
    // has ended.
    if (o.m_request_pending)
        return SiblingTransition<HALCYN_DEVICE_SEARCHING>();
    if (o.m_selected_device)
        return SiblingTransition<HALCYN_DEVICE_SELECTED>();
    return NoTransition();
}

void HALCYN_DEVICE_NONE_FOUND::OnEnter() {
    show_screen();
}
void HALCYN_DEVICE_NONE_FOUND::OnExit() {
    Owner().m_back_requested = false;
}
Transition HALCYN_DEVICE_NONE_FOUND::GetTransition() {
    auto& o = Owner();
    if (o.m_back_requested)
        return SiblingTransition<HALCYN_DEVICE_SELECTION_END>();
    if (o.m_request_pending)
        return SiblingTransition<HALCYN_DEVICE_SEARCHING>();
    return NoTransition();
}

void HALCYN_DEVICE_SELECTION_END::OnEnter() {
    auto& o = Owner();
    // With the sequence marked as over, a later exit from HOME does not cancel a pairing that no
    // longer runs.
    o.m_pairing_sequence_active = false;
    o.m_selected_device.reset();
}
void HALCYN_DEVICE_SELECTION_END::OnExit() {}
Transition HALCYN_DEVICE_SELECTION_END::GetTransition() {
    return NoTransition();
}

void HALCYN_DEVICE_SELECTED::OnEnter() {}
void HALCYN_DEVICE_SELECTED::OnExit() {
    auto& o = Owner();
    o.m_pairing_cancelled = false;
    o.m_retry_discovery = false;
}
// Cancelling is handled here, for the pairing screens and the result screens alike, so the states
// inside have no rule for it.
Transition HALCYN_DEVICE_SELECTED::GetTransition() {
    auto& o = Owner();
    if (o.m_pairing_cancelled)
        return SiblingTransition<HALCYN_DEVICE_SELECTION_END>();
    // Must come before the test for a missing device: HALCYN_DEVICE_RETRY_SEARCHING clears the
    // selection on entry, and the other test would then show the old list instead of searching
    // again.
    if (GetInnerState(hsm::GetStateType<HALCYN_DEVICE_RETRY_SEARCHING>(), m_stack_depth + 1))
        return SiblingTransition<HALCYN_DEVICE_SEARCHING>();
    if (!o.m_selected_device)
        return SiblingTransition<HALCYN_DEVICE_SELECT>();
    return InnerEntryTransition<HALCYN_DEVICE_CURRENT_PAIRING>();
}

void HALCYN_DEVICE_CURRENT_PAIRING::OnEnter() {}
void HALCYN_DEVICE_CURRENT_PAIRING::OnExit() {
    auto& o = Owner();
    // The result is used up by the transition that reads it. If it stayed set, a retry would enter
    // this state and leave at once with the old result.
    o.m_pairing_finished = false;
    o.m_device_paired = false;
}
// The result is tested here, above the states that show how to authenticate, so it takes effect
// whichever of them is active.
Transition HALCYN_DEVICE_CURRENT_PAIRING::GetTransition() {
    auto& o = Owner();
    if (o.m_pairing_finished) {
        if (o.m_device_paired)
            return SiblingTransition<HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS>();
        return SiblingTransition<HALCYN_DEVICE_CURRENT_PAIRING_FAILED>();
    }
    return InnerEntryTransition<HALCYN_DEVICE_PAIRING_TWO_BUTTON>();
}

void HALCYN_DEVICE_PAIRING_TWO_BUTTON::OnEnter() {
    show_screen();
}
void HALCYN_DEVICE_PAIRING_TWO_BUTTON::OnExit() {}
// Serves as the entry for all authentication methods. A passkey device passes through here, so
// this screen is asked for first and the passkey screen right after; a two-button device stays.
Transition HALCYN_DEVICE_PAIRING_TWO_BUTTON::GetTransition() {
    const auto& selected = Owner().m_selected_device;
    // HALCYN_DEVICE_SELECTED, asked first in the same pass, leaves when nothing is selected.
    if (!selected)
        return NoTransition();
    switch (static_cast<int>(selected->authentication_method())) {
    case ombi::protocol::devices::Receiver_Pairing_AuthenticationMethod_PASSKEY:
        return SiblingTransition<HALCYN_DEVICE_PAIRING_PASS_KEY>();
    case ombi::protocol::devices::Receiver_Pairing_AuthenticationMethod_TWO_BUTTONS:
        return NoTransition();
    // Any method not named above ends here, including values this program does not know.
    default: return SiblingTransition<HALCYN_DEVICE_PAIRING_RECOVERY_MODE>();
    }
}

void HALCYN_DEVICE_PAIRING_PASS_KEY::OnEnter() {
    show_screen();
}
void HALCYN_DEVICE_PAIRING_PASS_KEY::OnExit() {}
Transition HALCYN_DEVICE_PAIRING_PASS_KEY::GetTransition() {
    return NoTransition();
}

// The screen of the state before stays.
void HALCYN_DEVICE_PAIRING_RECOVERY_MODE::OnEnter() {}
void HALCYN_DEVICE_PAIRING_RECOVERY_MODE::OnExit() {}
Transition HALCYN_DEVICE_PAIRING_RECOVERY_MODE::GetTransition() {
    return NoTransition();
}

void HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS::OnEnter() {
    show_screen();
}
void HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS::OnExit() {
    Owner().m_continue_requested = false;
}
Transition HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS::GetTransition() {
    if (Owner().m_continue_requested)
        return SiblingTransition<HALCYN_DEVICE_PAIRING_END>();
    return NoTransition();
}

void HALCYN_DEVICE_CURRENT_PAIRING_FAILED::OnEnter() {
    show_screen();
}
void HALCYN_DEVICE_CURRENT_PAIRING_FAILED::OnExit() {
    auto& o = Owner();
    o.m_retry_pairing = false;
    o.m_retry_discovery = false;
}
Transition HALCYN_DEVICE_CURRENT_PAIRING_FAILED::GetTransition() {
    auto& o = Owner();
    // Retrying keeps the selected device and pairs with it again; a new discovery gives it up.
    if (o.m_retry_pairing)
        return SiblingTransition<HALCYN_DEVICE_CURRENT_PAIRING>();
    if (o.m_retry_discovery)
        return SiblingTransition<HALCYN_DEVICE_RETRY_SEARCHING>();
    return NoTransition();
}

void HALCYN_DEVICE_RETRY_SEARCHING::OnEnter() {
    // HALCYN_DEVICE_SEARCHING tests for a selected device first and would return to pairing
    // without searching if it were kept.
    Owner().m_selected_device.reset();
}
void HALCYN_DEVICE_RETRY_SEARCHING::OnExit() {}
Transition HALCYN_DEVICE_RETRY_SEARCHING::GetTransition() {
    return NoTransition();
}

void HALCYN_DEVICE_PAIRING_END::OnEnter() {
    auto& o = Owner();
    o.m_pairing_sequence_active = false;
    o.m_selected_device.reset();
}
void HALCYN_DEVICE_PAIRING_END::OnExit() {}
Transition HALCYN_DEVICE_PAIRING_END::GetTransition() {
    return NoTransition();
}

// ---- Varrow and non-Varrow receivers ----

void VARROW_OR_NON_VARROW_RECEIVER_SELECTED::OnEnter() {}
void VARROW_OR_NON_VARROW_RECEIVER_SELECTED::OnExit() {}
// Works like its Halcyn counterpart, but the end states sit directly inside this one, so a single
// level separates them from the rules that read them.
Transition VARROW_OR_NON_VARROW_RECEIVER_SELECTED::GetTransition() {
    const std::size_t inside = m_stack_depth + 1;
    if (!Owner().m_current_receiver)
        return SiblingTransition<SELECT_CONNECTION>();
    if (GetInnerState(hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_END>(), inside))
        return SiblingTransition<NO_DEVICE_PAIRED>();
    if (GetInnerState(hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END>(), inside))
        return SiblingTransition<SELECT_CONNECTION>();
    return InnerEntryTransition<VARROW_OR_NON_VARROW_DEVICE_SEARCHING>();
}

void VARROW_OR_NON_VARROW_DEVICE_SEARCHING::OnEnter() {
    show_screen();
    Owner().m_pairing_sequence_active = true;
}
void VARROW_OR_NON_VARROW_DEVICE_SEARCHING::OnExit() {
    auto& o = Owner();
    o.m_back_requested = false;
    o.m_lock_closed_by_user = false;
    o.m_locking_failed = false;
    o.m_device_paired = false;
}
Transition VARROW_OR_NON_VARROW_DEVICE_SEARCHING::GetTransition() {
    auto& o = Owner();
    if (o.m_back_requested)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END>();
    // Results count once the request is no longer pending: a device that has paired while the lock
    // is still open leaves the screen unchanged until the window clears the request.
    if (o.m_request_pending)
        return NoTransition();
    // With several results set, failure comes before success, and success before a lock closed by
    // the user.
    if (o.m_locking_failed)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED>();
    if (o.m_device_paired) {
        if (o.is_current_receiver_varrow())
            return SiblingTransition<VARROW_DEVICE_PAIRING_CONFIRMATION>();
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS>();
    }
    if (o.m_lock_closed_by_user)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END>();
    return NoTransition();
}

void VARROW_DEVICE_PAIRING_CONFIRMATION::OnEnter() {
    show_screen();
}
void VARROW_DEVICE_PAIRING_CONFIRMATION::OnExit() {
    auto& o = Owner();
    o.m_current_varrow_device.reset();
    // Back to no answer, so that the next confirmation does not take over this one's yes or no.
    o.m_varrow_pairing_confirmation = 0;
}
Transition VARROW_DEVICE_PAIRING_CONFIRMATION::GetTransition() {
    switch (Owner().m_varrow_pairing_confirmation) {
    case 1: return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS>();
    // A refusal skips the success screen and goes back to the device lists through the end state.
    case 2: return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_END>();
    default: return NoTransition();
    }
}

void VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS::OnEnter() {
    show_screen();
}
void VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS::OnExit() {
    Owner().m_continue_requested = false;
}
Transition VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS::GetTransition() {
    if (Owner().m_continue_requested)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_END>();
    return NoTransition();
}

void VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED::OnEnter() {
    show_screen();
}
void VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED::OnExit() {
    Owner().m_pairing_cancelled = false;
}
// Cancelling wins over a new request. The retry re-enters the search, whose exit has already
// cleared the earlier failure.
Transition VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED::GetTransition() {
    auto& o = Owner();
    if (o.m_pairing_cancelled)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_PAIRING_END>();
    if (o.m_request_pending)
        return SiblingTransition<VARROW_OR_NON_VARROW_DEVICE_SEARCHING>();
    return NoTransition();
}

// This state and the next differ in their type alone, which the parent reads: this one returns to
// the device lists, the other to the connection choice.
void VARROW_OR_NON_VARROW_DEVICE_PAIRING_END::OnEnter() {
    Owner().m_pairing_sequence_active = false;
}
void VARROW_OR_NON_VARROW_DEVICE_PAIRING_END::OnExit() {}
Transition VARROW_OR_NON_VARROW_DEVICE_PAIRING_END::GetTransition() {
    return NoTransition();
}

void VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END::OnEnter() {
    Owner().m_pairing_sequence_active = false;
}
void VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END::OnExit() {}
Transition VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END::GetTransition() {
    return NoTransition();
}

} // namespace ombi::frontend::AppStates
