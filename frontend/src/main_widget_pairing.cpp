// Adding and removing devices: the connection choice, the Halcyn search and pairing, the Varrow
// and non-Varrow lock, the Varrow confirmation and unpairing, and the receivers' answers to them.
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <ombi/protocol/devices.pb.h>
#include <ombi/util/logging.h>

#include "analytics/analytics_payloads.h"
#include "analytics/event_sender.h"
#include "device_classification.h"
#include "main_widget.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "screen_text.h"
#include "two_button_pairing_widget.h"
#include "ui_endpoint.h"
#include "window_utilities.h"

namespace ombi::frontend {

namespace {

namespace pd_pairing = ombi::protocol::devices;

constexpr const char* pairing_channel = "frontend";
// Stands in the connection list where a receiver's id would be, and is compared with the id that
// on_connection_type_selected is given.
constexpr const char* pairing_placeholder_non_varrow_id =
    "dummy_non_varrow_input_monitoring_required_id";

// The two receiver kinds that add devices by opening a lock; Halcyn receivers use discovery and
// pairing requests instead.
bool pairing_is_lock_receiver(const ombi::devices::Device_Info_Ptr& receiver) {
    return is_varrow_receiver(receiver) || is_non_varrow_receiver(receiver);
}

void pairing_hide_more_settings(main_widget& w) {
    if (w.m_more_settings_overlay)
        w.m_more_settings_overlay->hide();
}

// A receiver chosen to add a device to: a search on a Halcyn receiver, the lock opened on the
// others; an id not among the receivers leaves none chosen.
void pairing_choose_receiver(main_widget& w, const std::string& receiver_id) {
    pairing_hide_more_settings(w);
    const auto found = w.m_receivers.find(receiver_id);
    w.m_current_receiver = found != w.m_receivers.end() ? found->second : nullptr;
    OMBI_LOG_INFO(pairing_channel, "Current receiver ID is: %s\n",
                  w.m_current_receiver ? w.m_current_receiver->id().c_str() : "");
    if (is_halcyn_receiver(w.m_current_receiver)) {
        // Emptied before the search starts, because pairing_store_discovered keeps the first
        // record of an address and would hold on to one from an earlier search.
        w.m_discovered_devices.clear();
        w.discover_devices();
    } else if (pairing_is_lock_receiver(w.m_current_receiver)) {
        w.open_receiver_lock();
    }
    // Marks the search as running. The receiver's report that discovery or the lock has ended
    // lowers it again.
    w.m_request_pending = true;
    w.update_state_machine();
}

// A device found by the search; a repeated address keeps its first record.
void pairing_store_discovered(main_widget& w, const ombi::devices::Receiver_Advertise_Ptr& device) {
    // The address is the key of m_discovered_devices and what on_device_selected looks up, so a
    // device without one could not be chosen.
    if (device->device_address().empty()) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Discovered device without an address on receiver: %s ignored\n",
                         device->receiver_id().c_str());
        return;
    }
    // A receiver may advertise the same device repeatedly; stopping here spares a state machine
    // run for each repeat.
    if (!w.m_discovered_devices.emplace(device->device_address(), device).second)
        return;
    w.m_device_discovered = true;
    w.update_state_machine();
}

// The screen that follows the selected device's authentication: none for another method.
pairing_widget* pairing_screen_of(const main_widget& w) {
    // Passkey messages can come in when no device is selected; callers treat a null screen as
    // nothing to update.
    if (!w.m_selected_device)
        return nullptr;
    switch (w.m_selected_device->authentication_method()) {
    case pd_pairing::Receiver_Pairing_AuthenticationMethod_PASSKEY:
        return w.m_passkey_pairing_widget;
    case pd_pairing::Receiver_Pairing_AuthenticationMethod_TWO_BUTTONS:
        return w.m_two_button_pairing_widget;
    default: return nullptr;
    }
}

} // namespace

