#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/job_queue_access.h"
#include "devio/event/producer.h"

// The radio side of a Bluetooth device, and the bus that keeps one such record per address.
// A record carries no reports: they travel over the device's data connection (a HID or GATT
// channel). The pairing bus joins the two.
//
// Radios are named by an opaque path of the platform layer; "unknown" stands for a radio not
// resolved yet, and an empty radio for a device paired to no radio.

namespace devio {

class IBluetoothBus;
class IBluetoothDevice;

// The radio of a connection that is known to exist but not yet known to go through which
// radio.
constexpr const char* BluetoothRadioUnknown = "unknown";

class IIBluetoothDevice {
public:
    class BtConnect {
    public:
        virtual void onBtConnect(std::string /*radio*/) {}
        // A connection taken as on an "unknown" radio turned out to be on this one.
        virtual void onBtPairingUpdate(std::string /*radio*/) {}
        virtual void onBtDisconnect() {}
        virtual ~BtConnect() = default;
    };
    // The same connection changes, for those who must hear them before anything is queued
    // (a writer that has to stop at once).
    class BtFastConnect {
    public:
        virtual void onBtFastConnect(std::string /*radio*/) {}
        virtual void onBtFastDisconnect() {}
        virtual ~BtFastConnect() = default;
    };
    class BtUnpair {
    public:
        virtual void onBtUnpair(std::string /*radio*/) {}
        virtual ~BtUnpair() = default;
    };

    virtual ~IIBluetoothDevice() = default;
    // Whether the device is connected now, through any radio. False with the thread's last
    // error set when no radio could be asked.
    virtual bool connected() = 0;
    // The radio of the connection; `path` is the data connection's path, for resolving an
    // "unknown" radio. Empty when not connected.
    virtual std::string connected_radio(std::string path, int bus_type) = 0;
    // Whether the device is still paired on `radio`. True when the question could be
    // answered; the radio is emptied when the pairing is gone.
    virtual bool verify_pairing(std::string& radio) = 0;
    virtual bool radio_present(std::string radio) = 0;
    // BusTypeBluetoothClassic or BusTypeBluetoothLe.
    virtual int bus_type() = 0;
    // Valid UTF-8; empty when no radio told one.
    virtual std::string name() = 0;
    virtual bool verify_connection_following_timeout() { return true; }
    virtual std::shared_ptr<IBluetoothBus> bus() = 0;
    // "AABB:CC:DDEEFF", the key under which the pairing bus keeps loose monitors.
    virtual std::string address_text() = 0;
};

class IBluetoothDevice : public IIBluetoothDevice,
                         public virtual IJobQueueAccess,
                         public Producer<IIBluetoothDevice::BtConnect>,
                         public Producer<IIBluetoothDevice::BtFastConnect>,
                         public Producer<IIBluetoothDevice::BtUnpair> {
public:
    ~IBluetoothDevice() override = default;

    // The producers by kind, for code that subscribes (the bases are ambiguous by name).
    static std::shared_ptr<Producer<BtConnect>>
    connect_producer(const std::shared_ptr<IBluetoothDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<BtFastConnect>>
    fast_connect_producer(const std::shared_ptr<IBluetoothDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<BtUnpair>>
    unpair_producer(const std::shared_ptr<IBluetoothDevice>& d) {
        return d;
    }
};

class IIBluetoothBus {
public:
    // Radios coming and going, by path. The internal events are the bus's own (it handles
    // them on its queue); the external ones are for the pairing bus.
    class RadioArrivalRemovalInternal {
    public:
        virtual void onRadioArrival(std::string radio) = 0;
        virtual void onRadioRemoval(std::string radio) = 0;
        virtual ~RadioArrivalRemovalInternal() = default;
    };
    class RadioArrivalRemovalExternal {
    public:
        virtual void onRadioArrival(std::string radio) = 0;
        virtual void onRadioRemoval(std::string radio) = 0;
        virtual ~RadioArrivalRemovalExternal() = default;
    };

    virtual ~IIBluetoothBus() = default;
    // The record of the paired Bluetooth device behind a HID interface path, or null when
    // the path leads to none (not Bluetooth, or not paired).
    virtual std::shared_ptr<IBluetoothDevice> device_paired_on_path(std::string path) = 0;
};

class IBluetoothBus : public IIBluetoothBus,
                      public Producer<IIBluetoothBus::RadioArrivalRemovalInternal>,
                      public Producer<IIBluetoothBus::RadioArrivalRemovalExternal>,
                      public virtual IJobQueueAccess {
public:
    ~IBluetoothBus() override = default;

    static std::shared_ptr<Producer<RadioArrivalRemovalExternal>>
    radio_producer(const std::shared_ptr<IBluetoothBus>& b) {
        return b;
    }
};

} // namespace devio
