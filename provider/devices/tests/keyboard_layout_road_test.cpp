// The keyboard layout a device reports (feature 0x4540) in its interface's record, through the
// router, on the simulator.

#include <gtest/gtest.h>

#include <string>

#include "ombi/devices/routes.h"
#include "ombi/testing/log_capture.h"
#include "support/provider_rig.h"

namespace ombi::devices::testing {
namespace {

using ombi::protocol::Result;

// Keyboards the Halcyn receiver has paired beside the default mouse, each with its own
// layout code.
struct layout_keyboard {
    const char* what;
    unsigned pid;
    int slot;
    std::uint8_t code;
    pd::Keyboard::Layout layout;
};
const layout_keyboard k_layout_keyboards[] = {
    {"US", 0x6B11, 1, 1, pd::Keyboard::US},
    {"Italian", 0x6B12, 2, 26, pd::Keyboard::ITALIAN},
    {"a code no layout has", 0x6B13, 3, 99, pd::Keyboard::INVALID_LAYOUT},
};

class KeyboardLayoutRoad : public provider_rig {
protected:
    ombi::sim::scenario make_scenario() override {
        ombi::sim::scenario s = still_default_scenario();
        auto& halcyn = s.receivers.at(0).description;
        // The keyboard nearby carries 0x4540; the paired mouse gives the slot's pairing.
        const ombi::sim::device_description keyboard = halcyn.nearby.at(0).device;
        const ombi::sim::paired_slot mouse = halcyn.paired.at(0);
        for (const layout_keyboard& k : k_layout_keyboards) {
            ombi::sim::paired_slot p = mouse;
            p.slot = k.slot;
            p.pairing.device_type = 1;
            p.device = keyboard;
            p.device.product_id = static_cast<std::uint16_t>(k.pid);
            p.device.firmware.unit_id = 0x4B000000u + k.pid;
            p.device.firmware.model_ids[0] = static_cast<std::uint16_t>(k.pid);
            p.device.keyboard_layout = k.code;
            halcyn.paired.push_back(p);
        }
        return s;
    }

    pd::Device::Interface::Data data_of(const std::string& id) {
        const reply r = get(path_of(routes::interface_list, id));
        EXPECT_EQ(r.code, Result::SUCCESS) << r.what;
        const auto list = r.as<pd::Device::Interface::State::List>();
        EXPECT_EQ(list.interface_states_size(), 1);
        return list.interface_states_size() ? list.interface_states(0).data()
                                            : pd::Device::Interface::Data();
    }
};

TEST_F(KeyboardLayoutRoad, EachKeyboardsLayoutIsInItsInterfaceRecord) {
    ombi::testing::log_capture log;
    start_router();
    start_devices(4 + std::size(k_layout_keyboards));
    if (HasFatalFailure())
        return;
    for (const layout_keyboard& k : k_layout_keyboards) {
        SCOPED_TRACE(k.what);
        const std::string id = id_of(k.pid);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(wait_for_state(id, pd::Device::ACTIVE));
        EXPECT_EQ(data_of(id).keyboard_layout(), k.layout);
    }
    EXPECT_GE(log.count("devio keyboard language not implemented!\n"), 1);
    // A device without the feature keeps the first value.
    const std::string mouse = id_of(k_mouse);
    ASSERT_TRUE(wait_for_state(mouse, pd::Device::ACTIVE));
    EXPECT_EQ(data_of(mouse).keyboard_layout(), pd::Keyboard::INVALID_LAYOUT);
}

} // namespace
} // namespace ombi::devices::testing