// Leads to one of three ways on: the input monitoring screen, a search on the chosen receiver, or
// the system's Bluetooth settings.
void main_widget::on_connection_type_selected(ombi::frontend::ConnectionType type,
                                              QString receiver_id) {
    guard_slot("on_connection_type_selected", [&] {
        const std::string id = receiver_id.toStdString();
        // Tested before the switch, since this id belongs to no receiver and would otherwise be
        // looked up in m_receivers and leave none chosen.
        if (type == NON_VARROW_RECEIVER && id == pairing_placeholder_non_varrow_id) {
            OMBI_LOG_INFO(pairing_channel,
                          "Non Varrow receiver connection type is selected and Input monitoring "
                          "is disabled. So navigating to Input Monitoring permission required "
                          "screen.\n");
            m_input_monitoring_required = true;
            update_state_machine();
            return;
        }
        // There is no default label: a value outside the enumeration falls out of the switch and
        // reaches the warning below it.
        switch (type) {
        case HALCYN_RECEIVER:
        case VARROW_RECEIVER:
        case NON_VARROW_RECEIVER:
            OMBI_LOG_INFO(pairing_channel, "Connection selected with receiver id: %s\n",
                          id.c_str());
            pairing_choose_receiver(*this, id);
            return;
        case BLUETOOTH:
            OMBI_LOG_INFO(pairing_channel, "Bluetooth connection selected.\n");
            // Bluetooth devices are paired outside this window. With no current receiver,
            // stop_device_search and the discovery handlers have nothing to act on.
            m_current_receiver.reset();
            open_bluetooth_settings_or_say_why_not();
            return;
        }
        OMBI_LOG_WARNING(pairing_channel, "Connection type %d is not one of the list's\n",
                         static_cast<int>(type));
    });
}

// Takes the same path as a choice from the connection list, but the kind of receiver is found from
// its record rather than passed in.
void main_widget::on_receiver_selected(std::string receiver_id) {
    guard_slot("on_receiver_selected", [&] {
        OMBI_LOG_INFO(pairing_channel, "Receiver with ID: %s selected\n", receiver_id.c_str());
        pairing_choose_receiver(*this, receiver_id);
    });
}

// Starts a search on the current receiver and returns at once. Results come through the advertise
// and recovery handlers, and the end through on_device_discovery_state_changed. Callers clear
// m_discovered_devices first and raise m_request_pending afterwards.
void main_widget::discover_devices() {
    if (!m_current_receiver) {
        OMBI_LOG_WARNING(pairing_channel, "Current receiver is not set for discovering devices\n");
        return;
    }
    const std::string& id = m_current_receiver->id();
    if (!is_halcyn_receiver(m_current_receiver)) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Discover devices is applicable only for Halcyn Receivers. Current "
                         "receiver: %s is not one!\n",
                         id.c_str());
        return;
    }
    OMBI_LOG_DEBUG(pairing_channel, "Invoking Discovery on the current receiver: %s\n", id.c_str());
    // The router keeps every handler it is given: a second registration would deliver each
    // answer twice, so each receiver's search routes are followed once.
    if (m_discovery_subscribed_receivers.emplace(id, true).second) {
        m_ui_endpoint->register_discovery_state_changed_subscription(id);
        m_ui_endpoint->register_device_discovery_advertise_subscription(id);
        m_ui_endpoint->register_device_discovery_recovery_subscription(id);
    }
    m_ui_endpoint->set_device_discovery_status(
        id, pd_pairing::Receiver_Discovery_Status_DISCOVER_HID_DEVICES);
}

// Only asks the receiver to stop. m_request_pending stays up until the receiver reports STOP or
// CANCEL, so the end of the search is handled in one place.
void main_widget::cancel_discover_devices() {
    if (!m_current_receiver) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Current receiver is not set for cancelling discovery of devices\n");
        return;
    }
    const std::string& id = m_current_receiver->id();
    if (!is_halcyn_receiver(m_current_receiver)) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Cancel discovery is applicable only for Halcyn Receivers. Current "
                         "receiver: %s is not one!\n",
                         id.c_str());
        return;
    }
    OMBI_LOG_DEBUG(pairing_channel, "Invoking Cancel Discovery on the current receiver: %s\n",
                   id.c_str());
    m_ui_endpoint->set_device_discovery_status(
        id, pd_pairing::Receiver_Discovery_Status_CANCEL_DISCOVERY);
}

