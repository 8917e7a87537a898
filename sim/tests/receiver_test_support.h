#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/sim/simulated_receiver.h"
#include "sim_test_support.h"

namespace ombi::sim::testing {

inline device_description keyboard() {
    return load_description(data_file("keyboard.json"));
}

constexpr device_address k_keyboard_address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// A receiver of the given family with the mouse paired on slot 0 and the keyboard nearby.
inline receiver_description receiver_with_mouse(receiver_kind kind, int slot_count = 6) {
    receiver_description d;
    d.kind = kind;
    d.product_id = kind == receiver_kind::halcyn ? 0x5A02 : 0x5A01;
    d.slot_count = slot_count;
    d.seed = 7;
    paired_slot mouse_slot;
    mouse_slot.slot = 0;
    mouse_slot.device = mouse();
    mouse_slot.pairing.device_type = 2;
    mouse_slot.pairing.unit_id = 0x1A2B3C4D;
    mouse_slot.pairing.info_byte = 0x04;
    mouse_slot.pairing.auth_flags = 0x02;
    mouse_slot.pairing.entropy_length = 10;
    mouse_slot.pairing.extra1 = 0x11;
    mouse_slot.pairing.extra2 = 0x22;
    mouse_slot.activity = 9;
    d.paired.push_back(mouse_slot);
    nearby_device kb;
    kb.address = k_keyboard_address;
    kb.device = keyboard();
    kb.pairing.device_type = 1;
    kb.pairing.auth_flags = 0x01;
    kb.pairing.entropy_length = 20;
    kb.passkey = "123456";
    d.nearby.push_back(kb);
    d.firmware.push_back({0x01, 0x12, 0x03, 0x0045, {1, 2, 3, 4, 5}});
    d.unique_id = {0xDE, 0xAD, 0xBE, 0xEF};
    return d;
}

// A receiver on a manual clock with a host that collects every report.
struct receiver_rig {
    explicit receiver_rig(receiver_description d, const std::string& path = "sim:rcv")
        : receiver(std::move(d), path, clock) {
        host.attach(receiver);
    }
    ~receiver_rig() { receiver.set_input_sink(nullptr); }

    // Writes one report and returns the next `answers` reports that come back.
    std::vector<report> exchange(const report& request, std::size_t answers = 1) {
        const std::size_t before = host.size();
        receiver.write(request);
        return next(before, answers);
    }
    std::vector<report> next(std::size_t before, std::size_t count) {
        if (!host.wait_for(before + count))
            return {};
        const auto all = host.reports();
        return {all.begin() + static_cast<std::ptrdiff_t>(before),
                all.begin() + static_cast<std::ptrdiff_t>(before + count)};
    }
    // Steps time after the receiver has taken its next deadline.
    void advance(platform::clock::duration d) {
        clock.wait_for_waiters(1);
        clock.advance(d);
    }

    platform::manual_clock clock;
    collector host;
    simulated_receiver receiver;
};

// "11 ff 4f ..." as bytes, for readable expectations.
inline report bytes(const std::string& hex) {
    report r;
    for (std::size_t i = 0; i < hex.size(); i += 3)
        r.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return r;
}

// A long report: the given leading bytes, then zeros up to 20.
inline report long_bytes(const std::string& hex) {
    report r = bytes(hex);
    r.resize(20, 0);
    return r;
}

} // namespace ombi::sim::testing
