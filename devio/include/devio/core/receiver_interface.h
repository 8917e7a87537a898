#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/pairing_info.h"
#include "devio/core/protocol_type.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

// What the rest of the system drives a USB receiver through: locking, Halcyn discovery and
// pairing, unpairing, firmware-update and information registers, and the events the
// receiver's notifications turn into. The receiver bus is the one implementation; which
// operations a given receiver model accepts is the receiver's business (a register it does
// not know comes back as a Vexil 1.0 error).

namespace devio {

class IDevice;

// How a receiver classifies itself by its product id. Scoped: the configuration items
// already have a Varrow.
enum class ReceiverKind : std::int32_t {
    Halcyn = 0,
    Varrow = 1,
    // Takes new devices through the pairing lock, as a Varrow receiver does.
    VarrowReady = 2,
};
// The names the device core has used so far.
constexpr ReceiverKind ReceiverKindHalcyn = ReceiverKind::Halcyn;
constexpr ReceiverKind ReceiverKindVarrow = ReceiverKind::Varrow;
constexpr ReceiverKind ReceiverKindVarrowReady = ReceiverKind::VarrowReady;

// The receiver's device type code of a paired device (low four bits of its byte); passed on
// as the receiver sent it.
enum DeviceType : std::int32_t {
    DeviceTypeUnknown = 0,
};

namespace HalcynPairing {

// Flag bits of the authentication a Halcyn device offers (discovery) or is asked for
// (pairing). Any byte value can travel in it.
enum AuthenticationMethod : std::uint8_t {
    AuthenticationNone = 0x00,
    AuthenticationPassKey = 0x01,
    AuthenticationTwoButtons = 0x02,
    AuthenticationPreparing = 0x80,
};

} // namespace HalcynPairing

class IIReceiver {
public:
    // Every enumerated value of an event is the raw byte of the receiver's notification.
    class HalcynDiscovery {
    public:
        enum State : std::int32_t {};
        enum ErrorType : std::int32_t {};
        virtual void onDiscoveryDeviceAdvertise(std::shared_ptr<IDevice> receiver,
                                                ProtocolType protocol_type, DeviceType device_type,
                                                int pid, std::string device_address, int extra1,
                                                int extra2,
                                                HalcynPairing::AuthenticationMethod auth_method,
                                                std::string name) = 0;
        virtual void onDiscoveryStatusChange(std::shared_ptr<IDevice> receiver, State state,
                                             ErrorType error) = 0;
        virtual void onDiscoveryDeviceRecovery(std::shared_ptr<IDevice> receiver,
                                               ProtocolType protocol_type, int pid,
                                               std::string device_address, int extra1,
                                               unsigned unit_id, std::string name) = 0;
        virtual ~HalcynDiscovery() = default;
    };
    class HalcynPairing {
    public:
        enum State : std::int32_t {};
        enum ErrorType : std::int32_t {};
        enum PassKeyCode : std::int32_t {};
        virtual void onPairingStatusChange(std::shared_ptr<IDevice> receiver,
                                           std::string device_address, int device_index,
                                           State state, ErrorType error) = 0;
        virtual void onPassKeyDisplay(std::shared_ptr<IDevice> receiver, std::string device_address,
                                      std::vector<Byte> passkey) = 0;
        virtual void onPassKeyEntry(std::shared_ptr<IDevice> receiver, std::string device_address,
                                    PassKeyCode code) = 0;
        virtual ~HalcynPairing() = default;
    };
    class LockingChange {
    public:
        enum State : std::int32_t {};
        enum ErrorType : std::int32_t {};
        virtual void onLockingChange(std::shared_ptr<IDevice> receiver, State state,
                                     ErrorType error) = 0;
        virtual ~LockingChange() = default;
    };
    class DfuControlTimeout {
    public:
        virtual void onDfuControlTimeout(std::shared_ptr<IDevice> receiver) = 0;
        virtual ~DfuControlTimeout() = default;
    };
    // Someone wrote the receiver's register 0 (the bus's own writes included).
    class RegisterZeroOverwritten {
    public:
        virtual void onRegisterZeroOverwritten() = 0;
        virtual ~RegisterZeroOverwritten() = default;
    };