// Results are taken while a Halcyn receiver is current; once another kind or none is chosen, late
// ones are dropped.
void main_widget::on_device_discovery_advertise(
    ombi::devices::Receiver_Advertise_Ptr receiver_advertise_ptr) {
    guard_slot("on_device_discovery_advertise", [&] {
        if (!receiver_advertise_ptr || !is_halcyn_receiver(m_current_receiver))
            return;
        pairing_store_discovered(*this, receiver_advertise_ptr);
    });
}

void main_widget::on_device_discovery_recovery(
    ombi::devices::Receiver_Recovery_Ptr receiver_recovery_ptr) {
    guard_slot("on_device_discovery_recovery", [&] {
        if (!receiver_recovery_ptr || !is_halcyn_receiver(m_current_receiver))
            return;
        // A recovery message is turned into an advertisement so that both kinds share one map and
        // one path to pairing. Three fields are copied; the pid and the authentication method are
        // left unset.
        auto advertise = std::make_shared<pd_pairing::Receiver_Advertise>();
        advertise->set_name(receiver_recovery_ptr->name());
        advertise->set_device_address(receiver_recovery_ptr->device_address());
        advertise->set_receiver_id(receiver_recovery_ptr->receiver_id());
        pairing_store_discovered(*this, advertise);
    });
}

// Handles the end of a search. Because m_request_pending is lowered here, a second end report for
// the same search is ignored.
void main_widget::on_device_discovery_state_changed(
    ombi::devices::Receiver_Discovery_Ptr receiver_discovery_ptr) {
    guard_slot("on_device_discovery_state_changed", [&] {
        if (!receiver_discovery_ptr || !is_halcyn_receiver(m_current_receiver) ||
            !m_request_pending)
            return;
        const auto state = receiver_discovery_ptr->state();
        if (state != pd_pairing::Receiver_Discovery_State_STOP &&
            state != pd_pairing::Receiver_Discovery_State_CANCEL)
            return;
        // STOP means the receiver ended the search and is recorded as such; CANCEL just ends the
        // pending request.
        if (state == pd_pairing::Receiver_Discovery_State_STOP)
            m_discovery_stopped = true;
        m_request_pending = false;
        update_state_machine();
    });
}

// Leaves m_request_pending alone: the receiver's answer to the stop lowers it and moves the state
// machine on.
void main_widget::on_stop_searching_button_clicked() {
    guard_slot("on_stop_searching_button_clicked", [&] {
        OMBI_LOG_INFO(pairing_channel, "Stop Searching button clicked in MainWidget\n");
        pairing_hide_more_settings(*this);
        stop_device_search();
    });
}

void main_widget::on_search_again_button_clicked() {
    guard_slot("on_search_again_button_clicked", [&] {
        OMBI_LOG_INFO(pairing_channel, "Search Again button clicked in MainWidget\n");
        pairing_hide_more_settings(*this);
        // The old results go first, so that a device which is no longer in reach does not stay in
        // the list.
        m_discovered_devices.clear();
        discover_devices();
        m_request_pending = true;
        update_state_machine();
    });
}

void main_widget::on_add_device_button_clicked() {
    guard_slot("on_add_device_button_clicked", [&] {
        OMBI_LOG_INFO(pairing_channel, "Add Device button clicked in MainWidget\n");
        pairing_hide_more_settings(*this);
        // The button only leaves this mark; what follows from it is decided when the state machine
        // runs.
        m_add_device_requested = true;
        update_state_machine();
    });
}

