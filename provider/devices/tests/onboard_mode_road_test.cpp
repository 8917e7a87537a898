// Whether a device has an onboard profile store (feature 0x8100) in its interface's record,
// through the router, on the simulator: the store's class is what the interface looks for.

#include <gtest/gtest.h>

#include <string>

#include "ombi/devices/routes.h"
#include "support/provider_rig.h"

namespace ombi::devices::testing {
namespace {

using ombi::protocol::Result;

constexpr unsigned k_onboard_mouse = 0x6A91;

class OnboardModeRoad : public provider_rig {
protected:
    ombi::sim::scenario make_scenario() override {
        ombi::sim::scenario s = still_default_scenario();
        auto& halcyn = s.receivers.at(0).description;
        // A second mouse beside the default one, in the next slot, with the store in its table.
        ombi::sim::paired_slot p = halcyn.paired.at(0);
        p.slot = 1;
        p.device.product_id = static_cast<std::uint16_t>(k_onboard_mouse);
        p.device.firmware.unit_id = 0x4B000000u + k_onboard_mouse;
        p.device.firmware.model_ids[0] = static_cast<std::uint16_t>(k_onboard_mouse);
        ombi::sim::feature_entry store;
        store.index = static_cast<std::uint8_t>(p.device.features.size());
        store.id = 0x8100;
        p.device.features.push_back(store);
        halcyn.paired.push_back(p);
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

TEST_F(OnboardModeRoad, OnlyTheDeviceWithTheStoreHasOnboardMode) {
    start_router();
    start_devices(5);
    if (HasFatalFailure())
        return;
    const std::string onboard = id_of(k_onboard_mouse);
    ASSERT_FALSE(onboard.empty());
    ASSERT_TRUE(wait_for_state(onboard, pd::Device::ACTIVE));
    EXPECT_TRUE(data_of(onboard).has_onboard_mode());
    const std::string mouse = id_of(k_mouse);
    ASSERT_TRUE(wait_for_state(mouse, pd::Device::ACTIVE));
    EXPECT_FALSE(data_of(mouse).has_onboard_mode());
}

} // namespace
} // namespace ombi::devices::testing
