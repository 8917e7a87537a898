/*
 * Lets one object play both sides of the receiver operations: callers use it as the receiver, and
 * the operations use it as their host. A call on the receiver interface is passed to ops, which
 * can come back through the host overrides for the device, slot count, kind, lock state, executor
 * and manager. Those answers come from values fixed at creation, from a flag the test sets, or
 * from the Device base. Objects are made through create(), because the constructor alone leaves
 * the bus executor unset and the construction unfinished.
 */
#pragma once

// A receiver's own Device that is a receiver: its IReceiver operations go to a
// ReceiverOperations over the device itself, as they go on the receiver bus. What the bus
// would learn from notifications (the lock state) a test sets by hand; its own two
// operations (activity, enumeration) are not the operations' business and do nothing here.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/device_manager_interface.h"
#include "devio/core/receiver_interface.h"
#include "devio/receiver/receiver_operations.h"
#include "devio/runtime/weak_executor.h"
#include "ombi/platform/clock.h"

namespace devio::testing {

class operations_receiver : public Device, public IReceiver, public ReceiverOperations::Host {
public:
    // The manager must not be null, since its executor is fetched here.
    static std::shared_ptr<operations_receiver> create(std::shared_ptr<IDeviceManager> manager,
                                                       std::shared_ptr<IHardwareDevice> hwdev,
                                                       std::shared_ptr<Configuration> configuration,
                                                       ombi::platform::clock& clock,
                                                       ReceiverKind kind, int slot_count = 6) {
        // The constructor is private, so make_shared could not reach it. The manager is copied
        // rather than moved because the next statement still uses it.
        auto d = std::shared_ptr<operations_receiver>(new operations_receiver(
            manager, std::move(hwdev), std::move(configuration), clock, kind, slot_count));
        // This has to wait until a shared_ptr owns the object, as there is no weak pointer to it
        // earlier. A strong pointer here would make the device keep itself alive through its own
        // member. It is set before finish_construction(), so bus_executor() already has its value
        // during that call.
        d->m_bus_executor = weak_executor(manager->executor(), std::weak_ptr<Device>(d));
        d->finish_construction();
        return d;
    }

    // Declared before m_kind, m_slot_count and m_bus_executor, so it is constructed before them:
    // while that happens the host's answers drawn from those members are not yet valid.
    ReceiverOperations ops{*this};
    // Atomic so that a test can change it on one thread while an operation reads it on another. No
    // method of this class writes it, so open_lock() and close_lock() do not set it here.
    std::atomic<bool> lock_state{false};

    // ReceiverOperations::Host
    std::weak_ptr<Device> receiver_device() override { return weak_from_this(); }
    // Gives the count passed to create(), not one read from the hardware: for a receiver with 3
    // slots the test has to pass 3, or this still answers 6.
    int slot_count() override { return m_slot_count; }
    ReceiverKind receiver_kind() override { return m_kind; }
    bool lock_open() override { return lock_state.load(); }
    devio::executor bus_executor() override { return m_bus_executor; }
    std::weak_ptr<IDeviceManager> device_manager() override { return Device::manager(); }

    // IIReceiver
    std::vector<std::shared_ptr<IDevice>> devices_on_receiver() override {
        return ops.devices_on_receiver();
    }
    bool get_activity() override { return false; }
    std::uint32_t read_extended_pairing_value(std::int32_t n) override {
        return ops.read_extended_pairing_value(n);
    }
    // Asks ops, unlike lock_open() above, which is the host's side and reads the flag directly.
    bool is_lock_open() override { return ops.is_lock_open(); }
    bool open_lock() override { return ops.open_lock(); }
    bool open_lock_KV2() override { return ops.open_lock_KV2(); }
    bool close_lock() override { return ops.close_lock(); }
    bool unpair(std::uint8_t index) override { return ops.unpair(index); }
    bool halcyn_read_discovery_status(std::int32_t* status) override {
        return ops.halcyn_read_discovery_status(status);
    }
    bool halcyn_perform_discovery(std::uint8_t action, std::uint8_t timeout) override {
        return ops.halcyn_perform_discovery(action, timeout);
    }
    bool halcyn_pair(std::string address, std::uint8_t auth_flags,
                     std::uint8_t entropy_length) override {
        return ops.halcyn_pair(std::move(address), auth_flags, entropy_length);
    }
    bool halcyn_cancel_pairing() override { return ops.halcyn_cancel_pairing(); }
    bool halcyn_unpair(std::uint8_t index) override { return ops.halcyn_unpair(index); }
    bool enter_dfu(std::uint8_t index, std::uint8_t a, std::uint8_t b, std::uint8_t c) override {
        return ops.enter_dfu(index, a, b, c);
    }
    // The future is ready at once and ops is not involved, so waiting on it says nothing about
    // enumerated_future(), which is set separately through set_enumerated_future().
    future<void> enumerate_devices() override { return make_ready_future(); }
    shared_future<void> enumerated_future() override { return ops.enumerated_future(); }
    // A future can't be copied, so ownership passes on to ops and the caller's future is left
    // empty.
    void set_enumerated_future(future<void> f) override { ops.set_enumerated_future(std::move(f)); }
    future<DfuControlInfo> read_dfu_control() override { return ops.read_dfu_control(); }
    future<void> set_dfu_control(std::uint8_t value, std::vector<Byte> data) override {
        return ops.set_dfu_control(value, std::move(data));
    }
    bool start_session(std::vector<Byte> value, std::uint8_t* reply) override {
        return ops.start_session(std::move(value), reply);
    }
    bool set_passwd0(std::vector<Byte> value, std::uint8_t* reply) override {
        return ops.set_passwd0(std::move(value), reply);
    }
    bool mdf_get_info(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c) override {
        return ops.mdf_get_info(a, b, c);
    }
    bool mdf_disable_features(std::uint8_t f) override { return ops.mdf_disable_features(f); }
    bool mdf_enable_features(std::uint8_t f) override { return ops.mdf_enable_features(f); }
    future<std::vector<Byte>> read_unique_identifier_async() override {
        return ops.read_unique_identifier_async();
    }
    bool read_unique_identifier(std::vector<Byte>* id) override {
        return ops.read_unique_identifier(id);
    }
    future<FirmwareInfo> read_receiver_firmware_info(std::uint8_t entity) override {
        return ops.read_receiver_firmware_info(entity);
    }

private:
    operations_receiver(std::shared_ptr<IDeviceManager> manager,
                        std::shared_ptr<IHardwareDevice> hwdev,
                        std::shared_ptr<Configuration> configuration, ombi::platform::clock& clock,
                        ReceiverKind kind, int slot_count)
        : Device(std::move(manager), std::move(hwdev), std::move(configuration), clock),
          m_kind(kind), m_slot_count(slot_count) {}

    ReceiverKind m_kind;
    int m_slot_count;
    // Default-constructed until create() assigns it.
    devio::executor m_bus_executor;
};

} // namespace devio::testing