void main_widget::on_device_selected(std::string device_address) {
    guard_slot("on_device_selected", [&] {
        OMBI_LOG_INFO(pairing_channel, "Device with device_address: %s selected\n",
                      device_address.c_str());
        pairing_hide_more_settings(*this);
        const auto found = m_discovered_devices.find(device_address);
        if (found == m_discovered_devices.end()) {
            // The list offers only what the search found; a row left over from an earlier
            // search names nothing to pair, so the running search goes on untouched.
            OMBI_LOG_WARNING(pairing_channel,
                             "Device with device_address: %s is not among the discovered "
                             "devices; nothing is paired\n",
                             device_address.c_str());
            return;
        }
        // A search still running is cancelled before pairing starts on the same receiver. After a
        // search has ended there is nothing to cancel.
        if (m_request_pending)
            cancel_discover_devices();
        // Set before the call below, which reads the address and the authentication method from
        // it. The passkey handlers also choose their screen by this device.
        m_selected_device = found->second;
        pair_current_device();
        update_state_machine();
    });
}

// Sends the pairing request for m_selected_device on m_current_receiver; both must be set
// beforehand. The outcome comes later through on_device_pairing_state_changed. It serves a first
// attempt and a retry alike.
void main_widget::pair_current_device() {
    if (!is_halcyn_receiver(m_current_receiver)) {
        // Refused here rather than thrown: every caller is a slot or a state's action.
        OMBI_LOG_ERROR(pairing_channel, "Pairing via authentication is applicable only for "
                                        "Halcyn Receivers. Current receiver is not one\n");
        return;
    }
    if (!m_selected_device) {
        OMBI_LOG_ERROR(pairing_channel, "No discovered device is selected for pairing\n");
        return;
    }
    const std::string& receiver_id = m_current_receiver->id();
    const std::string& address = m_selected_device->device_address();
    const auto method = m_selected_device->authentication_method();
    // Forgets the previous pairing's result, so a device arriving during this attempt is not
    // matched against an old receiver and pid.
    m_just_paired_receiver.clear();
    m_just_paired_pid = 0;
    OMBI_LOG_INFO(pairing_channel,
                  "Initiate pairing for device with address: %s on receiver: %s. Authentication "
                  "method is: %d\n",
                  address.c_str(), receiver_id.c_str(), static_cast<int>(method));
    // Registered once per receiver and before the request goes out. The entry stays for later
    // pairings, as a second registration would deliver every passkey message twice.
    if (m_pairing_subscribed_receivers.count(receiver_id) == 0) {
        OMBI_LOG_INFO(pairing_channel,
                      "Register to pairing related subscriptions for device with address: %s on "
                      "receiver: %s\n",
                      address.c_str(), receiver_id.c_str());
        m_ui_endpoint->register_pairing_state_changed_subscription(receiver_id);
        m_ui_endpoint->register_pairing_passkey_displayed_subscription(receiver_id);
        m_ui_endpoint->register_pairing_passkey_entry_subscription(receiver_id);
        m_pairing_subscribed_receivers[receiver_id] = true;
    }
    m_ui_endpoint->initiate_device_pairing(receiver_id, address, method);
}

void main_widget::on_device_pairing_passkey_displayed(
    ombi::devices::Receiver_PassKeyDisplay_Ptr receiver_passkey_display_ptr) {
    guard_slot("on_device_pairing_passkey_displayed", [&] {
        if (!receiver_passkey_display_ptr)
            return;
        const std::string& bytes = receiver_passkey_display_ptr->passkey();
        // The protocol carries the passkey as a byte string; the screen takes it as unsigned
        // bytes, copied one for one and not converted from digits.
        const std::vector<std::uint8_t> passkey(bytes.begin(), bytes.end());
        if (pairing_widget* screen = pairing_screen_of(*this))
            screen->set_passkey(passkey);
    });
}

