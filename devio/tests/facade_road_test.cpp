// The pairing road of both receiver families through the library's facade alone, as the
// device provider walks it: the provider's start sequence, a subscription to arrivals, the
// receiver interface of the receiver that arrived, a new device paired through it that
// arrives on its slot and answers its name and battery, then unpaired and removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/core/receiver_interface.h"
#include "devio/facade/cdevio.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/scenario.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/test_root.h"
#include "support/manager_rig.h"
#include "support/receiver_bus_rig.h"

namespace devio {
namespace {

using devio::testing::vendor;
using namespace std::chrono_literals;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using testing::arrival_log;
using Texts = std::vector<std::string>;

const std::string k_keys = "c2:4e:11:80:3a:01";

ombi::sim::device_address address_of(const std::string& text) {
    ombi::sim::device_address a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
    return a;
}

// A receiver of `kind` with the mouse (0x6A82) on slot 0 and the keyboard (0x6A75) nearby,
// which pairs with a passkey the user types correctly.
ombi::sim::receiver_description receiver_with_keyboard_nearby(receiver_kind kind) {
    ombi::sim::receiver_description d = testing::receiver_with_mouse(kind);
    ombi::sim::nearby_device keys;
    keys.address = address_of(k_keys);
    keys.device = testing::sim_description("keyboard.json");
    keys.pairing.device_type = 1;
    keys.pairing.auth_flags = 1;
    keys.pairing.entropy_length = 20;
    keys.passkey = "123456";
    keys.entry = ombi::sim::passkey_entry::correct;
    d.nearby.push_back(keys);
    return d;
}

class FacadeRoad : public ::testing::Test {
public:
    void TearDown() override {
        receiver.reset();
        if (facade) {
            EXPECT_TRUE(facade->shutdown());
            arrivals.unsubscribe(IDeviceManager::arrival_removal_producer(facade));
        }
        facade.reset();
        plug.reset();
        model.reset();
    }

    // The receiver plugged in, then the library started as the device provider starts it:
    // the data folder, the five items in the provider's order, a subscription to arrivals,
    // and the first listing as a job of the manager's queue.
    void start(receiver_kind kind) {
        model = std::make_shared<ombi::sim::simulated_receiver>(
            receiver_with_keyboard_nearby(kind),
            kind == receiver_kind::halcyn ? "sim:halcyn0" : "sim:varrow0", clock);
        plug = ombi::sim::hid_plug::attach(*backend, model, vendor);
        ASSERT_TRUE(plug);
        facade = std::make_shared<CDevio>([this] {
            DeviceManager::Options o;
            o.seed = 1;
            o.clock = &clock;
            o.hid_backend = backend;
            return std::shared_ptr<IDeviceManager>(DeviceManager::create(o));
        });
        ASSERT_TRUE(facade->persistent_data_directory((root.temp() / "devio_cache").string()));
        for (ConfigItem item : {Usb, Varrow, Bluetooth, Ble, ResetPolicy2})
            ASSERT_TRUE(facade->config_set(item, true)) << config_item_name(item);
        arrivals.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
        const std::vector<std::shared_ptr<IDevice>> listed =
            facade->internal_job_queue()
                .async([this] { return facade->devices_async(); }, "provider first listing")
                .get();
        ASSERT_EQ(listed.size(), 2u);
        const unsigned receiver_pid = kind == receiver_kind::halcyn ? 0x5A02 : 0x5A01;
        ASSERT_TRUE(eventually([&] { return arrivals.size() == 2; }));
        EXPECT_EQ(arrivals.events(), (Texts{arrival_log::text("arrive", receiver_pid),
                                            arrival_log::text("arrive", 0x6A82)}));
        for (const auto& d : listed)
            if (d->pid() == receiver_pid)
                receiver = std::dynamic_pointer_cast<IReceiver>(d);
        ASSERT_TRUE(receiver) << "the receiver the facade lists has no receiver interface";
        events = std::make_unique<testing::receiver_event_recorder>();
        events->listen(receiver, immediate_executor());
    }

