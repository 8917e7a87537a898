/*
 * Forwards the receiver calls made on the bus to m_operations and returns its results unchanged.
 * Nothing here checks an argument, takes a lock or catches an exception, so ranges and failures
 * are for m_operations to settle. Strings, buffers and futures taken by value are moved on, while
 * output pointers are passed as they came.
 */
#include "devio/receiver/varrow_bus.h"

// The receiver operations of the bus, but for its own activity read and enumeration: each one
// is the receiver operations' over this bus as their host.

namespace devio {

std::vector<std::shared_ptr<IDevice>> VarrowBus::devices_on_receiver() {
    return m_operations.devices_on_receiver();
}
std::uint32_t VarrowBus::read_extended_pairing_value(std::int32_t device_number) {
    return m_operations.read_extended_pairing_value(device_number);
}
bool VarrowBus::open_lock() {
    return m_operations.open_lock();
}
bool VarrowBus::open_lock_KV2() {
    return m_operations.open_lock_KV2();
}
bool VarrowBus::close_lock() {
    return m_operations.close_lock();
}
// The index goes on as given. No step from the receiver's count, which starts at 1, to a slot
// number, which starts at 0, is made here.
bool VarrowBus::unpair(std::uint8_t device_index) {
    return m_operations.unpair(device_index);
}
// The return value and *status are separate results; the pointer is not tested for null here.
bool VarrowBus::halcyn_read_discovery_status(std::int32_t* status) {
    return m_operations.halcyn_read_discovery_status(status);
}
bool VarrowBus::halcyn_perform_discovery(std::uint8_t action, std::uint8_t timeout) {
    return m_operations.halcyn_perform_discovery(action, timeout);
}
bool VarrowBus::halcyn_pair(std::string device_address, std::uint8_t auth_flags,
                            std::uint8_t entropy_length) {
    return m_operations.halcyn_pair(std::move(device_address), auth_flags, entropy_length);
}
bool VarrowBus::halcyn_cancel_pairing() {
    return m_operations.halcyn_cancel_pairing();
}
bool VarrowBus::halcyn_unpair(std::uint8_t device_index) {
    return m_operations.halcyn_unpair(device_index);
}
bool VarrowBus::enter_dfu(std::uint8_t device_index, std::uint8_t a, std::uint8_t b,
                          std::uint8_t c) {
    return m_operations.enter_dfu(device_index, a, b, c);
}
// A shared future, so several callers can wait for the same enumeration.
shared_future<void> VarrowBus::enumerated_future() {
    return m_operations.enumerated_future();
}
// Takes the future over from the caller. enumerate_devices does not pass its own future here;
// whoever starts the run has to do it.
void VarrowBus::set_enumerated_future(future<void> enumerated) {
    m_operations.set_enumerated_future(std::move(enumerated));
}
future<IIReceiver::DfuControlInfo> VarrowBus::read_dfu_control() {
    return m_operations.read_dfu_control();
}
// The buffer is owned by the call, so the caller's copy need not outlive the returned future.
future<void> VarrowBus::set_dfu_control(std::uint8_t value, std::vector<Byte> data) {
    return m_operations.set_dfu_control(value, std::move(data));
}
bool VarrowBus::start_session(std::vector<Byte> value, std::uint8_t* reply) {
    return m_operations.start_session(std::move(value), reply);
}
bool VarrowBus::set_passwd0(std::vector<Byte> value, std::uint8_t* reply) {
    return m_operations.set_passwd0(std::move(value), reply);
}
bool VarrowBus::mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c) {
    return m_operations.mdf_get_info(a, b, c);
}
bool VarrowBus::mdf_disable_features(std::uint8_t features) {
    return m_operations.mdf_disable_features(features);
}
bool VarrowBus::mdf_enable_features(std::uint8_t features) {
    return m_operations.mdf_enable_features(features);
}
future<std::vector<Byte>> VarrowBus::read_unique_identifier_async() {
    return m_operations.read_unique_identifier_async();
}
// Gives its outcome as a bool and the bytes through the pointer, where the async form above
// carries both in its future.
bool VarrowBus::read_unique_identifier(std::vector<Byte>* identifier) {
    return m_operations.read_unique_identifier(identifier);
}
future<IIReceiver::FirmwareInfo> VarrowBus::read_receiver_firmware_info(std::uint8_t entity) {
    return m_operations.read_receiver_firmware_info(entity);
}

// Takes a slot number, as the two pairing reads below do, and passes it on without a range check.
future<std::string> VarrowBus::get_devname(int slot) {
    return m_operations.get_devname(slot);
}
future<PairingInfo> VarrowBus::get_pairing_info(int slot) {
    return m_operations.get_pairing_info(slot);
}
future<devio::HalcynPairing::Info> VarrowBus::get_halcyn_pairing_info(int slot) {
    return m_operations.get_halcyn_pairing_info(slot);
}

} // namespace devio
