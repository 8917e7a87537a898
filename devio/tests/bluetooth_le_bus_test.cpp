#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bluetooth_le_support.h"
#include "devio/bluetooth/le_bus.h"
#include "devio/bluetooth/le_device.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"
#include "support/fake_device_manager.h"
#include "support/xlog_line_capture.h"

namespace {

namespace bt = ombi::platform::bt;
using ombi::testing::eventually;

using devio::testing::le_node;
using devio::testing::le_rig;

TEST(BluetoothLeBus, ListsOnlyDevicesThatTellTheirSerial) {
    struct row {
        const char* what;
        bool paired, connected, serial;
        std::vector<std::string> events;
    };
    const std::vector<row> rows = {
        {"paired and connected", true, true, true, {"plug 0a:1b:2c:3d:4e:01"}},
        {"without a serial: dropped", true, true, false, {}},
        {"unpaired but connected", false, true, true, {"plug 0a:1b:2c:3d:4e:01"}},
        {"not connected: cannot tell", true, false, true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        le_rig rig;
        rig.add(0x0A1B2C3D4E01, r.paired, r.connected, r.serial ? "SN-6B01" : "");
        const auto list = rig.bus->devices();
        EXPECT_EQ(list.size(), r.events.size());
        EXPECT_EQ(rig.recorder.events(), r.events);
        for (const auto& d : list) {
            EXPECT_EQ(d->bus_type(), devio::BusTypeBluetoothLe);
            EXPECT_EQ(d->product_id(), 0x6B01);
            // The manager's queue, not an empty executor.
            EXPECT_TRUE(d->executor() == rig.manager->jobs);
        }
    }
}

TEST(BluetoothLeBus, UnpairedDeviceGoesWithItsLinkAndRemovalIsByAddress) {
    le_rig rig;
    const std::string unpaired = rig.add(0x0A1B2C3D4E01, false, true, "SN-1");
    const std::string paired = rig.add(0x0A1B2C3D4E02, true, true, "SN-2");
    ASSERT_EQ(rig.bus->devices().size(), 2u);
    ASSERT_TRUE(rig.backend->set_connected(unpaired, false));
    EXPECT_TRUE(eventually([&] { return rig.recorder.events().size() == 3; }));
    ASSERT_TRUE(rig.backend->set_connected(paired, false));
    ASSERT_TRUE(rig.backend->drop_device(paired));
    EXPECT_TRUE(eventually([&] { return rig.recorder.events().size() == 4; }));
    EXPECT_EQ(rig.recorder.events(),
              (std::vector<std::string>{"plug 0a:1b:2c:3d:4e:01", "plug 0a:1b:2c:3d:4e:02",
                                        "unplug 0a:1b:2c:3d:4e:01", "unplug 0a:1b:2c:3d:4e:02"}));
}

TEST(BluetoothLeBus, FailedStartAnswersAtOnce) {
    le_rig rig;
    rig.backend->set_available(false);
    ombi::platform::manual_clock clock;
    devio::BluetoothLeBus::Context c;
    c.backend = rig.backend;
    c.manager = rig.manager;
    c.jobs = rig.manager->jobs;
    c.uuidNode = le_node;
    c.clock = &clock;
    auto bus = devio::BluetoothLeBus::create(c);
    // Without the failed start marking the listing done this waits for the manual clock.
    EXPECT_TRUE(bus->devices().empty());
    bus->stop();
}

// Scanning on (configuration item 4) with the radio's own filter opened up, so that whatever
// is advertised reaches the bus.
void scan_everything(le_rig& rig) {
    ASSERT_TRUE(rig.manager->config_set(devio::ConfigItem4, true));
    ASSERT_TRUE(eventually([&] {
        const auto radios = rig.backend->radios();
        return !radios.empty() && radios[0].discovering;
    }));
    ombi::testing::shared_promise<bt::result> opened;
    rig.backend->start_scan(rig.radio, {}, [&opened](const bt::result& r) { opened.set_value(r); });
    ASSERT_TRUE(opened.get_future().get().ok());
}

bt::advertisement advert(bt::address addr, std::string name, std::vector<std::string> uuids) {
    bt::advertisement a;
    a.addr = addr;
    a.local_name = std::move(name);
    a.service_uuids = std::move(uuids);
    return a;
}

// A device that only its advertisement brings in is plugged with its link up, whether the bus
// made the link or found it made already (then no link event may ever say so): a write made as
// soon as it is plugged goes out.
TEST(BluetoothLeBus, AnAdvertisedDeviceIsPluggedReadyToWrite) {
    // Writes from the plug handler, on the bus's queue, before any later event is handled.
    struct first_writer : devio::Subscriber<devio::IIHardwareBus::PlugUnplug> {
        std::mutex mutex;
        std::vector<devio::future<void>> writes;
        void onPlug(std::shared_ptr<devio::IHardwareDevice> d) override {
            std::vector<devio::Byte> report(20, 0);
            report[0] = 0x11;
            report[1] = 0xFF;
            devio::future<void> written = d->write(report, false);
            std::lock_guard<std::mutex> lock(mutex);
            writes.push_back(std::move(written));
        }
        void onUnplug(std::shared_ptr<devio::IHardwareDevice>) override {}
        void onPowerChange(bool) override {}
    };
    for (const bool linked_before : {false, true}) {
        SCOPED_TRACE(linked_before ? "connected before" : "connected by the bus");
        // The writer outlives the rig, whose release waits for a delivery in flight: a failed
        // check must not leave the bus delivering to a writer already gone.
        first_writer writer;
        le_rig rig;
        writer.subscribe(rig.bus, devio::immediate_executor());
        rig.add(0x0A1B2C3D4E02, false, linked_before, "");
        scan_everything(rig);
        ASSERT_TRUE(rig.backend->advertise(
            advert(0x0A1B2C3D4E02, "Mouse", {bt::vexil_uuid("00010000", le_node)})));
        ASSERT_TRUE(eventually([&] { return rig.recorder.events().size() == 1; }));
        // The recorder and the writer are both told of the plug, in no order between them.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(writer.mutex);
            return writer.writes.size() == 1;
        }));
        std::vector<devio::future<void>> writes;
        {
            std::lock_guard<std::mutex> lock(writer.mutex);
            writes.swap(writer.writes);
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_NO_THROW(writes[0].get());
        std::lock_guard<std::mutex> lock(rig.writes_mutex);
        EXPECT_EQ(rig.writes.size(), 1u);
        writer.unsubscribe(rig.bus);
    }
}