// Passes on the progress of typing the passkey on the device. Without a screen for the selected
// method the message is dropped.
void main_widget::on_device_pairing_passkey_entry(
    ombi::devices::Receiver_PassKeyEntry_Ptr receiver_passkey_entry_ptr) {
    guard_slot("on_device_pairing_passkey_entry", [&] {
        if (!receiver_passkey_entry_ptr)
            return;
        const PassKeyCode code = receiver_passkey_entry_ptr->code();
        if (pairing_widget* screen = pairing_screen_of(*this))
            screen->on_device_pairing_passkey_entry(code);
    });
}

// Only CANCEL and STOP matter here. STOP covers success and failure alike, and the error field
// tells them apart.
void main_widget::on_device_pairing_state_changed(
    ombi::devices::Receiver_PairingState_Ptr receiver_pairing_state_ptr) {
    guard_slot("on_device_pairing_state_changed", [&] {
        if (!receiver_pairing_state_ptr)
            return;
        const auto& record = *receiver_pairing_state_ptr;
        switch (record.state()) {
        case pd_pairing::Receiver_PairingState_State_CANCEL:
            m_pairing_cancelled = true;
            update_state_machine();
            return;
        case pd_pairing::Receiver_PairingState_State_STOP:
            // A pending abort question is answered "continue": the pairing is over anyway.
            if (m_current_overlay)
                m_current_overlay->done(0);
            m_pairing_finished = true;
            // Kept for retry_current_device_pairing, which chooses between a new search and a new
            // attempt by this value.
            m_pairing_error = record.error();
            if (record.error() == pd_pairing::Receiver_PairingState_Error_NO_PAIRING_ERROR) {
                m_device_paired = true;
                // Together with the pid below, this tells handle_device_notification that the
                // device about to arrive was paired by the user and needs no toast. The receiver
                // named in the message is used if none is current any more.
                m_just_paired_receiver =
                    m_current_receiver ? m_current_receiver->id() : record.receiver_id();
                // A 0 here means the pid is not known, and the later match then rests on the
                // receiver alone.
                m_just_paired_pid = m_selected_device ? m_selected_device->pid() : 0;
                m_event_sender->post_config_event(
                    "pair", analytics::build_pair_event_payload(record, m_paired_devices,
                                                                m_receivers, m_current_receiver));
            }
            update_state_machine();
            return;
        default: return;
        }
    });
}

void main_widget::on_cancel_pairing_button_clicked() {
    guard_slot("on_cancel_pairing_button_clicked", [&] {
        OMBI_LOG_INFO(pairing_channel, "Cancel Pairing button clicked in MainWidget\n");
        pairing_hide_more_settings(*this);
        m_event_sender->post_page_enter_event("abort_pairing_popup");
        // Waits for the user's answer, yet device messages are still handled meanwhile: the
        // pairing may end while the question is open, in which case the STOP branch closes the
        // overlay with 0.
        const int result = show_overlay(tr("abort-pairing-title"), tr("abort-pairing-description"),
                                        tr("abort-pairing-button"), tr("continue-pairing-button"));
        OMBI_LOG_INFO(pairing_channel, "Result from m_pairing_cancel_overlay->exec(): %d\n",
                      result);
        // 1 is the abort button. Every other result, including the 0 from a pairing that has
        // already ended, lets things go on and sends no cancel request.
        if (result == 1) {
            cancel_current_device_pairing();
            m_event_sender->post_click_event("abort_pairing_popup", "abort-pairing");
        } else {
            m_event_sender->post_click_event("abort_pairing_popup", "cancel-abort");
        }
    });
}

// Sends the request and sets no flag: m_pairing_cancelled is raised when the receiver answers with
// CANCEL.
void main_widget::cancel_current_device_pairing() {
    if (!is_halcyn_receiver(m_current_receiver))
        return;
    OMBI_LOG_INFO(pairing_channel, "Cancel pairing for device with receiver_id: %s\n",
                  m_current_receiver->id().c_str());
    m_ui_endpoint->cancel_device_pairing(m_current_receiver->id());
}

