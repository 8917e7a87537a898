/*
 * Pins down what the bus and device interfaces do by themselves, using two minimal implementations
 * that override little or nothing beyond what is required. The tests read the defaults an
 * implementer inherits, check that a device does not keep its bus alive, and follow one event from
 * a producer to its subscriber. A changed default shows up here, before it silently alters each
 * class that relies on it.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"
#include "devio/runtime/immediate_executor.h"

namespace {

// Overrides the device list alone, so whatever else the tests ask of it is answered by the
// interface.
class bare_bus : public devio::IHardwareBus {
public:
    std::vector<std::shared_ptr<devio::IHardwareDevice>> devices() override { return {}; }
};

// Gives fixed answers and does no input or output; what it leaves out, such as the report length
// and the timeout, is what the tests are after.
class bare_device : public devio::IHardwareDevice {
public:
    explicit bare_device(std::shared_ptr<devio::IHardwareBus> b) : m_bus(b) {}
    bool connected() override { return true; }
    bool open() override { return true; }
    void close() override {}
    devio::future<void> write(std::vector<devio::Byte>, bool) override {
        // Already completed, so a caller that waits on it returns at once.
        return devio::make_ready_future();
    }
    std::weak_ptr<devio::IHardwareBus> bus() override { return m_bus; }
    std::string path() override { return "/dev/hidraw7"; }
    int product_id() override { return 0x5a01; }
    std::string product_name() override { return "bare"; }
    devio::future<std::string> product_name_async() override {
        return devio::make_ready_future(std::string("bare"));
    }
    unsigned activity() override { return 0; }
    int bus_type() override { return devio::BusTypeUsbHid; }
    int device_index() override { return 0; }

private:
    // Weak, so that a device held by someone else does not prolong the life of its bus; users have
    // to lock it and check the result.
    std::weak_ptr<devio::IHardwareBus> m_bus;
};

TEST(HardwareInterfaces, ABusThatOnlyListsDevicesHasNothingElseToSay) {
    bare_bus bus;
    EXPECT_TRUE(bus.bluetooth_busses().empty());
    EXPECT_TRUE(bus.secondary_busses().empty());
    EXPECT_FALSE(bus.wants_combiner());
    EXPECT_EQ(bus.reserved_value(), 0u);
    EXPECT_NO_THROW(bus.persistent_data_directory("/nowhere"));
    EXPECT_NO_THROW(bus.refresh());
    // No executor exists until one is set, so a bus has to be given one before its executor is
    // used.
    EXPECT_FALSE(bus.executor().valid());
    bus.set_executor(devio::immediate_executor());
    EXPECT_EQ(bus.executor(), devio::immediate_executor());
}

TEST(HardwareInterfaces, ADeviceThatOverridesNothingOptionalIsAPlainVexil20Collection) {
    auto bus = std::make_shared<bare_bus>();
    bare_device device(bus);
    EXPECT_EQ(device.report_length(), 20);
    EXPECT_EQ(device.command_timeout(), 3000);
    EXPECT_EQ(device.feature_protocol(), devio::ProtocolVexil20);
    // The default key is the device's own path, so two devices with different paths do not share a
    // key.
    EXPECT_EQ(device.combine_key(), "/dev/hidraw7");
    // Bit and mask are equal by default: this one collection is all that the mask asks for.
    EXPECT_EQ(device.collection_bit(), 2);
    EXPECT_EQ(device.collection_mask(), 2);
    EXPECT_EQ(device.response_value(), 0u);
    EXPECT_EQ(device.context(), 0u);
    EXPECT_EQ(device.reserved_value(), 0u);
    EXPECT_TRUE(device.verify_connection_following_timeout());
    std::vector<std::string> paths;
    // The list is filled through the argument, and by default holds just the device's own path.
    device.paths(paths);
    EXPECT_EQ(paths, std::vector<std::string>({"/dev/hidraw7"}));
}

TEST(HardwareInterfaces, ADeviceWhoseBusIsGoneCannotReachIt) {
    auto bus = std::make_shared<bare_bus>();
    bare_device device(bus);
    EXPECT_EQ(device.bus().lock(), bus);
    // This drops the only owning reference; the device's weak one then locks to null instead of
    // dangling.
    bus.reset();
    EXPECT_EQ(device.bus().lock(), nullptr);
}

class read_recorder : public devio::Subscriber<devio::IIHardwareDevice::Read> {
public:
    std::vector<std::vector<devio::Byte>> reports;
    void onRead(std::vector<devio::Byte> data, unsigned, unsigned) override {
        reports.push_back(std::move(data));
    }
};

TEST(HardwareInterfaces, EachEventKindOfADeviceHasItsOwnSubscribers) {
    // A null bus is enough here, since delivering events does not involve the bus.
    auto device = std::make_shared<bare_device>(nullptr);
    read_recorder r;
    // Subscribing goes through the producer for reads alone, so the count for writes has to stay
    // at zero.
    r.subscribe(devio::IHardwareDevice::read_producer(device), devio::immediate_executor());
    EXPECT_EQ(device->devio::Producer<devio::IIHardwareDevice::Read>::subscriber_count(), 1);
    EXPECT_EQ(device->devio::Producer<devio::IIHardwareDevice::Write>::subscriber_count(), 0);
    // A device inherits one producer per event kind, so the base has to be named in full; the bare
    // member name would be ambiguous.
    device->devio::Producer<devio::IIHardwareDevice::Read>::produce(
        [](devio::IIHardwareDevice::Read* s) {
            s->onRead({0x11, 0xff}, 0, 2);
        },
        "bare_device::Read::onRead");
    // Fatal on purpose: the next check indexes the first report.
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0], std::vector<devio::Byte>({0x11, 0xff}));
}

} // namespace
