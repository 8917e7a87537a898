/*
 * Carries out the receiver's operations on behalf of a Host, which supplies the device, its slot
 * count, its kind and an executor, while VXL10Command does the talking. A typical method takes a
 * strong reference to the receiver, refuses an out-of-range number, and only then sends a command.
 * Device indexes count from 1 and slots from 0, and each has its own check. A refused index sets
 * the last error and yields false, whereas a refused slot yields a future that already holds the
 * exception.
 */
#include "devio/receiver/receiver_operations.h"

#include <utility>

#include "devio/core/device.h"
#include "devio/core/device_manager_interface.h"
#include "devio/log/xlog.h"
#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "ReceiverOperations";
// The index that addresses the receiver and not a paired device. Only enter_dfu lets it through.
constexpr std::uint8_t k_receiver_itself = 0xFF;

// Device indexes and slots come from API clients; the receiver would add them to page bases
// and register numbers unchecked, so they are refused here before anything is sent.
bool device_index_refused(int index, int slot_count, bool receiver_allowed, const char* function) {
    // With six slots, 1 to 6 pass and 0 and 7 are refused; 0xFF passes only when receiver_allowed
    // is set.
    if ((index >= 1 && index <= slot_count) || (receiver_allowed && index == k_receiver_itself))
        return false;
    xlog_print(k_tag, xlog_level_warning, function, "refused device index %d outside 1 to %d%s",
               index, slot_count, receiver_allowed ? " (or 0xff)" : "");
    // The callers return a bare false, so the reason has to travel in the last error.
    set_last_error(ErrorCode::Vxl10InvalidParamValue, "device index", 0);
    return true;
}

// An empty result means the slot is good and the caller goes on. Otherwise it holds a failed
// future of the caller's own type, so a bad slot reaches the client through the future, as a
// failed read does. With six slots, 0 to 5 pass.
template <class T>
std::optional<future<T>> slot_refused(std::int32_t slot, int slot_count, const char* function) {
    if (slot >= 0 && slot < slot_count)
        return std::nullopt;
    xlog_print(k_tag, xlog_level_warning, function, "refused slot %d outside 0 to %d", slot,
               slot_count - 1);
    return make_exceptional_future<T>(
        std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("slot")));
}

} // namespace

ReceiverOperations::ReceiverOperations(Host& host) : m_host(host) {}

// Builds the pointer with the constructor and not with lock(), so the methods that call this never
// go on with a null receiver.
std::shared_ptr<Device> ReceiverOperations::self() {
    // Throws bad_weak_ptr while the receiver is being destroyed.
    return std::shared_ptr<Device>(m_host.receiver_device());
}

// ---- No command ----------------------------------------------------------------------------

std::vector<std::shared_ptr<IDevice>> ReceiverOperations::devices_on_receiver() {
    // Asked before self(), so a manager that is already gone gives an empty list even if the
    // receiver is going away too.
    std::shared_ptr<IDeviceManager> manager = m_host.device_manager().lock();
    if (!manager)
        return {};
    std::shared_ptr<IDevice> receiver = self();
    return manager->devices_on_bus(std::move(receiver));
}

ReceiverKind ReceiverOperations::receiver_kind() {
    return m_host.receiver_kind();
}

bool ReceiverOperations::is_lock_open() {
    return m_host.lock_open();
}

// Gives an empty shared_future until set_enumerated_future has stored a usable one. It works on
// the stored state without consuming m_enumerated, so it can be called repeatedly.
shared_future<void> ReceiverOperations::enumerated_future() {
    if (!m_enumerated.valid() || !m_enumerated.shared_state())
        return shared_future<void>();
    return shared_future<void>(m_enumerated.shared_state(), false);
}

// Replaces what enumerated_future() hands out from here on.
void ReceiverOperations::set_enumerated_future(future<void> enumerated) {
    m_enumerated = enumerated;
}

// ---- Locking, unpairing, discovery and pairing ---------------------------------------------

bool ReceiverOperations::open_lock() {
    return VXL10Command::open_lock(self());
}

bool ReceiverOperations::open_lock_KV2() {
    return VXL10Command::open_lock_KV2(self());
}

bool ReceiverOperations::close_lock() {
    return VXL10Command::close_lock(self());
}

// Picks the command by the kind of receiver. The Halcyn branch leaves before the reference and the
// check below, because halcyn_unpair makes both itself.
bool ReceiverOperations::unpair(std::uint8_t device_index) {
    if (m_host.receiver_kind() == ReceiverKind::Halcyn)
        return halcyn_unpair(device_index);
    // Taken before the index check, so a receiver being destroyed throws even when the index is
    // bad too.
    std::shared_ptr<Device> receiver = self();
    // The receiver's own index is refused here: only a slot can be unpaired.
    if (device_index_refused(device_index, m_host.slot_count(), false, __PRETTY_FUNCTION__))
        return false;
    return VXL10Command::unpair(std::move(receiver), device_index);
}

