// Placeholders of the device model and pairing actions until their own files define them:
// each only says that it is missing. This file goes as soon as the last of them is built.
#include "main_widget.h"

#include <ombi/util/logging.h>

// Gives main_widget's device search, pairing, receiver lock, button click and device event methods
// bodies that write one error line to the log and leave the window's state alone. The two methods
// with a result hand back a neutral one, false or an empty map. This has to be a macro: __func__
// is expanded inside each method and so logs that method's name, while in a shared helper it would
// log the helper's. Callers get no exception and no other sign that nothing was done.
#define OMBI_MAIN_WIDGET_NOT_BUILT() OMBI_LOG_ERROR("frontend", "%s: not built yet\n", __func__)

namespace ombi::frontend {

void main_widget::discover_devices() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::cancel_discover_devices() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::pair_current_device() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
// The Halcyn failure popup calls this for its first button and, unlike on its cancel path, does
// not run update_state_machine afterwards. A move to another screen therefore has to start from
// here or from a later event.
void main_widget::retry_current_device_pairing() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::cancel_current_device_pairing() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
// The parameter has no name because the body does not use it; a named one could raise an
// unused-parameter warning. The type alone is enough to match the declaration.
void main_widget::add_paired_device(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
bool main_widget::remove_paired_device(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
    // Nothing has been taken out of the paired devices, so the answer is false.
    return false;
}
void main_widget::save_known_device_unit_id(const std::string&) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::erase_known_device_unit_id(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
// Called by the Varrow failure popup when the user tries again. The popup sets m_request_pending
// and runs update_state_machine after this returns, so neither is needed here.
void main_widget::open_receiver_lock() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::close_receiver_lock() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::stop_device_search() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::handle_device_notification(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::unpair_device_with_analytics(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
device_info_map main_widget::devices() const {
    OMBI_MAIN_WIDGET_NOT_BUILT();
    // An empty map, not a copy of m_paired_devices, which the screen code reads directly. A caller
    // can still loop over it or ask its size.
    return {};
}

void main_widget::on_receiver_selected(std::string) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_selected(std::string) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_unpair_device_clicked(std::string) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_cancel_pairing_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_add_device_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_stop_searching_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_search_again_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_connection_type_selected(ConnectionType, QString) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_current_varrow_device_pairing_confirmation_yes_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_current_varrow_device_pairing_confirmation_no_button_clicked() {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}

void main_widget::on_device_state_changed(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_arrival(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_removal(ombi::devices::Device_Info_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_discovery_state_changed(ombi::devices::Receiver_Discovery_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_discovery_advertise(ombi::devices::Receiver_Advertise_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_discovery_recovery(ombi::devices::Receiver_Recovery_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_pairing_state_changed(ombi::devices::Receiver_PairingState_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_pairing_passkey_displayed(ombi::devices::Receiver_PassKeyDisplay_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_pairing_passkey_entry(ombi::devices::Receiver_PassKeyEntry_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}
void main_widget::on_device_locking_state_changed(ombi::devices::Receiver_Locking_Ptr) {
    OMBI_MAIN_WIDGET_NOT_BUILT();
}

} // namespace ombi::frontend

#undef OMBI_MAIN_WIDGET_NOT_BUILT
