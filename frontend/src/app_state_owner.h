#pragma once

#include <cstddef>

#include <ombi/devices/record_types.h>
#include <ombi/frontend/hsm/hsm.h>

namespace ombi::frontend {

// What the application states read and write of the window that owns their machine. The window
// (`main_widget`) derives from this class; its event handlers set the request flags and members
// below and then drive the machine, whose states read them in their rules and clear them on exit.
// The window initialises its machine with `static_cast<app_state_owner*>(this)` as the owner, so
// that the states' Owner() sees this base whatever else the window derives from.
class app_state_owner {
public:
    virtual ~app_state_owner() = default;

    // Shows the screen of the given state.
    virtual void update_ui(hsm::StateTypeId state) = 0;
    virtual void cancel_current_device_pairing() = 0;
    // Stops whatever search runs on the current receiver: cancels a Halcyn discovery or closes the
    // lock of a Varrow or non-Varrow receiver; nothing without a current receiver.
    virtual void stop_device_search() = 0;
    // The receiver families of `m_current_receiver` (false without one).
    virtual bool is_current_receiver_halcyn() const = 0;
    virtual bool is_current_receiver_varrow() const = 0;
    virtual bool is_current_receiver_non_varrow() const = 0;
    // Paired devices shown on the home screen (those whose friendly name does not end in "*").
    virtual std::size_t listed_device_count() const = 0;
    // Devices the current Halcyn search found on the current receiver.
    virtual std::size_t discovered_device_count() const = 0;

    // Request flags: set by the window's handlers, cleared by the states.
    bool m_pairing_sequence_active = false;
    bool m_receivers_changed = false;
    bool m_analytics_prompted = false;
    bool m_devices_changed = false;
    bool m_add_device_requested = false;
    bool m_request_pending = false;
    bool m_bluetooth_state_changed = false;
    bool m_receivers_banner_closed = false;
    bool m_input_monitoring_required = false;
    bool m_bluetooth_permission_requested = false;
    bool m_back_requested = false;
    bool m_settings_requested = false;
    bool m_restore_requested = false;
    bool m_locale_changed = false;
    bool m_device_discovered = false;
    bool m_discovery_stopped = false;
    bool m_pairing_cancelled = false;
    bool m_pairing_finished = false;
    bool m_device_paired = false;
    bool m_retry_pairing = false;
    bool m_retry_discovery = false;
    bool m_continue_requested = false;
    bool m_locking_failed = false;
    bool m_lock_closed_by_user = false;
    // The answer on the Varrow confirmation screen: 0 none, 1 yes, 2 no.
    int m_varrow_pairing_confirmation = 0;

    // The receiver chosen for pairing; empty when none.
    ombi::devices::Device_Info_Ptr m_current_receiver;
    // The discovered device chosen for pairing; its authentication method picks the screen.
    ombi::devices::Receiver_Advertise_Ptr m_selected_device;
    // The device that connected to the current Varrow receiver during the search.
    ombi::devices::Device_Info_Ptr m_current_varrow_device;
};

} // namespace ombi::frontend