// Can also be called directly, without going through unpair, so it needs its own index check.
bool ReceiverOperations::halcyn_unpair(std::uint8_t device_index) {
    std::shared_ptr<Device> receiver = self();
    if (device_index_refused(device_index, m_host.slot_count(), false, __PRETTY_FUNCTION__))
        return false;
    return VXL10Command::halcyn_unpair(std::move(receiver), device_index);
}

bool ReceiverOperations::halcyn_read_discovery_status(std::int32_t* status) {
    return VXL10Command::halcyn_read_discovery_status(self(), status);
}

// Both parameters are bytes, so the compiler accepts them in either order. An action of 1 with a
// timeout of 30 goes to the command as 30, 1.
bool ReceiverOperations::halcyn_perform_discovery(std::uint8_t action, std::uint8_t timeout) {
    // The register takes the timeout first.
    return VXL10Command::halcyn_perform_discovery(self(), timeout, action);
}

bool ReceiverOperations::halcyn_pair(std::string device_address, std::uint8_t auth_flags,
                                     std::uint8_t entropy_length) {
    // The command refuses an address that is not six hexadecimal pairs.
    return VXL10Command::halcyn_pair(self(), device_address, auth_flags, entropy_length);
}

bool ReceiverOperations::halcyn_cancel_pairing() {
    return VXL10Command::halcyn_cancel_pairing(self());
}

// ---- Firmware update, session, feature control, identification -----------------------------

bool ReceiverOperations::enter_dfu(std::uint8_t device_index, std::uint8_t a, std::uint8_t b,
                                   std::uint8_t c) {
    std::shared_ptr<Device> receiver = self();
    // Passing true admits 0xFF, so the receiver itself can be addressed as well as a paired
    // device.
    if (device_index_refused(device_index, m_host.slot_count(), true, __PRETTY_FUNCTION__))
        return false;
    return VXL10Command::enter_dfu(std::move(receiver), device_index, a, b, c);
}

future<IIReceiver::DfuControlInfo> ReceiverOperations::read_dfu_control() {
    future<VXL10Command::DfuControlInfo> read = VXL10Command::read_dfu_control(self());
    // The continuation only copies three fields and touches neither the receiver nor the host, so
    // it can run wherever the read completes.
    read.set_executor(immediate_executor());
    return read.then(
        [](future<VXL10Command::DfuControlInfo> done) {
            // get() throws when the read failed, before anything is copied.
            const VXL10Command::DfuControlInfo got = done.get();
            IIReceiver::DfuControlInfo info;
            info.enabled = got.enabled;
            info.param1 = got.param1;
            info.param2 = got.param2;
            return info;
        },
        "read_dfu_control");
}

future<void> ReceiverOperations::set_dfu_control(std::uint8_t value, std::vector<Byte> data) {
    return VXL10Command::set_dfu_control(self(), value, std::move(data));
}

bool ReceiverOperations::start_session(std::vector<Byte> value, std::uint8_t* reply) {
    return VXL10Command::start_session(self(), std::move(value), reply);
}

bool ReceiverOperations::set_passwd0(std::vector<Byte> value, std::uint8_t* reply) {
    return VXL10Command::set_passwd0(self(), std::move(value), reply);
}

bool ReceiverOperations::mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c) {
    return VXL10Command::mdf_get_info(self(), a, b, c);
}

bool ReceiverOperations::mdf_disable_features(std::uint8_t features) {
    return VXL10Command::mdf_disable_features(self(), features);
}

bool ReceiverOperations::mdf_enable_features(std::uint8_t features) {
    return VXL10Command::mdf_enable_features(self(), features);
}

future<std::vector<Byte>> ReceiverOperations::read_unique_identifier_async() {
    return VXL10Command::read_unique_identifier_async(self());
}

// The blocking form of read_unique_identifier_async: it waits for the answer and turns the
// failures caught below into false and a last error.
bool ReceiverOperations::read_unique_identifier(std::vector<Byte>* identifier) {
    // Outside the try, so the bad_weak_ptr of a receiver being destroyed leaves as an exception,
    // as it does from the other methods that call self().
    future<std::vector<Byte>> read = VXL10Command::read_unique_identifier_async(self());
    std::vector<Byte> got;
    try {
        got = read.get();
    } catch (const DevioException& e) {
        e.set_last_error();
        return false;
    } catch (const executor_error& e) {
        // Executor errors are caught by a type of their own and need their own translation into
        // the last error.
        set_last_error_from_executor_error(e);
        return false;
    }
    // The caller may pass null to learn only whether the read works. On failure the caller's
    // vector is left as it was.
    if (identifier)
        *identifier = std::move(got);
    return true;
}