    bool heard(const std::string& line) {
        return eventually([&] { return events->heard(line); });
    }
    // Steps the receiver's time once the library has handled all the receiver sent: a
    // command's answer comes after every notification before it, and what the manager's
    // queue was handed meanwhile has run when a job queued after it runs.
    void step(ombi::platform::clock::duration d) {
        for (int i = 0; i < 2; ++i) {
            std::uint8_t a = 0, b = 0, c = 0;
            (void)receiver->mdf_get_info(&a, &b, &c); // only its round trip counts
            for (int j = 0; j < 3; ++j)
                facade->internal_job_queue().async([] {}, "settle").get();
        }
        clock.advance(d);
    }
    // The device of that pid the arrivals brought, once it arrived.
    std::shared_ptr<IDevice> arrived(unsigned pid) {
        std::shared_ptr<IDevice> found;
        eventually([&] {
            for (const auto& d : facade->devices())
                if (d->pid() == pid)
                    found = d;
            return found != nullptr;
        });
        return found;
    }

    // Halcyn: discovery shows the keyboard, pairing it shows the passkey the user types.
    void pair_on_halcyn() {
        ASSERT_TRUE(receiver->halcyn_perform_discovery(1, 30)) << get_last_error().to_string();
        ASSERT_TRUE(heard("discovery state=0 error=0"));
        step(500ms);
        ASSERT_TRUE(heard("advertise " + k_keys +
                          " pid=6a75 type=1 protocol=4 extra=0,0 auth=1 "
                          "name='Ombrisk Wave Keys K5'"));
        ASSERT_TRUE(receiver->halcyn_pair(k_keys, 1, 20)) << get_last_error().to_string();
        ASSERT_TRUE(heard("pairing " + k_keys + " index=0 state=0 error=0"));
        ASSERT_TRUE(heard("passkey " + k_keys + " 123456"));
        step(1s);
        ASSERT_TRUE(heard("entry " + k_keys + " code=0"));
        for (std::size_t digit = 1; digit <= 6; ++digit) {
            step(200ms);
            ASSERT_TRUE(eventually(
                [&] { return events->starting("entry " + k_keys + " code=1").size() == digit; }));
        }
        step(200ms);
        ASSERT_TRUE(heard("entry " + k_keys + " code=4"));
        ASSERT_TRUE(heard("pairing " + k_keys + " index=2 state=2 error=0"));
    }
    // Varrow: the lock opens, the keyboard nearby joins, the lock closes by itself.
    void pair_on_varrow() {
        ASSERT_TRUE(receiver->open_lock()) << get_last_error().to_string();
        ASSERT_TRUE(heard("lock state=1 error=0"));
        ASSERT_TRUE(eventually([&] { return receiver->is_lock_open(); }));
        step(1s);
        ASSERT_TRUE(heard("lock state=0 error=0"));
        EXPECT_FALSE(receiver->is_lock_open());
    }

