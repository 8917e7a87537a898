#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/pairing_info.h"
#include "devio/core/receiver_interface.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"

// The receiver operations as register commands of the receiver's own device. The receiver
// bus keeps one of these and forwards its IReceiver operations to it (all but the activity
// read and the enumeration, which are the bus's own); the operations read the bus's state
// through the small Host below, so they can be tested on a receiver without the bus.
//
// Synchronous operations block the calling thread until the receiver answered or the request
// engine gave up, and leave the reason of a false in the thread's last error. The answers are
// processed on the device manager's job queue, so never call them from a job of that queue.
// An operation called while the receiver is being destroyed throws std::bad_weak_ptr and sends
// nothing.

namespace devio {

class Device;
class IDeviceManager;

class ReceiverOperations {
public:
    // What the operations need of the receiver bus.
    class Host {
    public:
        virtual ~Host() = default;
        // The receiver's own device, which sends the commands; expired while the receiver is
        // being destroyed.
        virtual std::weak_ptr<Device> receiver_device() = 0;
        // Paired-device slots: device indexes 1 to slot_count, slots 0 to slot_count - 1.
        virtual int slot_count() = 0;
        virtual ReceiverKind receiver_kind() = 0;
        // The lock state of the last locking notification (read atomically by the bus).
        virtual bool lock_open() = 0;
        // Where the continuations of the per-slot and firmware reads run: the device
        // manager's job queue.
        virtual devio::executor bus_executor() = 0;
        virtual std::weak_ptr<IDeviceManager> device_manager() = 0;
    };

    explicit ReceiverOperations(Host& host);
    ReceiverOperations(const ReceiverOperations&) = delete;
    ReceiverOperations& operator=(const ReceiverOperations&) = delete;

    // ---- No command --------------------------------------------------------------------
    // The devices the device manager built on this receiver's slots; empty when the manager
    // has gone (last error untouched) or its job failed (that error as the last error).
    std::vector<std::shared_ptr<IDevice>> devices_on_receiver();
    ReceiverKind receiver_kind();
    bool is_lock_open();
    // Without a state until the first set_enumerated_future.
    shared_future<void> enumerated_future();
    void set_enumerated_future(future<void> enumerated);

    // ---- Locking, unpairing, discovery and pairing ---------------------------------------
    bool open_lock();
    bool open_lock_KV2();
    bool close_lock();
    // The Halcyn command on a Halcyn receiver, the lock register's on the others. A device
    // index outside 1 to slot_count is refused with Vxl10InvalidParamValue, nothing sent.
    bool unpair(std::uint8_t device_index);
    bool halcyn_unpair(std::uint8_t device_index);
    // `status` may be null; it gets 0 when the read fails.
    bool halcyn_read_discovery_status(std::int32_t* status);
    // Action 1 starts a discovery of `timeout` seconds, 2 cancels one.
    bool halcyn_perform_discovery(std::uint8_t action, std::uint8_t timeout);
    // `device_address` as the discovery events give it ("aa:55:44:33:22:11"); anything else
    // is refused with Vxl10InvalidParamValue, nothing sent. `auth_flags` are bits of
    // HalcynPairing::AuthenticationMethod; `entropy_length` that of the chosen method.
    bool halcyn_pair(std::string device_address, std::uint8_t auth_flags,
                     std::uint8_t entropy_length);
    bool halcyn_cancel_pairing();

    // ---- Firmware update, session, feature control, identification -----------------------
    // Device index 1 to slot_count, or 0xFF for the receiver itself; anything else is refused
    // with Vxl10InvalidParamValue, nothing sent.
    bool enter_dfu(std::uint8_t device_index, std::uint8_t a, std::uint8_t b, std::uint8_t c);
    future<IIReceiver::DfuControlInfo> read_dfu_control();
    // Complete once written: the receiver does not answer this one.
    future<void> set_dfu_control(std::uint8_t value, std::vector<Byte> data);
    // The secret values are never logged in the clear.
    bool start_session(std::vector<Byte> value, std::uint8_t* reply);
    bool set_passwd0(std::vector<Byte> value, std::uint8_t* reply);
    bool mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c);
    bool mdf_disable_features(std::uint8_t features);
    bool mdf_enable_features(std::uint8_t features);
    future<std::vector<Byte>> read_unique_identifier_async();
    // `identifier` may be null; otherwise it is made exactly as long as the identifier.
    bool read_unique_identifier(std::vector<Byte>* identifier);
    future<IIReceiver::FirmwareInfo> read_receiver_firmware_info(std::uint8_t entity);
    // Device number 1 to 6 (slot + 1); 0 on failure, with the reason in the last error.
    std::uint32_t read_extended_pairing_value(std::int32_t device_number);

    // ---- Per-slot reads for the slot devices ---------------------------------------------
    // A slot outside 0 to slot_count - 1 fails the future with Vxl10InvalidParamValue,
    // nothing sent.
    future<PairingInfo> get_pairing_info(std::int32_t slot);
    future<HalcynPairing::Info> get_halcyn_pairing_info(std::int32_t slot);
    future<std::string> get_devname(std::int32_t slot);

private:
    std::shared_ptr<Device> self();

    Host& m_host;
    future<void> m_enumerated;
};

} // namespace devio
