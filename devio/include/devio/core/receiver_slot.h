#pragma once

#include <memory>

#include "devio/bus/hardware_device.h"
#include "devio/receiver/varrow_device.h"

namespace devio {

// The slot behind a receiver that a device talks through, or null for any other channel. Only
// a slot can reach its receiver: the receiver keeps the software-present bit and the pairing
// records.
inline std::shared_ptr<VarrowDevice> receiver_slot_of(const std::shared_ptr<IHardwareDevice>& hw) {
    if (!hw || hw->bus_type() != BusTypeReceiverSlot)
        return nullptr;
    return std::dynamic_pointer_cast<VarrowDevice>(hw);
}

} // namespace devio