// Two ways to try again, neither of which runs the state machine itself; the flags set here wait
// for its next run.
void main_widget::retry_current_device_pairing() {
    if (pairing_widget* screen = pairing_screen_of(*this))
        screen->reset();
    // After a disconnection the device has to be found again, so the search starts over with an
    // empty list. For any other error the selected device is still good and is paired again
    // directly.
    if (m_pairing_error == pd_pairing::Receiver_PairingState_Error_DISCONNECTED) {
        OMBI_LOG_INFO(pairing_channel, "Retrying pairing from discovery\n");
        m_retry_discovery = true;
        m_discovered_devices.clear();
        discover_devices();
        m_request_pending = true;
        return;
    }
    OMBI_LOG_INFO(pairing_channel, "Retrying pairing authentication\n");
    m_retry_pairing = true;
    // Lowered before the new request, so the finished mark of the failed attempt is not taken for
    // the end of this one.
    m_pairing_finished = false;
    pair_current_device();
}

// Lets new devices join a Varrow or non-Varrow receiver. No list of found devices follows, as on
// Halcyn receivers: a device that joins shows up in on_device_arrival, and the end of the lock in
// on_device_locking_state_changed.
void main_widget::open_receiver_lock() {
    if (!m_current_receiver) {
        OMBI_LOG_WARNING(pairing_channel, "Current receiver is not set for opening the lock!\n");
        return;
    }
    const std::string& id = m_current_receiver->id();
    if (!pairing_is_lock_receiver(m_current_receiver)) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Open Lock is applicable only for Varrow/Non-Varrow Receivers. Current "
                         "receiver: %s is not one!\n",
                         id.c_str());
        return;
    }
    OMBI_LOG_DEBUG(pairing_channel, "Invoking Open Lock on the current receiver: %s\n", id.c_str());
    // Registered before the lock is opened and once per receiver, so that its first answer is
    // heard and none is delivered twice.
    if (m_locking_subscribed_receivers.count(id) == 0) {
        m_ui_endpoint->register_locking_state_changed_subscription(id);
        m_locking_subscribed_receivers[id] = true;
    }
    m_ui_endpoint->set_device_locking_status(id, pd_pairing::Receiver_Locking_Status_OPEN_LOCK);
}

void main_widget::close_receiver_lock() {
    if (!m_current_receiver) {
        OMBI_LOG_WARNING(pairing_channel, "Current receiver is not set for closing the lock!\n");
        return;
    }
    const std::string& id = m_current_receiver->id();
    if (!pairing_is_lock_receiver(m_current_receiver)) {
        OMBI_LOG_WARNING(pairing_channel,
                         "Close Lock is applicable only for Varrow/Non-Varrow Receivers. Current "
                         "receiver: %s is not one!\n",
                         id.c_str());
        return;
    }
    OMBI_LOG_DEBUG(pairing_channel, "Invoking Close Lock on the current receiver: %s\n",
                   id.c_str());
    // Raised before the request is sent, so an error the receiver reports in reply is already
    // recognised as the result of the user's own stop.
    m_lock_closed_by_user = true;
    m_ui_endpoint->set_device_locking_status(id, pd_pairing::Receiver_Locking_Status_CLOSE_LOCK);
}

// Stops whichever kind of search the current receiver runs: discovery on Halcyn, the lock on the
// others. With no receiver, as after choosing Bluetooth, it does nothing.
void main_widget::stop_device_search() {
    if (!m_current_receiver)
        return;
    if (is_halcyn_receiver(m_current_receiver))
        cancel_discover_devices();
    else if (pairing_is_lock_receiver(m_current_receiver))
        close_receiver_lock();
}