    // The firmware-update control register, as the receiver answered it.
    struct DfuControlInfo {
        bool enabled = false;
        std::int32_t param1 = 0;
        std::int32_t param2 = 0;
    };
    // One firmware entity of the receiver, as it answered it.
    struct FirmwareInfo {
        std::int32_t entity = 0;
        std::int32_t value1 = 0;
        std::int32_t value2 = 0;
        std::int32_t value3 = 0;
        std::vector<Byte> extra; // five bytes
    };

    // Synchronous operations block until the receiver answered or the request engine gave
    // up; false leaves the reason in the calling thread's last error. Never call them from a
    // job of the device manager's queue: the answer is processed there.
    virtual ~IIReceiver() = default;
    virtual std::vector<std::shared_ptr<IDevice>> devices_on_receiver() = 0;
    [[nodiscard]] virtual bool get_activity() = 0;
    // 0 on failure, and for a device number outside 1 to 6 (Vxl10InvalidParamValue).
    virtual std::uint32_t read_extended_pairing_value(std::int32_t device_number) = 0;
    virtual ReceiverKind receiver_kind() = 0;
    // As the last locking notification reported it; false before the first.
    virtual bool is_lock_open() = 0;
    [[nodiscard]] virtual bool open_lock() = 0;
    [[nodiscard]] virtual bool open_lock_KV2() = 0;
    [[nodiscard]] virtual bool close_lock() = 0;
    [[nodiscard]] virtual bool unpair(std::uint8_t device_index) = 0;
    // `status` may be null; it gets 0 when the read fails.
    [[nodiscard]] virtual bool halcyn_read_discovery_status(std::int32_t* status) = 0;
    [[nodiscard]] virtual bool halcyn_perform_discovery(std::uint8_t action,
                                                        std::uint8_t timeout) = 0;
    [[nodiscard]] virtual bool halcyn_pair(std::string device_address, std::uint8_t auth_flags,
                                           std::uint8_t entropy_length) = 0;
    [[nodiscard]] virtual bool halcyn_cancel_pairing() = 0;
    [[nodiscard]] virtual bool halcyn_unpair(std::uint8_t device_index) = 0;
    [[nodiscard]] virtual bool enter_dfu(std::uint8_t device_index, std::uint8_t a, std::uint8_t b,
                                         std::uint8_t c) = 0;
    virtual future<void> enumerate_devices() = 0;
    virtual shared_future<void> enumerated_future() = 0;
    virtual void set_enumerated_future(future<void> enumerated) = 0;
    virtual future<DfuControlInfo> read_dfu_control() = 0;
    virtual future<void> set_dfu_control(std::uint8_t value, std::vector<Byte> data) = 0;
    [[nodiscard]] virtual bool start_session(std::vector<Byte> value, std::uint8_t* reply) = 0;
    [[nodiscard]] virtual bool set_passwd0(std::vector<Byte> value, std::uint8_t* reply) = 0;
    [[nodiscard]] virtual bool mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c) = 0;
    [[nodiscard]] virtual bool mdf_disable_features(std::uint8_t features) = 0;
    [[nodiscard]] virtual bool mdf_enable_features(std::uint8_t features) = 0;
    virtual future<std::vector<Byte>> read_unique_identifier_async() = 0;
    // `identifier` may be null; otherwise it is made exactly as long as the identifier.
    virtual bool read_unique_identifier(std::vector<Byte>* identifier) = 0;
    virtual future<FirmwareInfo> read_receiver_firmware_info(std::uint8_t entity) = 0;
};

// A receiver with the producers of its events; subscribers of receiver events subscribe
// through these.
class IReceiver : public IIReceiver,
                  public Producer<IIReceiver::HalcynDiscovery>,
                  public Producer<IIReceiver::HalcynPairing>,
                  public Producer<IIReceiver::DfuControlTimeout>,
                  public Producer<IIReceiver::LockingChange>,
                  public Producer<IIReceiver::RegisterZeroOverwritten> {
public:
    ~IReceiver() override = default;

    // The producers by kind (the bases are ambiguous by name).
    template <class Event>
    static std::shared_ptr<Producer<Event>> producer(const std::shared_ptr<IReceiver>& r) {
        return r;
    }
    template <class Event>
    Producer<Event>& producer() {
        return *this;
    }
};

} // namespace devio
