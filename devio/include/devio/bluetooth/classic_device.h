#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devio/bluetooth/bluetooth_device.h"

namespace devio {

class BluetoothClassicBus;

// The record of one remote Bluetooth device (classic or Low Energy) that the Bluetooth bus
// keeps per address for its whole life. Every question goes to the bus, which asks the
// platform layer's radios; the record keeps only the last known connection state and the
// radio of the connection, and turns the bus's notices into its three event streams.
class BluetoothClassicDevice : public IBluetoothDevice,
                               public std::enable_shared_from_this<BluetoothClassicDevice> {
public:
    // Only the bus makes records, one per address.
    BluetoothClassicDevice(const std::shared_ptr<BluetoothClassicBus>& bus,
                           std::string address_text, std::uint64_t address, int bus_type);
    ~BluetoothClassicDevice() override;

    // Connected through any radio. When no radio answers: the state already known stays,
    // and a record that knows none reports not connected (the thread's last error says why:
    // NoBluetoothRadio when there is no radio).
    bool connected() override;
    // Bus type 5 with an empty path answers from what the record knows, searching nothing.
    std::string connected_radio(std::string path, int bus_type) override;
    bool verify_pairing(std::string& radio) override;
    bool radio_present(std::string radio) override;
    int bus_type() override { return m_bus_type; }
    std::string name() override;
    bool verify_connection_following_timeout() override;
    std::shared_ptr<IBluetoothBus> bus() override;
    std::string address_text() override { return m_address_text; }
    std::uint64_t address() const { return m_address; }

    // The bus's notices, from the platform layer's device changes and radio removals.
    void bt_connected(const std::string& radio);
    void bt_disconnected(const std::string& radio);
    void bt_unpaired(const std::string& radio);
    void resolve_unknown_connected_radio(const std::string& radio);

    std::string find_radio_for_path(const std::string& path);

protected:
    // A connection subscriber may be the first user of the bus: start it.
    void on_subscribe(Subscriber<BtConnect>* s) override;
    using Producer<BtFastConnect>::on_subscribe;
    using Producer<BtUnpair>::on_subscribe;

private:
    const std::string m_address_text;
    const std::weak_ptr<BluetoothClassicBus> m_bus;
    std::mutex m_state_mutex;
    bool m_connected = false;
    bool m_connected_known = false;
    std::string m_connected_radio;
    const std::uint64_t m_address;
    const int m_bus_type;
};

// "%02X%02X:%02X:%02X%02X%02X" over the six address bytes, most significant first.
std::string bluetoothAddressText(std::uint64_t address);

} // namespace devio
