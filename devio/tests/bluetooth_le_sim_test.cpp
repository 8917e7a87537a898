// The whole LE road on the simulator: a simulated mouse plugged into the sim Bluetooth backend,
// found by the LE bus over that backend, and a Device over the LE device that reads the mouse's
// name and battery through the real features.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "bluetooth_le_support.h"
#include "devio/core/device.h"
#include "devio/core/get_feature.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/bt_plug.h"
#include "ombi/sim/simulated_device.h"
#include "support/sim_device.h"

namespace {

namespace bt = ombi::platform::bt;
using devio::testing::le_node;
using devio::testing::le_plug_recorder;

class LeRoadOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        bt::radio_info r;
        r.powered = true;
        radio = backend->add_radio(r)->path;
        model = std::make_shared<ombi::sim::simulated_device>(devio::testing::sim_description(),
                                                              "sim:mouse/le", clock);
        ombi::sim::bt_plug::options how{
            radio, 0x7A5000010203ULL, bt::transport::le, le_node, 0x03C2, true, true};
        how.serial = serial;
        plug = ombi::sim::bt_plug::attach(*backend, model, how);
        ASSERT_TRUE(plug);
        devio::BluetoothLeBus::Context c;
        c.backend = backend;
        c.manager = manager;
        c.jobs = manager->jobs;
        c.uuidNode = le_node;
        bus = devio::BluetoothLeBus::create(c);
        recorder.subscribe(bus, devio::immediate_executor());
    }
    void TearDown() override {
        if (!bus)
            return;
        // The device first, while the manager's queue still runs; a report being delivered
        // holds it until its listeners have heard it, and the thread that lets go of it last
        // runs its destructor (whose timers wait on the clock): that end is waited for.
        if (device_ended)
            devio::testing::release_and_wait(device, *device_ended);
        hardware.reset();
        bus->stop();
        plug.reset();
    }

    const std::string serial = "2131LZ0A1B2C";
    ombi::platform::manual_clock clock;
    std::shared_ptr<devio::testing::fake_device_manager> manager =
        std::make_shared<devio::testing::fake_device_manager>();
    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    std::string radio;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::unique_ptr<ombi::sim::bt_plug> plug;
    std::shared_ptr<devio::BluetoothLeBus> bus;
    le_plug_recorder recorder;
    std::shared_ptr<devio::BluetoothLeDevice> hardware;
    std::shared_ptr<devio::Device> device;
    std::shared_ptr<devio::testing::device_end_latch> device_ended;
};

TEST_F(LeRoadOnSimulator, ADeviceOverTheLeDeviceReadsNameAndBattery) {
    const auto list = bus->devices();
    ASSERT_EQ(list.size(), 1u) << "the bus finds the mouse by its serial number";
    hardware = std::dynamic_pointer_cast<devio::BluetoothLeDevice>(list[0]);
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->serial(), serial);
    EXPECT_EQ(hardware->product_id(), model->product_id()) << "from the PnP ID";
    EXPECT_EQ(hardware->product_name(), model->product_name());
    EXPECT_EQ(hardware->characteristic(), plug->characteristic_path());
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"plug 7a:50:00:01:02:03"});

    std::tie(device, device_ended) =
        devio::testing::create_watched_device(manager, hardware, manager->configuration, clock);
    device->initDevice(manager);
    auto name = devio::get_feature<devio::IFeature0005DeviceNameType>(*device);
    ASSERT_TRUE(name) << devio::get_last_error().to_string();
    std::string text;
    ASSERT_TRUE(name->GetDeviceName(&text)) << devio::get_last_error().to_string();
    EXPECT_EQ(text, model->product_name());

    auto battery = devio::get_feature<devio::IFeature1000BatteryUnifiedLevelStatus>(*device);
    ASSERT_TRUE(battery) << devio::get_last_error().to_string();
    std::int16_t level = 0, next = 0, status = -1;
    ASSERT_TRUE(battery->GetBatteryLevelStatus(&level, &next, &status));
    EXPECT_EQ(std::make_tuple(level, next, status), std::make_tuple(50, 30, 0));
    EXPECT_EQ(backend->cccd_writes(plug->characteristic_path()), 1)
        << "notifications turned on once, by the first request";
}

TEST_F(LeRoadOnSimulator, WithoutASerialNumberTheBusLeavesTheMouseAlone) {
    auto other = std::make_shared<ombi::sim::simulated_device>(devio::testing::sim_description(),
                                                               "sim:mouse/le2", clock);
    // On the same radio, with a PnP ID but no serial number.
    auto plain = ombi::sim::bt_plug::attach(
        *backend, other,
        {radio, 0x7A5000010204ULL, bt::transport::le, le_node, 0x03C2, true, true});
    ASSERT_TRUE(plain);
    const auto list = bus->devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->path(), "7a:50:00:01:02:03");
    bus->stop();
    plain.reset();
}

} // namespace