TEST(BluetoothLeBus, AdvertisementsWithoutTheVexilServiceAreNotKept) {
    le_rig rig;
    // Known to the radio, so that the advertisement that names the Vexil service opens.
    rig.add(0x0A1B2C3D4E02, false, true, "SN-2");
    scan_everything(rig);
    const std::string other = "0000180f-0000-1000-8000-00805f9b34fb";
    ASSERT_TRUE(rig.backend->advertise(advert(0x0A1B2C3D4E01, "Speaker", {other})));
    ASSERT_TRUE(rig.backend->advertise(
        advert(0x0A1B2C3D4E02, "Mouse", {other, bt::vexil_uuid("00050000", le_node)})));
    // The advertisements are handled in order: once the second has plugged its device the
    // first has been seen too.
    ASSERT_TRUE(eventually([&] { return rig.recorder.events().size() == 1; }));
    EXPECT_EQ(rig.recorder.events(), std::vector<std::string>{"plug 0a:1b:2c:3d:4e:02"});
    EXPECT_EQ(rig.bus->advertised_count(), 1u);

    ASSERT_TRUE(rig.manager->config_set(devio::ConfigItem4, false));
    EXPECT_TRUE(eventually([&] { return rig.bus->advertised_count() == 0; }))
        << "stopping the scan forgets the advertising devices";
}

