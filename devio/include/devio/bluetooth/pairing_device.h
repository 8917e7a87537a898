#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "devio/bluetooth/bluetooth_device.h"
#include "devio/bus/hardware_device.h"

// The hardware device the device manager sees for one wireless or corded device: its data
// channel (HID node or GATT device), an optional monitor channel whose input counts as the
// data channel's, and, for a Bluetooth device, its pairing record, which gates writes and
// turns radio connections into connect and disconnect events.

namespace devio {

// What a pairing device needs from the bus that made it. Held weakly: a device may outlive
// its bus for a while on another thread.
class IPairingDeviceOwner {
public:
    virtual ~IPairingDeviceOwner() = default;
    virtual void process_unpair(std::shared_ptr<class PairingDevice> device) = 0;
    virtual void plug_if_visible(std::shared_ptr<class PairingDevice> device) = 0;
    virtual void report_unreported_error(const std::string& text) = 0;
    virtual std::weak_ptr<IHardwareBus> hardware_bus() = 0;
    // The device manager's queue: record connect and unpair handling runs there.
    virtual devio::executor owner_executor() = 0;
};

class PairingDevice : public IHardwareDevice,
                      public Subscriber<IIHardwareDevice::Read>,
                      public Subscriber<IIHardwareDevice::Write>,
                      public Subscriber<IIHardwareDevice::FastDisconnect>,
                      public Subscriber<IIBluetoothDevice::BtConnect>,
                      public Subscriber<IIBluetoothDevice::BtFastConnect>,
                      public Subscriber<IIBluetoothDevice::BtUnpair>,
                      public std::enable_shared_from_this<PairingDevice> {
public:
    static std::shared_ptr<PairingDevice>
    make_pairing_device(std::weak_ptr<IPairingDeviceOwner> bus,
                        std::shared_ptr<IHardwareDevice> hwdev, std::string path, unsigned pid,
                        std::string name, std::shared_ptr<IBluetoothDevice> btdev,
                        std::string radio, int bus_type);

    PairingDevice(std::weak_ptr<IPairingDeviceOwner> bus, std::shared_ptr<IHardwareDevice> hwdev,
                  std::string path, unsigned pid, std::string name,
                  std::shared_ptr<IBluetoothDevice> btdev, std::string radio, int bus_type);
    ~PairingDevice() override;

    void init();
    void add_monitor(std::shared_ptr<IHardwareDevice> channel);
    std::shared_ptr<IHardwareDevice> take_monitor(std::shared_ptr<IHardwareDevice> channel);
    void data_connect(std::shared_ptr<IHardwareDevice> channel);
    void data_disconnect();
    void update_pairing(std::string radio);
    bool visible();
    bool pairing_lost();
    std::string radio() const;
    std::shared_ptr<IBluetoothDevice> pairing_record() const { return m_btdev; }
    std::shared_ptr<IHardwareDevice> data_connection() const { return std::atomic_load(&m_hwdev); }
    std::shared_ptr<IHardwareDevice> monitor() const { return std::atomic_load(&m_monitor); }

    // IIHardwareDevice
    bool connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool replyExpected) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return m_path; }
    void paths(std::vector<std::string>& out) override;
    int product_id() override { return static_cast<int>(m_pid); }
    std::string product_name() override;
    future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return m_bus_type; }
    // 0 unless a Low Energy device; then 2 when used through its GATT channel, else 1.
    int device_index() override;
    bool verify_connection_following_timeout() override;
    ProtocolType feature_protocol() override;

private:
    // Read, Write, FastDisconnect
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) override;
    void onFastDisconnect() override;
    // BtConnect, BtFastConnect, BtUnpair
    void onBtConnect(std::string radio) override;
    void onBtPairingUpdate(std::string radio) override;
    void onBtDisconnect() override;
    void onBtFastConnect(std::string radio) override;
    void onBtFastDisconnect() override;
    void onBtUnpair(std::string radio) override;

    void on_subscribe(Subscriber<IIHardwareDevice::Connect>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Read>* s) override;
    void on_subscribe(Subscriber<IIHardwareDevice::Write>* s) override;

    devio::executor inline_executor();
    devio::executor bus_executor();
    void subscribe_read(const std::shared_ptr<IHardwareDevice>& channel);
    void set_radio(const std::string& radio);
    future<void> not_connected();

    std::weak_ptr<IPairingDeviceOwner> m_bus;
    // Swapped on the manager's queue while the device object's threads read them: every
    // access goes through atomic_load/atomic_store.
    std::shared_ptr<IHardwareDevice> m_hwdev;
    std::shared_ptr<IHardwareDevice> m_monitor;
    bool m_blevex = false;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_bt_connected{false};
    std::atomic<bool> m_reading{false};
    std::atomic<bool> m_fast_disconnect{false};
    std::atomic<bool> m_logging_writes{false};
    const std::string m_path;
    std::string m_name;
    bool m_name_resolved = false;
    const unsigned m_pid;
    int m_bus_type;
    const std::shared_ptr<IBluetoothDevice> m_btdev;
    std::string m_radio;
    std::atomic<bool> m_realtime_bt_connected{false};
    // Guards only the two strings, which the queue and the device object's threads both
    // touch; never held while calling out.
    mutable std::mutex m_text_mutex;
    // The subscriber bases keep their producer sets unguarded, and channels are subscribed
    // both from the queue (data_connect) and from the device object's threads (on_subscribe,
    // the post-timeout check).
    std::mutex m_subscription_mutex;
};

} // namespace devio