    ombi::testing::test_root root;
    ombi::platform::manual_clock clock;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend =
        std::make_shared<ombi::platform::hid::sim_backend>(clock);
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::unique_ptr<ombi::sim::hid_plug> plug;
    arrival_log arrivals;
    // Made afresh for each receiver, so that one row never hears the lines of another.
    std::unique_ptr<testing::receiver_event_recorder> events;
    std::shared_ptr<CDevio> facade;
    std::shared_ptr<IReceiver> receiver;
};

TEST_F(FacadeRoad, ANewDevicePairsArrivesAnswersAndLeavesOnBothFamilies) {
    struct row {
        const char* what;
        receiver_kind kind;
        void (FacadeRoad::*pair)();
    };
    const row rows[] = {{"halcyn", receiver_kind::halcyn, &FacadeRoad::pair_on_halcyn},
                        {"varrow", receiver_kind::varrow, &FacadeRoad::pair_on_varrow}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start(r.kind);
        if (HasFatalFailure())
            return;
        arrivals.clear();
        (this->*r.pair)();
        if (HasFatalFailure())
            return;

        // The keyboard arrives on the receiver's second slot, and only it.
        ASSERT_TRUE(eventually([&] { return arrivals.size() == 1; })) << arrivals.size();
        EXPECT_EQ(arrivals.events(), Texts{"arrive 6a75"});
        const std::shared_ptr<IDevice> keys = arrived(0x6A75);
        ASSERT_TRUE(keys);
        const auto on_receiver =
            facade->devices_on_bus(std::dynamic_pointer_cast<IDevice>(receiver));
        EXPECT_EQ(on_receiver.size(), 2u);
        EXPECT_NE(std::find(on_receiver.begin(), on_receiver.end(), keys), on_receiver.end());

        // Its link comes up with the receiver's connection notification.
        ASSERT_TRUE(eventually([&] { return keys->connected(); }));
        auto name = get_feature<IFeature0005DeviceNameType>(*keys);
        ASSERT_TRUE(name) << get_last_error().to_string();
        std::string text;
        ASSERT_TRUE(name->GetDeviceName(&text)) << get_last_error().to_string();
        EXPECT_EQ(text, "Ombrisk Wave Keys K5");
        auto battery = get_feature<IFeature1004UnifiedBattery>(*keys);
        ASSERT_TRUE(battery) << get_last_error().to_string();
        std::uint32_t charge = 0;
        IIFeature1004UnifiedBattery::BatteryLevel level{};
        IIFeature1004UnifiedBattery::ChargingStatus charging{};
        IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
        ASSERT_TRUE(battery->GetStatus(&charge, &level, &charging, &power))
            << get_last_error().to_string();
        EXPECT_EQ(charge, 60u);

        // Unpaired: the receiver reports the removal, and the device leaves the facade.
        ASSERT_TRUE(receiver->unpair(2)) << get_last_error().to_string();
        ASSERT_TRUE(eventually([&] { return arrivals.size() == 2; })) << arrivals.size();
        EXPECT_EQ(arrivals.events(), (Texts{"arrive 6a75", "remove 6a75"}));
        EXPECT_EQ(facade->devices().size(), 2u);
        EXPECT_EQ(facade->devices_on_bus(std::dynamic_pointer_cast<IDevice>(receiver)).size(), 1u);
        TearDown();
        arrivals.clear();
    }
}

// The setup the program runs without a scenario file: what arrives is the two receivers and
// the device paired to each, never a device that waits nearby.
TEST(FacadeDefaultScenario, BringsFourArrivalsAndAHexadecimalIdentifier) {
    ombi::testing::test_root root;
    ombi::platform::clock& clock = ombi::platform::real_clock();
    auto backend = std::make_shared<ombi::platform::hid::sim_backend>(clock);
    ombi::sim::simulation sim(ombi::sim::default_scenario(), clock);
    std::vector<std::unique_ptr<ombi::sim::hid_plug>> plugs;
    for (const auto& endpoint : sim.endpoints()) {
        plugs.push_back(ombi::sim::hid_plug::attach(*backend, endpoint, vendor));
        ASSERT_TRUE(plugs.back());
    }
    auto facade = std::make_shared<CDevio>([&] {
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = &clock;
        o.hid_backend = backend;
        return std::shared_ptr<IDeviceManager>(DeviceManager::create(o));
    });
    ASSERT_TRUE(facade->persistent_data_directory((root.temp() / "devio_cache").string()));
    for (ConfigItem item : {Usb, Varrow, Bluetooth, Ble, ResetPolicy2})
        ASSERT_TRUE(facade->config_set(item, true)) << config_item_name(item);
    arrival_log arrivals;
    arrivals.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
    facade->internal_job_queue()
        .async([&] { return facade->devices_async(); }, "provider first listing")
        .get();
    ASSERT_TRUE(eventually([&] { return arrivals.size() >= 4; })) << arrivals.size();
    Texts seen = arrivals.events();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Texts{"arrive 5a01", "arrive 5a02", "arrive 6a23", "arrive 6a82"}));

    std::shared_ptr<IReceiver> halcyn;
    for (const auto& d : facade->devices())
        if (d->pid() == 0x5A02)
            halcyn = std::dynamic_pointer_cast<IReceiver>(d);
    ASSERT_TRUE(halcyn);
    std::vector<Byte> id;
    ASSERT_TRUE(halcyn->read_unique_identifier(&id)) << get_last_error().to_string();
    EXPECT_EQ(std::string(id.begin(), id.end()), "5A17C0DE1A2B3C4D");

    halcyn.reset();
    EXPECT_TRUE(facade->shutdown());
    arrivals.unsubscribe(IDeviceManager::arrival_removal_producer(facade));
    facade.reset();
    // Nothing more arrived meanwhile; the shutdown only took the four away.
    const Texts all = arrivals.events();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& e) { return e.rfind("arrive", 0) == 0; }),
              4);
}

} // namespace
} // namespace devio
