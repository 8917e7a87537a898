#pragma once

#include "app_state_owner.h"

// The application states: which screen the window shows and how the user moves between them.
// They hold no data of their own (but for the input-monitoring screen's way back): they read the
// owner's request flags in their rules and clear them on exit. Each state that shows a screen asks
// its owner for it with its own type on entry. MAC_BLUETOOTH_PERMISSION_NEEDED and
// MAC_INPUT_MONITORING_PERMISSION_NEEDED keep their rules although nothing on this platform sets
// the flags that lead to them.

namespace ombi::frontend::AppStates {

struct BaseState : hsm::StateWithOwner<app_state_owner, hsm::State> {
protected:
    // The common entry of a state with a screen of its own.
    void show_screen() { Owner().update_ui(m_state_type); }
};

struct ROOT : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct SHARE_ANALYTICS : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HOME : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct SETTINGS : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct NO_DEVICE_PAIRED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct SOME_DEVICE_PAIRED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct SELECT_CONNECTION : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct MAC_BLUETOOTH_PERMISSION_NEEDED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_RECEIVER_SELECTED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_RECEIVER_SELECTED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_SEARCHING : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_SELECT : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_NONE_FOUND : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_SELECTION_END : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_SELECTED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_CURRENT_PAIRING : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_PAIRING_TWO_BUTTON : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_PAIRING_PASS_KEY : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_PAIRING_RECOVERY_MODE : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_CURRENT_PAIRING_FAILED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_RETRY_SEARCHING : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct HALCYN_DEVICE_PAIRING_END : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_DEVICE_SEARCHING : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_DEVICE_PAIRING_CONFIRMATION : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_DEVICE_PAIRING_END : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};
struct VARROW_OR_NON_VARROW_DEVICE_SEARCHING_END : BaseState {
    void OnEnter() override;
    void OnExit() override;
    hsm::Transition GetTransition() override;
};

// Entered only through the hook of the transitions to it, which passes the type of the state the
// user came from; back returns there.
struct MAC_INPUT_MONITORING_PERMISSION_NEEDED : BaseState {
    void OnEnterWithArg(hsm::StateTypeId came_from);
    void OnExit() override;
    hsm::Transition GetTransition() override;

    hsm::StateTypeId m_came_from;
};

// The transition to the input-monitoring screen from the state of type `from`.
hsm::Transition input_monitoring_transition(hsm::StateTypeId from);

} // namespace ombi::frontend::AppStates
