// The GATT bus and its devices over the simulator's Bluetooth backend: a simulated mouse with
// the Vexil service, listed, opened, written and answered; what a lost link does to a write.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devio/bluetooth/gatt_bus.h"
#include "devio/bluetooth/gatt_device.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/sim/bt_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"
#include "support/gatt_node.h"
#include "support/request_outcome.h"
#include "support/sim_device.h"

namespace {

using devio::testing::failure_of;
using devio::testing::k_node;
namespace bt = ombi::platform::bt;
using devio::ErrorCode;

// The simulated mouse is attached before the bus is created, so the tests find it by asking
// devices() directly and need no subscriber. Writes go through the device the bus lists, and their
// effect is read from the backend or from the failure code.
class GattOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        bt::radio_info r;
        r.powered = true;
        radio = backend->add_radio(r)->path;
        model = std::make_shared<ombi::sim::simulated_device>(devio::testing::sim_description(),
                                                              "sim:mouse/gatt");
        plug = ombi::sim::bt_plug::attach(
            *backend, model,
            {radio, 0x7A5000010203ULL, bt::transport::le, k_node, 0x03C2, true, true});
        // A failure here skips the test body, but TearDown still runs; its reset() calls do
        // nothing on pointers that are still null.
        ASSERT_TRUE(plug);
        devio::GattContext c;
        c.backend = backend;
        c.jobs = manager->jobs;
        c.uuid_node = k_node;
        c.manager = manager;
        bus = devio::GattBus::create(c);
    }
    void TearDown() override {
        // The bus is let go first, while the simulated mouse is still attached.
        bus.reset();
        plug.reset();
    }

    std::shared_ptr<devio::testing::fake_device_manager> manager =
        std::make_shared<devio::testing::fake_device_manager>();
    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    std::string radio;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::unique_ptr<ombi::sim::bt_plug> plug;
    std::shared_ptr<devio::GattBus> bus;
};

TEST_F(GattOnSimulator, ListsTheInterfaceClosedWithItsProductId) {
    auto list = bus->devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->path(), plug->device().path);
    EXPECT_EQ(list[0]->product_id(), model->product_id());
    EXPECT_EQ(list[0]->bus_type(), devio::BusTypeGatt);
    // Listing must not open the device. The cast is unchecked and relies on this bus handing out
    // GattDevice objects.
    EXPECT_FALSE(std::static_pointer_cast<devio::GattDevice>(list[0])->is_open());
}

TEST_F(GattOnSimulator, TheCccdIsWrittenOnceOverManyWrites) {
    auto device = std::static_pointer_cast<devio::GattDevice>(bus->devices().at(0));
    ASSERT_TRUE(device->open());
    const std::vector<devio::Byte> ping = {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failure_of(device->write(ping, false)), ErrorCode::Success);
    // The CCCD is the descriptor that turns notifications on. The count covers open() and all
    // three writes together, so a write that set it again would make it more than 1.
    EXPECT_EQ(backend->cccd_writes(plug->characteristic_path()), 1);
}

// Two states give two errors: an open device whose link is lost reports FileHandleClosed, and
// after close() the same write reports FailedToOpenDevice.
TEST_F(GattOnSimulator, AWriteAfterTheLinkWentFails) {
    auto device = std::static_pointer_cast<devio::GattDevice>(bus->devices().at(0));
    ASSERT_TRUE(device->open());
    ASSERT_TRUE(backend->set_connected(plug->device().path, false));
    // Waits until the bus itself has dropped the link. A write made sooner could run before the
    // loss is handled and end differently.
    ASSERT_TRUE(ombi::testing::eventually([&] { return bus->tracked_links() == 0; }));
    const std::vector<devio::Byte> ping = {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A};
    EXPECT_EQ(failure_of(device->write(ping, false)), ErrorCode::FileHandleClosed);
    device->close();
    EXPECT_EQ(failure_of(device->write(ping, false)), ErrorCode::FailedToOpenDevice);
}

} // namespace
