#pragma once

#include <memory>

#include "devio/bus/hardware_device.h"
#include "devio/core/pairing_info.h"
#include "devio/runtime/future.h"

namespace devio {

// What the device core asks of the slot behind a receiver that a device talks through. Only a
// slot can reach its receiver: the receiver keeps the software-present bit and the pairing
// records. The receiver bus's slot device implements it.
class IReceiverSlot {
public:
    virtual future<HalcynPairing::Info> halcyn_pairing_info_async() = 0;
    virtual future<PairingInfo> pairing_info_async() = 0;
    virtual future<void> set_software_present_async() = 0;
    virtual future<void> parent_shutdown_async() = 0;
    virtual ~IReceiverSlot() = default;
};

// The slot behind a receiver that a device talks through, or null for any other channel.
inline std::shared_ptr<IReceiverSlot> receiver_slot_of(const std::shared_ptr<IHardwareDevice>& hw) {
    if (!hw || hw->bus_type() != BusTypeReceiverSlot)
        return nullptr;
    return std::dynamic_pointer_cast<IReceiverSlot>(hw);
}

} // namespace devio
