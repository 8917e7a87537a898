#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/core/byte.h"
#include "devio/core/pairing_info.h"
#include "devio/core/receiver_slot.h"
#include "devio/runtime/future.h"

namespace devio {

class VarrowBus;

// One paired device behind a receiver, as a raw report channel: the device manager builds an
// ordinary Device on it. Reports the receiver relays for this slot's device index arrive as
// Read events with the index replaced by 0xFF; reports written here leave through the
// receiver with the slot's index. It never keeps the receiver alive: with the receiver gone,
// everything that needs it fails with DeviceRemoved.
//
// Only the receiver bus makes and drops these (a placeholder with pid 0 carries nothing but
// the slot's path, for an unplug).
class VarrowDevice : public IHardwareDevice,
                     public IReceiverSlot,
                     public std::enable_shared_from_this<VarrowDevice> {
public:
    static std::shared_ptr<VarrowDevice> create(const std::shared_ptr<VarrowBus>& receiver,
                                                int slot, int pid, int device_type,
                                                int protocol_type, bool connected);
    ~VarrowDevice() override;
    VarrowDevice(const VarrowDevice&) = delete;
    VarrowDevice& operator=(const VarrowDevice&) = delete;

    // IIHardwareDevice.
    bool connected() override { return m_connected; }
    bool open() override { return true; }
    void close() override {}
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_path; }
    int product_id() override { return m_pid; }
    std::string product_name() override;
    future<std::string> product_name_async() override;
    unsigned activity() override { return m_activity; }
    int bus_type() override { return BusTypeReceiverSlot; }
    int device_index() override { return m_slot + 1; }
    std::uintptr_t context() override;
    bool verify_connection_following_timeout() override;

    // What the receiver bus tells the slot.
    void processConnect();
    void processDisconnect();
    void onRead(std::vector<Byte> report, unsigned error, unsigned length);
    void onWrite(std::vector<Byte> report, ErrorCode code, unsigned value);
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, unsigned value);
    void set_activity(unsigned activity) { m_activity = activity; }

    // IReceiverSlot: what the device core on this slot asks of the receiver.
    future<HalcynPairing::Info> halcyn_pairing_info_async() override;
    future<PairingInfo> pairing_info_async() override;
    future<void> set_software_present_async() override;
    future<void> parent_shutdown_async() override;

    int slot() const { return m_slot; }
    int device_type() const { return m_device_type; }
    int protocol_type() const { return m_protocol_type; }

    // Live slot devices in the process, for the log and for tests.
    static int instances();

protected:
    // The first Write subscriber makes the receiver hand on the Write events of its channel.
    void on_subscribe(Subscriber<IIHardwareDevice::Write>* subscriber) override;
    // The hooks of the other producers stay visible beside the ones overridden here.
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Read>::on_subscribe;

private:
    VarrowDevice(const std::shared_ptr<VarrowBus>& receiver, int slot, int pid, int device_type,
                 int protocol_type, bool connected);

    // The first answer of a per-slot query, kept for every later caller.
    template <class Record>
    struct cache {
        std::mutex mutex;
        bool cached = false;
        Record record;
    };
    template <class Record, class Query>
    future<Record> cached_query(cache<Record>& store, Query query);

    const std::string m_path;
    const std::weak_ptr<VarrowBus> m_receiver;
    const int m_slot;
    const int m_pid;
    const int m_device_type;
    const int m_protocol_type;
    std::atomic<bool> m_connected;
    std::atomic<bool> m_disconnected_since_write{false};
    std::atomic<unsigned> m_activity{0};
    cache<HalcynPairing::Info> m_halcyn_pairing;
    cache<PairingInfo> m_pairing;
};

} // namespace devio
