#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/bus/job_queue_access.h"
#include "devio/core/data_folder.h"
#include "devio/event/producer.h"

namespace devio {

class IHardwareDevice;
class IHardwareBus;

// A Bluetooth radio bus; its interface lives with the Bluetooth buses
// (devio/bluetooth/bluetooth_device.h).
class IBluetoothBus;

// What every bus offers: the hardware devices present now, plus hooks that only some buses
// fill in. The defaults are what a bus with nothing special to say answers.
class IIHardwareBus {
public:
    // Announcements of a bus to the bus or device manager above it.
    class PlugUnplug {
    public:
        virtual void onPlug(std::shared_ptr<IHardwareDevice> device) = 0;
        virtual void onUnplug(std::shared_ptr<IHardwareDevice> device) = 0;
        // standBy false: the system has resumed.
        virtual void onPowerChange(bool standBy) = 0;
        virtual ~PlugUnplug() = default;
    };

    virtual ~IIHardwareBus() = default;
    virtual std::vector<std::shared_ptr<IHardwareDevice>> devices() = 0;
    virtual std::uintptr_t reserved_value() { return 0; }
    virtual std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_busses() { return {}; }
    // The folder for the bus's own files, held open (ignored by default).
    virtual void persistent_data_directory(DataFolder dir) {}
    // Whether the device manager stacks a combiner filter on this bus.
    virtual bool wants_combiner() { return false; }
    // Further buses the device manager adds beside this one.
    virtual std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() { return {}; }
    virtual void refresh() {}
    // Ends the bus's own threads now, for an owner that is letting the bus go: a reference
    // still held elsewhere must not keep them running. Nothing is announced afterwards.
    virtual void close() {}
};

class IHardwareBus : public IIHardwareBus,
                     public virtual IJobQueueAccess,
                     public Producer<IIHardwareBus::PlugUnplug> {
public:
    ~IHardwareBus() override = default;
};

// A bus that also hears the system's device-change messages, passed on by the bus below.
class IHardwareSecondaryBus : public IHardwareBus {
public:
    virtual void process_wm_devicechange(unsigned event, const void* header) {}
};

} // namespace devio
