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
#include "devio/receiver/varrow_device.h"
#include "devio/runtime/future.h"
#include "ombi/platform/clock.h"

namespace devio {

// A USB receiver of either family: the Device over its own channel (its register commands go
// through its request engine), a hardware bus whose devices are its occupied slots, and the
// receiver operations. Reports of the channel are handled as jobs of the device manager's
// queue, one at a time, in the order they were read; so are the bus's continuations, which
// run only while the bus lives.
class VarrowBus : public Device, public IHardwareBus, public IReceiver {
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

    // IReceiver.
    ReceiverKind receiver_kind() override { return m_kind; }
    bool is_lock_open() { return m_lock_open.load(); }
    // Reads the activity counters into the slot devices; false when the read failed.
    bool get_activity();
    // Asks the receiver to repeat a connection notification per paired device and checks
    // that every connected device answered (three attempts). One that is asked for while
    // another runs starts when that one has ended.
    future<void> enumerate_devices();

    // The occupied slots in slot order (an empty result clears the thread's last error).
    std::vector<std::shared_ptr<IHardwareDevice>> internal_devices();
    std::vector<std::shared_ptr<IHardwareDevice>> paired_devices();
    int slot_count() const { return m_slot_count; }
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
    future<HalcynPairing::Info> get_halcyn_pairing_info(int slot);

    // The first Write subscriber of a slot device has the bus hand on its channel's writes.
    void subscribe_slot_writes();

    // The channel's and the manager's events.
    void onRead(std::vector<Byte> report, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onActiveChanged(bool active) override;

    // Live receiver buses in the process, for the log and for tests.
    static int instances();

protected:
    VarrowBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
              std::shared_ptr<Configuration> configuration, int slot_count, ReceiverKind kind,
              ombi::platform::clock& time);

    // The first PlugUnplug subscriber (the manager) has the receiver notify.
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* subscriber) override;
    void on_unsubscribe(Subscriber<IIHardwareBus::PlugUnplug>* subscriber) override;

private:
    std::shared_ptr<VarrowBus> self();

    // One report, as a job of the manager's queue.
    void handle_report(const std::vector<Byte>& report, unsigned error, unsigned length);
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

    devio::executor m_bus_executor;
    devio::executor m_inline_executor;
};

} // namespace devio
