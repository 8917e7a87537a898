// The Bluetooth roads through the library facade on the simulated radio: an LE mouse from its
// advertisement to its firmware identity, and a paired keyboard remembered across a restart.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0003_firmware_info.h"
#include "devio/facade/cdevio.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/bluetooth.h"
#include "ombi/testing/eventually.h"
#include "support/bluetooth_machine.h"
#include "support/device_event_recorder.h"
#include "support/manager_rig.h"
#include "support/pairing_bus_rig.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::arrival_log;
using testing::bluetooth_machine;
using Texts = std::vector<std::string>;
namespace bt = ombi::platform::bt;

const std::string mouse_arrives = arrival_log::text("arrive", 0x6A82);
const std::string keyboard_arrives = arrival_log::text("arrive", 0x6A75);

class FacadeBluetooth : public ::testing::Test {
protected:
    void TearDown() override {
        if (events)
            events->unsubscribe(IDeviceManager::arrival_removal_producer(facade));
        EXPECT_TRUE(facade->shutdown());
    }
    void listen() {
        events = std::make_unique<arrival_log>();
        events->subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
    }
    // Whatever the manager's queue holds now has run, and what that queued too.
    void settle() {
        for (int i = 0; i < 4; ++i)
            facade->internal_job_queue().async([] {}, "settle").get();
    }

    bluetooth_machine machine;
    std::shared_ptr<CDevio> facade = std::make_shared<CDevio>([this] {
        return std::shared_ptr<IDeviceManager>(DeviceManager::create(machine.options()));
    });
    std::unique_ptr<arrival_log> events;
};

// Blevex with item 13: the LE bus alone, scanning (item 4) for the Vexil service. The mouse
// is known to the radio but neither paired nor telling a serial number, so only its
// advertisement brings it in.
TEST_F(FacadeBluetooth, AnLeMouseFromItsAdvertisementToItsFirmwareIdentity) {
    machine.add_mouse(false);
    ASSERT_TRUE(machine.mouse_plug);
    for (ConfigItem item : {Ble, Blevex, ConfigItem13, ConfigItem4})
        ASSERT_TRUE(facade->config_set(item, true));
    listen();
    EXPECT_TRUE(facade->devices().empty());

    bt::advertisement adv;
    adv.addr = bluetooth_machine::mouse_address;
    adv.local_name = "Vexil Glide";
    adv.service_uuids = {bt::vexil_uuid("00010000", bluetooth_machine::uuid_node)};
    // Seen once the bus's scan runs (it starts a moment after the radio is found).
    ASSERT_TRUE(eventually([&] { return machine.bt->advertise(adv); }));
    ASSERT_TRUE(eventually([&] { return events->size() == 1; }));
    EXPECT_EQ(events->events(), Texts{mouse_arrives});

    const auto devices = facade->devices();
    ASSERT_EQ(devices.size(), 1u);
    const std::shared_ptr<IDevice> mouse = devices[0];
    EXPECT_EQ(mouse->pid(), 0x6A82u) << "from the PnP ID";
    auto name = get_feature<IFeature0005DeviceNameType>(*mouse);
    ASSERT_TRUE(name) << get_last_error().to_string();
    std::string text;
    ASSERT_TRUE(name->GetDeviceName(&text)) << get_last_error().to_string();
    EXPECT_EQ(text, "Ombrisk Glide Mouse M7");
    auto firmware = get_feature<IFeature0003FirmwareInfo>(*mouse);
    ASSERT_TRUE(firmware) << get_last_error().to_string();
    // Entity 0 of mouse.json (MPM 12.05 build 0049) and the unit id.
    EXPECT_EQ(firmware->GetFwInfoString().get().fwinfo, "0MPM120500491A2B3C4D");
}

// The keyboard is remembered in "paired.xml"; the next start lists it from the file before its
// HID node is back, and its return is one connect event.
TEST_F(FacadeBluetooth, ARestartKeepsPairedXmlAndGivesOneConnectEvent) {
    machine.add_keyboard();
    ASSERT_TRUE(machine.keyboard_plug);
    auto start = [&] {
        ASSERT_TRUE(facade->persistent_data_directory(machine.data_dir()));
        ASSERT_TRUE(facade->config_set(Bluetooth, true));
    };
    start();
    listen();
    ASSERT_TRUE(eventually([&] { return events->size() == 1; }));
    EXPECT_EQ(events->events(), Texts{keyboard_arrives});
    // Written once the manager hands the bus its folder, after the first listing.
    ASSERT_TRUE(
        eventually([&] { return testing::paths_in_file(machine.paired_file()).size() == 1; }));
    const Texts remembered = testing::paths_in_file(machine.paired_file());
    EXPECT_EQ(remembered[0].rfind(bluetooth_machine::keyboard_node(), 0), 0u) << remembered[0];

    // Switched off while the program is down.
    machine.keyboard_plug->unplug();
    ASSERT_TRUE(machine.bt->set_connected(machine.keyboard_device, false));
    EXPECT_TRUE(facade->shutdown());
    EXPECT_EQ(testing::paths_in_file(machine.paired_file()), remembered);

    events->clear();
    start();
    EXPECT_EQ(facade->devices().size(), 1u);
    ASSERT_TRUE(eventually([&] { return events->size() == 1; }));
    settle();
    EXPECT_EQ(events->events(), Texts{keyboard_arrives}) << "listed once, from the file";
    const auto devices = facade->devices();
    ASSERT_EQ(devices.size(), 1u);
    testing::device_event_recorder connects;
    connects.listen_to(devices[0]);

    ASSERT_TRUE(machine.bt->set_connected(machine.keyboard_device, true));
    ASSERT_TRUE(machine.keyboard_plug->plug());
    // One connect is the plain event and, once the settings check is done, its settings form.
    ASSERT_TRUE(connects.wait_for(2));
    settle();
    const Texts seen = connects.events();
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "connect");
    EXPECT_EQ(seen[1].rfind("connect settings=", 0), 0u) << seen[1];
    EXPECT_EQ(testing::paths_in_file(machine.paired_file()), remembered);
    connects.unsubscribe(IDevice::connect_producer(devices[0]));
}

} // namespace
} // namespace devio