void main_widget::on_device_locking_state_changed(
    ombi::devices::Receiver_Locking_Ptr receiver_locking_ptr) {
    guard_slot("on_device_locking_state_changed", [&] {
        if (!receiver_locking_ptr || !pairing_is_lock_receiver(m_current_receiver))
            return;
        const auto& record = *receiver_locking_ptr;
        // Points into the current receiver's record, so it may be used only while
        // m_current_receiver still holds that record; here that means before update_state_machine
        // is called.
        const char* id = m_current_receiver->id().c_str();
        if (record.error() == pd_pairing::Receiver_Locking_Error_NO_LOCKING_ERROR) {
            // An opened lock is the start of the search, not its end, so the request stays
            // pending. Any other state without an error, even an unknown one, ends it.
            if (record.state() == pd_pairing::Receiver_Locking_State_OPENED) {
                OMBI_LOG_INFO(pairing_channel, "Lock opened on Receiver with Id: %s\n", id);
                return;
            }
            if (record.state() == pd_pairing::Receiver_Locking_State_CLOSED)
                OMBI_LOG_INFO(pairing_channel, "Lock closed on Receiver with Id: %s\n", id);
            else
                OMBI_LOG_INFO(pairing_channel, "Unknown Locking state on Receiver with Id: %s\n",
                              id);
            m_request_pending = false;
            update_state_machine();
            return;
        }
        OMBI_LOG_INFO(pairing_channel, "Locking error: %d on Receiver with Id: %s\n",
                      static_cast<int>(record.error()), id);
        // After STOP SEARCHING the receiver may still report why the lock ended: that is the
        // user's own stop, not a failure to show.
        if (!m_lock_closed_by_user) {
            m_locking_error = record.error();
            m_locking_failed = true;
        }
        // An error ends the request even when it is not shown, otherwise a search stopped by the
        // user would stay pending.
        m_request_pending = false;
        update_state_machine();
    });
}

void main_widget::on_current_varrow_device_pairing_confirmation_yes_button_clicked() {
    guard_slot("on_current_varrow_device_pairing_confirmation_yes_button_clicked", [&] {
        // 1 stands for yes and 2 for no in m_varrow_pairing_confirmation.
        m_varrow_pairing_confirmation = 1;
        update_state_machine();
    });
}

void main_widget::on_current_varrow_device_pairing_confirmation_no_button_clicked() {
    guard_slot("on_current_varrow_device_pairing_confirmation_no_button_clicked", [&] {
        // Set before the unpair request, so the answer is in place when the removal arrives. The
        // state machine is not run here; on_device_removal runs it once the device is gone from
        // m_paired_devices.
        m_varrow_pairing_confirmation = 2;
        unpair_device_with_analytics(m_current_varrow_device);
    });
}

