#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/event/producer.h"
#include "devio/runtime/safe_executor.h"

namespace devio {

class CombinerBus;

// One physical device made of several HID collections (its pieces, keyed by collection bit).
// It opens, closes and writes through its pieces and produces their events as its own.
//
// The bus adds and removes pieces on the device manager's queue while the device above calls
// open, write and the rest from its own threads, so the pieces map is guarded and every walk
// over it works on a copy taken under the guard.
class CombinerDevice : public IHardwareDevice,
                       public Subscriber<IIHardwareDevice::Read>,
                       public Subscriber<IIHardwareDevice::Write>,
                       public Subscriber<IIHardwareDevice::FastDisconnect>,
                       public std::enable_shared_from_this<CombinerDevice> {
public:
    using Pieces = std::map<int, std::shared_ptr<IHardwareDevice>>;

    CombinerDevice(std::shared_ptr<CombinerBus> bus, std::shared_ptr<IHardwareDevice> first);
    ~CombinerDevice() override;

    // Always true; a piece whose bit is taken already is dropped (the first one stays).
    bool add_piece(std::shared_ptr<IHardwareDevice> piece);
    // Closes and forgets the piece with the same path; true when no piece is left.
    bool remove_piece(std::shared_ptr<IHardwareDevice> piece);
    // Every bit of the mask has its piece.
    bool whole();
    Pieces pieces() const;

    bool connected() override { return true; }
    bool open() override;
    void close() override;
    // Goes to the first piece (by bit) whose reports are long enough.
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_key; }
    void paths(std::vector<std::string>& out) override;
    int product_id() override { return m_product_id; }
    std::string product_name() override { return m_product_name; }
    future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return BusTypeUsbHid; }
    int device_index() override { return 0; }
    bool verify_connection_following_timeout() override;
    std::string combine_key() override { return m_key; }
    ProtocolType feature_protocol() override;

    // Events of the pieces, handled at once on the thread that delivers them.
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) override;
    void onFastDisconnect() override;

protected:
    // A combined device produces no Connect events, so those hooks stay the defaults.
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_unsubscribe;
    // The combined device listens to its pieces only while someone listens to it.
    void on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Write>* s) override;
    void on_unsubscribe(Subscriber<IIHardwareDevice::FastDisconnect>* s) override;
    void on_unsubscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    void on_unsubscribe(Subscriber<IIHardwareDevice::Write>* s) override;

private:
    safe_executor event_executor();

    std::weak_ptr<CombinerBus> m_bus;
    const std::string m_key;
    const int m_product_id;
    const std::string m_product_name;
    const int m_mask;

    // Serialises every change of the subscriptions to the pieces (the hooks and add_piece),
    // so that a subscriber arriving while the last one leaves is never left unsubscribed
    // below. Taken before m_mutex, and held while pieces are subscribed to.
    std::mutex m_subscription_mutex;
    // Guards the pieces and the three flags; never held while a piece is called.
    mutable std::mutex m_mutex;
    Pieces m_pieces;
    bool m_reading = false;
    bool m_fast_disconnect = false;
    bool m_logging_writes = false;
};

} // namespace devio