future<IIReceiver::FirmwareInfo>
ReceiverOperations::read_receiver_firmware_info(std::uint8_t entity) {
    std::shared_ptr<Device> receiver = self();
    future<VXL10Command::ReceiverFirmwareInfo> read =
        VXL10Command::read_receiver_firmware_info(receiver, entity);
    // The continuation goes to the bus executor with the receiver as weak owner. Its lambda
    // captures nothing, so it holds no reference to the receiver itself.
    read.set_executor(m_host.bus_executor()).set_weak_owner(receiver);
    return read.then(
        [](future<VXL10Command::ReceiverFirmwareInfo> done) {
            VXL10Command::ReceiverFirmwareInfo got = done.get();
            IIReceiver::FirmwareInfo info;
            info.entity = got.entity;
            info.value1 = got.value1;
            info.value2 = got.value2;
            info.value3 = got.value3;
            // Moved, as got is local to the continuation and is not used again.
            info.extra = std::move(got.extra);
            return info;
        },
        "");
}

// Returns the value directly and 0 for a refused number, so a caller that gets 0 has to look at
// the last error code.
std::uint32_t ReceiverOperations::read_extended_pairing_value(std::int32_t device_number) {
    // The range is fixed at 1 to 6 here and does not follow the host's slot count.
    if (device_number < 1 || device_number > 6) {
        // Only the code changes: the text and value of the caller's last error stay, as
        // callers tell a refused number from a failed read by the code alone.
        const ErrorInfo last = get_last_error();
        set_last_error(ErrorCode::Vxl10InvalidParamValue, last.own_detail(), last.own_sys());
        xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "refused device number %d outside 1 to 6", device_number);
        return 0;
    }
    // Needs no strong reference of its own: a receiver being destroyed simply fails the
    // read. The command matches the page, so another device's answer cannot pass for this.
    return VXL10Command::read_extended_pairing_value(m_host.receiver_device().lock(),
                                                     device_number);
}

// ---- Per-slot reads ------------------------------------------------------------------------

future<PairingInfo> ReceiverOperations::get_pairing_info(std::int32_t slot) {
    std::shared_ptr<Device> receiver = self();
    // The slot goes on to the command unchanged, still counted from 0. The std::move below takes
    // the failed future out of the optional.
    if (auto refused = slot_refused<PairingInfo>(slot, m_host.slot_count(), __PRETTY_FUNCTION__))
        return std::move(*refused);
    future<PairingInfo> read = VXL10Command::read_pairing_info(receiver, slot);
    read.set_executor(m_host.bus_executor()).set_weak_owner(receiver);
    // The continuation passes the value or the exception on unchanged. It is there so that the
    // result is delivered through the bus executor set above.
    return read.then([](future<PairingInfo> done) { return done.get(); }, "get_pairing_info");
}

future<HalcynPairing::Info> ReceiverOperations::get_halcyn_pairing_info(std::int32_t slot) {
    std::shared_ptr<Device> receiver = self();
    // Same order as get_pairing_info: reference, slot check, read, then delivery through the bus
    // executor.
    if (auto refused =
            slot_refused<HalcynPairing::Info>(slot, m_host.slot_count(), __PRETTY_FUNCTION__))
        return std::move(*refused);
    future<HalcynPairing::Info> read = VXL10Command::halcyn_read_pairing_info(receiver, slot);
    read.set_executor(m_host.bus_executor()).set_weak_owner(receiver);
    return read.then([](future<HalcynPairing::Info> done) { return done.get(); },
                     "get_halcyn_pairing_info");
}

future<std::string> ReceiverOperations::get_devname(std::int32_t slot) {
    std::shared_ptr<Device> receiver = self();
    if (auto refused = slot_refused<std::string>(slot, m_host.slot_count(), __PRETTY_FUNCTION__))
        return std::move(*refused);
    // The cast to unsigned comes after the slot check, which has already turned negative slots
    // away; -1 would otherwise become a huge number.
    future<VXL10Command::ReceiverPairedDeviceNameResponse> read =
        VXL10Command::read_receiver_paired_device_name(receiver, static_cast<std::uint32_t>(slot),
                                                       0);
    read.set_executor(m_host.bus_executor()).set_weak_owner(receiver);
    // Callers get only the name out of the response; a failed read throws from get() before the
    // name is touched.
    return read.then(
        [](future<VXL10Command::ReceiverPairedDeviceNameResponse> done) { return done.get().name; },
        "get_devname");
}

} // namespace devio