// Looks the device up, asks for confirmation, then either opens the Bluetooth settings or sends
// the unpair request. The device leaves m_paired_devices later, when its removal is broadcast.
void main_widget::on_unpair_device_clicked(std::string device_id) {
    guard_slot("on_unpair_device_clicked", [&] {
        OMBI_LOG_INFO(pairing_channel, "Unpair button clicked for device: %s\n", device_id.c_str());
        pairing_hide_more_settings(*this);
        const auto found = m_paired_devices.find(device_id);
        if (found == m_paired_devices.end() || !found->second) {
            OMBI_LOG_WARNING(pairing_channel,
                             "Device: %s is not a paired device; nothing is unpaired\n",
                             device_id.c_str());
            return;
        }
        // Holds the pointer itself rather than the map entry: a removal handled while the overlay
        // is open may erase the entry and invalidate the iterator.
        const ombi::devices::Device_Info_Ptr device = found->second;
        const bool bluetooth = is_bluetooth_device(device);
        QString connection;
        if (bluetooth) {
            connection = tr("bluetooth-connection");
        } else {
            // The confirmation names the receiver, and the unpair request is meant for it, so a
            // device whose receiver is not plugged in is left paired.
            const auto receiver = m_receivers.find(device->receiver());
            if (receiver == m_receivers.end() || !receiver->second) {
                OMBI_LOG_WARNING(pairing_channel,
                                 "Receiver: %s of device: %s is not present; nothing is "
                                 "unpaired\n",
                                 device->receiver().c_str(), device_id.c_str());
                return;
            }
            // This name comes from the receiver and is escaped below, unlike the translated
            // Bluetooth text. Both values go into the title in a single arg call, so a "%2" inside
            // a device's name is not taken for a placeholder.
            connection = QString::fromStdString(receiver->second->display_name());
        }
        // The overlay's title is rich text: names are the device's own and may hold markup,
        // and may be one long word that must wrap inside the overlay.
        const QString title =
            tr("unpair-confirmation-title")
                .arg(breakable_text(QString::fromStdString(device->display_name())).toHtmlEscaped(),
                     bluetooth ? connection : connection.toHtmlEscaped());
        m_event_sender->post_page_enter_event("device_unpair_popup");
        const int result = show_overlay(title, QString(), tr("unpair-button"), tr("cancel-button"));
        OMBI_LOG_INFO(pairing_channel, "Result from m_unpair_confirmation_overlay->exec(): %d\n",
                      result);
        // 1 is the unpair button; closing the overlay in any other way counts as cancel.
        if (result != 1) {
            m_event_sender->post_click_event("device_unpair_popup", "cancel");
            return;
        }
        m_event_sender->post_click_event("device_unpair_popup", "unpair");
        // A Bluetooth pairing belongs to the operating system, so the user is sent to its
        // settings, and neither a request nor the unpair event is posted from here.
        if (bluetooth) {
            open_bluetooth_settings_or_say_why_not();
            return;
        }
        // Worked out before the request is sent and from the receivers present after the overlay
        // has closed, since one may have been unplugged while the question was open.
        const bool on_halcyn = is_paired_on_halcyn_receiver(device, m_receivers);
        unpair_device_with_analytics(device);
        // Only devices on Halcyn receivers get their unit id saved by handle_device_notification,
        // so only theirs is forgotten. Paired again later by other means, such a device can be
        // announced as new.
        if (on_halcyn)
            erase_known_device_unit_id(device);
    });
}

namespace {

// A path that wraps inside a label at its folders' ends, and within a name only where the name
// is longer than a line could hold.
QString breakable_path(const QString& path) {
    // "/etc/app" splits into an empty part, "etc" and "app". The empty part is kept, so joining
    // the parts restores the leading slash.
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& part : parts)
        part = breakable_text(part, 32);
    // U+200B is a zero-width space: it allows a line break after each slash without showing
    // anything in the path.
    return parts.join(QStringLiteral("/") + QChar(0x200B));
}

} // namespace

// Tries the desktop's settings program first and shows the overlay only if that fails. The
// overlay's result is dropped because its one labelled button offers no choice.
void main_widget::open_bluetooth_settings_or_say_why_not() {
    if (open_bluetooth_settings())
        return;
    // What a person can do about it: install the desktop's own, or name its command in the
    // file this program reads.
    const QString file = QString::fromStdString(deployment_file_in_use());
    (void)show_overlay(tr("no-bluetooth-settings-program"),
                       tr("no-bluetooth-settings-program-description")
                           .arg(QString::fromLatin1(bluetooth_settings_commands_key),
                                breakable_path(file).toHtmlEscaped()),
                       tr("continue-button"), QString());
}

void main_widget::unpair_device_with_analytics(ombi::devices::Device_Info_Ptr device) {
    // The Varrow confirmation passes m_current_varrow_device, which may be empty, so an empty
    // pointer is an expected input.
    if (!device) {
        OMBI_LOG_WARNING(pairing_channel, "No device to unpair\n");
        return;
    }
    // The payload is built before the request goes out, while the device and its receiver can
    // still be looked up in the maps. The maps are not changed here; on_device_removal does that.
    m_event_sender->post_config_event(
        "unpair", analytics::build_unpair_event_payload(device, m_paired_devices, m_receivers));
    m_ui_endpoint->unpair_device(device->id());
}

} // namespace ombi::frontend
