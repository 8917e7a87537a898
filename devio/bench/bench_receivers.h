// The simulated receiver the receiver and manager benchmarks enumerate: a Varrow receiver whose
// slots hold copies of one mouse, each with a product id of its own.
#pragma once

#include <chrono>
#include <cstdint>

#include "ombi/sim/device_description.h"
#include "ombi/sim/receiver_description.h"

namespace devio::bench {

// `mice` slots from slot 0, their product ids counting up from `first_pid`.
inline ombi::sim::receiver_description
varrow_receiver_with_mice(const ombi::sim::device_description& mouse, int mice,
                          std::chrono::milliseconds latency, std::uint16_t first_pid) {
    ombi::sim::receiver_description d;
    d.kind = ombi::sim::receiver_kind::varrow;
    d.product_id = 0x5A01;
    d.timings.latency = latency;
    for (int slot = 0; slot < mice; ++slot) {
        ombi::sim::paired_slot s;
        s.slot = slot;
        s.device = mouse;
        s.device.product_id = static_cast<std::uint16_t>(first_pid + slot);
        s.pairing.device_type = 2;
        d.paired.push_back(s);
    }
    return d;
}

} // namespace devio::bench