TEST(BluetoothLeBus, AdvertisingDevicesAreRememberedUpToTheCap) {
    devio::testing::xlog_line_capture log;
    le_rig rig;
    scan_everything(rig);
    const std::string vexil = bt::vexil_uuid("00010000", le_node);
    constexpr int cap = 64, over = 6;
    // Nameless, so that none is opened: each is only remembered.
    for (int i = 0; i < cap + over; ++i)
        ASSERT_TRUE(rig.backend->advertise(advert(0x0A1B2C3D0000 + i, "", {vexil})));
    EXPECT_TRUE(eventually([&] {
        return log.lines_containing("advertising devices remembered already").size() == over;
    }));
    EXPECT_EQ(rig.bus->advertised_count(), static_cast<std::size_t>(cap));
    // One already remembered is still taken (its name now known), within the cap.
    ASSERT_TRUE(rig.backend->advertise(advert(0x0A1B2C3D0000, "Mouse", {vexil})));
    ASSERT_TRUE(rig.backend->advertise(advert(0x0A1B2C3DFFFF, "", {vexil})));
    EXPECT_TRUE(eventually([&] {
        return log.lines_containing("advertising devices remembered already").size() == over + 1;
    }));
    EXPECT_EQ(rig.bus->advertised_count(), static_cast<std::size_t>(cap));
    EXPECT_TRUE(rig.recorder.events().empty()) << "a device the radio does not know never opens";
}

TEST(BluetoothLeDevice, WritesFramedValuesAndTurnsNotificationsOnOnce) {
    le_rig rig;
    rig.add(0x0A1B2C3D4E01, true, true, "SN-1");
    const auto list = rig.bus->devices();
    ASSERT_EQ(list.size(), 1u);
    auto device = list[0];
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(devio::wait_for_completion(
        device->write({0x10, 0xFF, 0x00, 0x1D, 0x01, 0x02, 0x03}, true)));
    {
        std::lock_guard<std::mutex> lock(rig.writes_mutex);
        ASSERT_EQ(rig.writes.size(), 1u);
        bt::bytes expected{0x00, 0x1D, 0x01, 0x02, 0x03};
        expected.resize(18, 0);
        EXPECT_EQ(rig.writes[0], expected);
    }
    auto le = std::dynamic_pointer_cast<devio::BluetoothLeDevice>(device);
    EXPECT_EQ(rig.backend->cccd_writes(le->characteristic()), 1);
    EXPECT_TRUE(devio::wait_for_completion(device->write({0x11, 0xFF, 0x00, 0x1D}, true)));
    EXPECT_EQ(rig.backend->cccd_writes(le->characteristic()), 1);
}

TEST(BluetoothLeDevice, WriteWhileDisconnectedFailsAtOnce) {
    le_rig rig;
    const std::string path = rig.add(0x0A1B2C3D4E01, true, true, "SN-1");
    auto device = rig.bus->devices().at(0);
    ASSERT_TRUE(rig.backend->set_connected(path, false));
    ASSERT_TRUE(eventually([&] { return !device->connected(); }));
    auto le = std::dynamic_pointer_cast<devio::BluetoothLeDevice>(device);
    le->set_connected(false);
    EXPECT_FALSE(devio::wait_for_completion(device->write({0x10, 0xFF, 0x00}, false)));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::NotConnected);
    std::lock_guard<std::mutex> lock(rig.writes_mutex);
    EXPECT_TRUE(rig.writes.empty());
}

TEST(BluetoothLeDevice, PnpIdShorterThanFiveBytesIsRefused) {
    struct row {
        std::vector<std::uint8_t> value;
        std::optional<int> pid;
    };
    const std::vector<row> rows = {
        {{}, std::nullopt},
        {{0x02, 0x50, 0x7A, 0x01}, std::nullopt},
        {{0x02, 0x50, 0x7A, 0x01, 0x6B}, 0x6B01},
        {{0x02, 0x50, 0x7A, 0x02, 0x6B, 0x01, 0x00}, 0x6B02},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value.size());
        EXPECT_EQ(devio::pnpIdProductId(r.value), r.pid);
    }
    EXPECT_EQ(devio::leAddressText(0x0A1B2C3D4E5F), "0a:1b:2c:3d:4e:5f");
}

} // namespace
