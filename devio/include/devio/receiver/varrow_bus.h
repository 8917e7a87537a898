#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/core/device.h"
#include "devio/core/receiver_interface.h"
#include "devio/receiver/receiver_notification.h"
#include "devio/receiver/receiver_operations.h"
#include "devio/receiver/varrow_device.h"
#include "devio/runtime/future.h"
#include "ombi/platform/clock.h"

namespace devio {

// A USB receiver of either family: the Device over its own channel (its register commands go
// through its request engine), a hardware bus whose devices are its occupied slots, and the
// receiver operations. Reports of the channel are handled as jobs of the device manager's
// queue, one at a time, in the order they were read; so are the bus's continuations, which
// run only while the bus lives.
class VarrowBus : public Device,
                  public IHardwareBus,
                  public IReceiver,
                  public Subscriber<IIReceiver::RegisterZeroOverwritten>,
                  public ReceiverOperations::Host {
public:
    // Register 0, byte 1: the bits this bus owns.
    static constexpr Byte bit_wireless_notifications = 0x01;
    static constexpr Byte bit_software_present = 0x08;

    // `slot_count` and `kind` come from the manager's receiver models (by product id).
    static std::shared_ptr<VarrowBus>
    create(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
           std::shared_ptr<Configuration> configuration, int slot_count, ReceiverKind kind,
           ombi::platform::clock& time = ombi::platform::real_clock());
    ~VarrowBus() override;

    // IIHardwareBus.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return internal_devices(); }

    // IIReceiver. All but the activity read and the enumeration go to the receiver operations.
    std::vector<std::shared_ptr<IDevice>> devices_on_receiver() override;
    // Reads the activity counters into the slot devices; false when the read failed.
    bool get_activity() override;
    std::uint32_t read_extended_pairing_value(std::int32_t device_number) override;
    ReceiverKind receiver_kind() override { return m_kind; }
    bool is_lock_open() override { return m_lock_open.load(); }
    bool open_lock() override;
    bool open_lock_KV2() override;
    bool close_lock() override;
    bool unpair(std::uint8_t device_index) override;
    bool halcyn_read_discovery_status(std::int32_t* status) override;
    bool halcyn_perform_discovery(std::uint8_t action, std::uint8_t timeout) override;
    bool halcyn_pair(std::string device_address, std::uint8_t auth_flags,
                     std::uint8_t entropy_length) override;
    bool halcyn_cancel_pairing() override;
    bool halcyn_unpair(std::uint8_t device_index) override;
    bool enter_dfu(std::uint8_t device_index, std::uint8_t a, std::uint8_t b,
                   std::uint8_t c) override;
    // Asks the receiver to repeat a connection notification per paired device and checks
    // that every connected device answered (three attempts). One that is asked for while
    // another runs starts when that one has ended.
    future<void> enumerate_devices() override;
    shared_future<void> enumerated_future() override;
    void set_enumerated_future(future<void> enumerated) override;
    future<DfuControlInfo> read_dfu_control() override;
    future<void> set_dfu_control(std::uint8_t value, std::vector<Byte> data) override;
    bool start_session(std::vector<Byte> value, std::uint8_t* reply) override;
    bool set_passwd0(std::vector<Byte> value, std::uint8_t* reply) override;
    bool mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c) override;
    bool mdf_disable_features(std::uint8_t features) override;
    bool mdf_enable_features(std::uint8_t features) override;
    future<std::vector<Byte>> read_unique_identifier_async() override;
    bool read_unique_identifier(std::vector<Byte>* identifier) override;
    future<FirmwareInfo> read_receiver_firmware_info(std::uint8_t entity) override;

    // ReceiverOperations::Host (receiver_kind above).
    std::weak_ptr<Device> receiver_device() override { return weak_from_this(); }
    int slot_count() override { return m_slot_count; }
    bool lock_open() override { return m_lock_open.load(); }
    devio::executor bus_executor() override { return m_bus_executor; }
    std::weak_ptr<IDeviceManager> device_manager() override { return m_manager; }

    // The occupied slots in slot order (an empty result clears the thread's last error).
    std::vector<std::shared_ptr<IHardwareDevice>> internal_devices();
    std::vector<std::shared_ptr<IHardwareDevice>> paired_devices();
    // 0 <= slot < slot_count().
    std::shared_ptr<VarrowDevice> slot_device(int slot);
    void set_slot_device(int slot, std::shared_ptr<VarrowDevice> device);

    // Register 0.
    future<void> enable_receiver_notifications();
    // Reached through a slot device once the device on it is configured; set once per bus,
    // tried again on the next occasion when the command failed.
    future<void> set_software_present_async();
    // Replaces the device's shutdown: clears the software-present bit this bus set.
    future<void> shutdown_async() override;
    bool notifications_enabled() const { return m_notifications_enabled; }
    bool software_present() const { return m_software_present; }

    // Per-slot reads for the slot devices.
    future<std::string> get_devname(int slot);
    future<PairingInfo> get_pairing_info(int slot);
    future<devio::HalcynPairing::Info> get_halcyn_pairing_info(int slot);

