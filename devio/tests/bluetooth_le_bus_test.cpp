#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/bluetooth/le_bus.h"
#include "devio/bluetooth/le_device.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"

namespace {

namespace bt = ombi::platform::bt;
using ombi::testing::eventually;

constexpr const char* node = "0a1b2c3d7a50";

struct plug_recorder : devio::Subscriber<devio::IIHardwareBus::PlugUnplug> {
    std::mutex mutex;
    std::vector<std::string> seen;
    void onPlug(std::shared_ptr<devio::IHardwareDevice> d) override { note("plug " + d->path()); }
    void onUnplug(std::shared_ptr<devio::IHardwareDevice> d) override {
        note("unplug " + d->path());
    }
    void onPowerChange(bool) override {}
    void note(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(std::move(s));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

struct le_rig {
    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    std::shared_ptr<devio::testing::fake_device_manager> manager =
        std::make_shared<devio::testing::fake_device_manager>();
    std::string radio;
    std::shared_ptr<devio::BluetoothLeBus> bus;
    plug_recorder recorder;
    std::mutex writes_mutex;
    std::vector<bt::bytes> writes;

    le_rig() {
        bt::radio_info r;
        r.powered = true;
        radio = backend->add_radio(r)->path;
        devio::BluetoothLeBus::Context c;
        c.backend = backend;
        c.manager = manager;
        c.jobs = manager->jobs;
        c.uuidNode = node;
        bus = devio::BluetoothLeBus::create(c);
        recorder.subscribe(bus, devio::immediate_executor());
    }
    ~le_rig() { bus->stop(); }

    // An LE device with the Vexil service and, when `serial` is not empty, a Device
    // Information service.
    std::string add(bt::address addr, bool paired, bool connected, std::string serial,
                    bt::bytes pnp = {0x02, 0x50, 0x7A, 0x01, 0x6B, 0x01, 0x00}) {
        bt::device_info d;
        d.radio_path = radio;
        d.addr = addr;
        d.name = "Mouse";
        d.paired = paired;
        d.connected = connected;
        d.link = bt::transport::le;
        std::vector<bt::gatt_service> db;
        if (!serial.empty()) {
            bt::gatt_service dis;
            dis.uuid = devio::deviceInformationServiceUuid;
            dis.characteristics.push_back(
                {"", devio::serialNumberStringUuid, bt::PROPERTY_READ, {}});
            dis.characteristics.push_back({"", devio::pnpIdUuid, bt::PROPERTY_READ, {}});
            db.push_back(dis);
        }
        bt::gatt_service vexil;
        vexil.uuid = bt::vexil_uuid("00010000", node);
        bt::gatt_characteristic io{"",
                                   bt::vexil_uuid("00010001", node),
                                   bt::PROPERTY_WRITE_WITHOUT_RESPONSE | bt::PROPERTY_NOTIFY,
                                   {{"", bt::cccd_uuid}}};
        vexil.characteristics.push_back(io);
        db.push_back(vexil);
        auto added = backend->add_device(
            d, db, [this](const bt::gatt_characteristic&, const bt::bytes& v, bt::write_type) {
                std::lock_guard<std::mutex> lock(writes_mutex);
                writes.push_back(v);
                return true;
            });
        const auto database = backend->database(added->path);
        if (!serial.empty()) {
            (void)backend->set_value(database[0].characteristics[0].path,
                                     bt::bytes(serial.begin(), serial.end()));
            (void)backend->set_value(database[0].characteristics[1].path, pnp);
        }
        return added->path;
    }
};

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
    c.uuidNode = node;
    c.clock = &clock;
    auto bus = devio::BluetoothLeBus::create(c);
    // Without the failed start marking the listing done this waits for the manual clock.
    EXPECT_TRUE(bus->devices().empty());
    bus->stop();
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