    // The first Write subscriber of a slot device has the bus hand on its channel's writes.
    void subscribe_slot_writes();

    // The channel's and the manager's events.
    void onRead(std::vector<Byte> report, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onActiveChanged(bool active) override;
    // Someone (this bus too) wrote register 0: the bits this bus set are put back.
    void onRegisterZeroOverwritten() override;

    // Live receiver buses in the process, for the log and for tests.
    static int instances();

protected:
    VarrowBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
              std::shared_ptr<Configuration> configuration, int slot_count, ReceiverKind kind,
              ombi::platform::clock& time);

    // The first PlugUnplug subscriber (the manager) has the receiver notify.
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* subscriber) override;
    void on_unsubscribe(Subscriber<IIHardwareBus::PlugUnplug>* subscriber) override;
    // The hooks of the other producers stay visible beside the ones overridden here.
    using Device::on_subscribe;
    using Device::on_unsubscribe;
    using Producer<IIReceiver::HalcynDiscovery>::on_subscribe;
    using Producer<IIReceiver::HalcynPairing>::on_subscribe;
    using Producer<IIReceiver::DfuControlTimeout>::on_subscribe;
    using Producer<IIReceiver::LockingChange>::on_subscribe;
    using Producer<IIReceiver::RegisterZeroOverwritten>::on_subscribe;
    using Producer<IIReceiver::HalcynDiscovery>::on_unsubscribe;
    using Producer<IIReceiver::HalcynPairing>::on_unsubscribe;
    using Producer<IIReceiver::DfuControlTimeout>::on_unsubscribe;
    using Producer<IIReceiver::LockingChange>::on_unsubscribe;
    using Producer<IIReceiver::RegisterZeroOverwritten>::on_unsubscribe;

private:
    std::shared_ptr<VarrowBus> self();
    void subscribe_register_zero();
    // Raises one receiver event (the bus as its receiver), unless the bus is going.
    template <class Event, class Call>
    void produce_event(const char* label, Call call);

    // One report, as a job of the manager's queue.
    void handle_report(const vexil10::ReceiverReport& decoded, const std::vector<Byte>& report,
                       unsigned error, unsigned length);
    // On the read thread: hands a connected slot's own traffic to its slot device when no
    // report before it waits in the queue; false when the queue is to handle it.
    bool forward_slot_traffic(const vexil10::ReceiverReport& decoded,
                              const std::vector<Byte>& report, unsigned error, unsigned length);
    void handle_discovery_part(const vexil10::ReceiverReport& part);
    void handle_pairing_status(const vexil10::ReceiverReport& status);
    void handle_slot_report(const std::vector<Byte>& report, unsigned error, unsigned length);

    // Enumeration.
    future<void> run_enumeration();
    future<bool> enumerate_devices_attempt();
    void start_enumeration(std::vector<std::shared_ptr<promise<void>>> waiters);
    void enumeration_finished();
    void reenumerate_after_activation();
    void restore_slots(const std::vector<std::shared_ptr<VarrowDevice>>& saved);

public:
    // Slot changes, driven by notifications and pairing results. 0 <= slot < slot_count().
    void perform_arrival(const std::shared_ptr<VarrowBus>& self, int slot, int pid, int device_type,
                         int protocol_type, bool connected, bool fake_device_arrival);
    void perform_connect(int slot);
    void perform_disconnect(int slot);
    void perform_removal(const std::shared_ptr<VarrowBus>& self, int slot);

private:
    void produce_plug(const std::shared_ptr<IHardwareDevice>& device);
    void produce_unplug(const std::shared_ptr<IHardwareDevice>& device);

    const int m_slot_count;
    const ReceiverKind m_kind;
    std::mutex m_slots_mutex;
    std::vector<std::shared_ptr<VarrowDevice>> m_slots;

    std::atomic<bool> m_notifications_enabled{false};
    std::atomic<bool> m_software_present{false};
    std::atomic<bool> m_lock_open{false};

    // Reports read and queued for handle_report, not yet handled.
    std::atomic<int> m_reports_queued{0};

    // Touched only by jobs of the manager's queue.
    bool m_fake_device_arrival = false;
    std::int32_t m_reported_count = 0;
    vexil10::DiscoveryAssembler m_discoveries;

    std::mutex m_arrival_mutex;
    std::map<std::int32_t, std::int32_t> m_arrival_counts;

    // Enumerations run one at a time; callers that ask meanwhile share the next one.
    std::mutex m_enumeration_mutex;
    bool m_enumerating = false;
    std::vector<std::shared_ptr<promise<void>>> m_next_enumeration;

    std::mutex m_slot_writes_mutex;
    bool m_slot_writes_subscribed = false;

    std::mutex m_register_zero_mutex;
    bool m_register_zero_subscribed = false;

    devio::executor m_bus_executor;
    devio::executor m_inline_executor;

    ReceiverOperations m_operations{*this};
};

} // namespace devio
