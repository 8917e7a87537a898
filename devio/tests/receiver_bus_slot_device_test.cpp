// The slot device of a paired device: its traffic by device index through the receiver, its
// connection answers, its per-slot caches, and what it does once the receiver has gone.

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/varrow_device.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/line_log.h"
#include "ombi/testing/shared_promise.h"
#include "support/receiver_bus_rig.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::bus_rig;
using devio::testing::failure_code;
using devio::testing::hex_bytes;
using devio::testing::hex_text;
using devio::testing::receiver_with_mice;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using Texts = std::vector<std::string>;

// What a slot device hands on: its Read events and its Write events, as hex.
class traffic_recorder : public devio::Subscriber<devio::IIHardwareDevice::Read>,
                         public devio::Subscriber<devio::IIHardwareDevice::Write> {
public:
    void onRead(std::vector<Byte> report, unsigned, unsigned) override {
        add("read " + hex_text(report));
    }
    void onWrite(std::vector<Byte> report, ErrorCode, unsigned) override {
        add("write " + hex_text(report));
    }
    void onTrafficRead(std::vector<Byte>, ErrorCode, unsigned) override {}
    Texts seen() const { return m_log.lines(); }

private:
    void add(std::string s) { m_log.add(std::move(s)); }
    ombi::testing::line_log m_log;
};

struct SlotDevice : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(rig.enumerate());
        slot = rig.bus->slot_device(2);
        ASSERT_TRUE(slot);
    }
    void TearDown() override {
        if (listening) {
            traffic->devio::Subscriber<devio::IIHardwareDevice::Read>::unsubscribe(
                devio::IHardwareDevice::read_producer(slot));
            traffic->devio::Subscriber<devio::IIHardwareDevice::Write>::unsubscribe(
                devio::IHardwareDevice::write_producer(slot));
        }
    }
    void listen() {
        listening = true;
        traffic->devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
            devio::IHardwareDevice::read_producer(slot), devio::immediate_executor());
        traffic->devio::Subscriber<devio::IIHardwareDevice::Write>::subscribe(
            devio::IHardwareDevice::write_producer(slot), devio::immediate_executor());
    }

    ombi::platform::manual_clock clock;
    bus_rig rig{clock, receiver_with_mice(receiver_kind::halcyn, {0, 2})};
    std::shared_ptr<devio::VarrowDevice> slot;
    std::shared_ptr<traffic_recorder> traffic = std::make_shared<traffic_recorder>();
    bool listening = false;
};

// Whatever index the caller wrote, the report leaves with the slot's; the device's answer
// comes back with the receiver's own index, as if the device were attached directly. Only
// this slot's writes are handed to it.
TEST_F(SlotDevice, TrafficTravelsByTheSlotsDeviceIndex) {
    listen();
    ASSERT_EQ(failure_code(slot->write(hex_bytes("10 77 00 1a 00 00 5a"), true)),
              ErrorCode::Success);
    ASSERT_TRUE(rig.wait_written("10 03 00 1a 00 00 5a", 1));
    ASSERT_TRUE(eventually([&] { return traffic->seen().size() == 2; }));
    // The write's event and the answer come from two threads, in either order.
    Texts seen = traffic->seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen[0].substr(0, 25), "read 11 ff 00 1a 04 02 5a");
    EXPECT_EQ(seen[1], "write 10 03 00 1a 00 00 5a");

    // A write to the other slot is no business of this one.
    const std::shared_ptr<devio::VarrowDevice> other = rig.bus->slot_device(0);
    ASSERT_EQ(failure_code(other->write(hex_bytes("10 00 00 1a 00 00 5b"), true)),
              ErrorCode::Success);
    ASSERT_TRUE(rig.wait_written("10 01 00 1a 00 00 5b", 1));
    rig.quiesce();
    EXPECT_EQ(traffic->seen().size(), 2u);
}

// A connected slot's traffic goes to its slot device as it is read, unless a report read
// before it still waits on the manager's queue: here the device's link went down and then
// it spoke again, so it ends connected, as the two came in that order.
TEST_F(SlotDevice, ItsTrafficNeverOvertakesAReportReadBeforeIt) {
    listen();
    ombi::testing::shared_promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    rig.manager->jobs.async([open] { open.wait(); }, "hold the queue").ignore();
    const std::vector<Byte> link_down = hex_bytes("10 03 41 04 42 92 6a");
    const std::vector<Byte> answer = hex_bytes(devio::testing::long_hex("11 03 00 1a 04 02 5a"));
    rig.bus->onRead(link_down, 0, static_cast<unsigned>(link_down.size()));
    rig.bus->onRead(answer, 0, static_cast<unsigned>(answer.size()));
    EXPECT_EQ(traffic->seen(), Texts{});
    gate.set_value();
    rig.settle();
    EXPECT_EQ(traffic->seen(), Texts{"read " + devio::testing::long_hex("11 ff 00 1a 04 02 5a")});
    EXPECT_TRUE(slot->connected());
}

// Without anything queued, the traffic reaches the slot device while it is read.
TEST_F(SlotDevice, ItsTrafficIsHandedOnAsItIsRead) {
    listen();
    ombi::testing::shared_promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    rig.settle();
    rig.manager->jobs.async([open] { open.wait(); }, "hold the queue").ignore();
    const std::vector<Byte> answer = hex_bytes(devio::testing::long_hex("11 03 00 1a 04 02 5b"));
    rig.bus->onRead(answer, 0, static_cast<unsigned>(answer.size()));
    EXPECT_EQ(traffic->seen(), Texts{"read " + devio::testing::long_hex("11 ff 00 1a 04 02 5b")});
    gate.set_value();
}

TEST_F(SlotDevice, ADisconnectedSlotSendsNothing) {
    rig.receive("10 03 41 04 42 92 6a");
    ASSERT_FALSE(slot->connected());
    rig.wire->forget_written();
    EXPECT_EQ(failure_code(slot->write(hex_bytes("10 03 00 1a 00 00 5a"), true)),
              ErrorCode::NotConnected);
    rig.quiesce();
    EXPECT_EQ(rig.commands(), Texts{});
}

TEST_F(SlotDevice, AfterADisconnectionATimeoutIsNotTrustedUntilTheNextWrite) {
    EXPECT_TRUE(slot->verify_connection_following_timeout());
    slot->processDisconnect();
    EXPECT_FALSE(slot->verify_connection_following_timeout());
    slot->processConnect();
    EXPECT_FALSE(slot->verify_connection_following_timeout());
    ASSERT_EQ(failure_code(slot->write(hex_bytes("10 03 00 1a 00 00 5a"), true)),
              ErrorCode::Success);
    EXPECT_TRUE(slot->verify_connection_following_timeout());
}

TEST_F(SlotDevice, WithTheReceiverGoneEveryForwardingFails) {
    std::weak_ptr<devio::VarrowBus> bus = rig.bus;
    rig.bus.reset();
    ASSERT_TRUE(eventually([&] { return bus.expired(); }));
    EXPECT_EQ(failure_code(slot->write(hex_bytes("10 03 00 1a 00 00 5a"), true)),
              ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(slot->product_name_async()), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(slot->halcyn_pairing_info_async()), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(slot->pairing_info_async()), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(slot->set_software_present_async()), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(slot->parent_shutdown_async()), ErrorCode::DeviceRemoved);
    EXPECT_FALSE(slot->bus().lock());
    EXPECT_EQ(slot->context(), 0u);
    EXPECT_TRUE(slot->product_name().empty());
}

// The slot keeps the receiver's first answer about its pairing. Two threads ask at once,
// before and after it is stored: both get that answer, and the receiver is asked no more
// once it is stored. (The cache's flag is read and written under its mutex; run under
// ThreadSanitizer, this is what shows it.)
TEST_F(SlotDevice, ItsPairingRecordsAreAskedOnceAndSharedAcrossThreads) {
    constexpr int k_asks = 25;
    struct answers {
        std::vector<devio::HalcynPairing::Info> halcyn;
        std::vector<devio::PairingInfo> pairing;
    };
    auto ask = [this] {
        answers a;
        for (int i = 0; i < k_asks; ++i) {
            a.halcyn.push_back(slot->halcyn_pairing_info_async().get());
            a.pairing.push_back(slot->pairing_info_async().get());
        }
        return a;
    };
    std::future<answers> other = std::async(std::launch::async, ask);
    const answers mine = ask();
    const answers theirs = other.get();
    const devio::HalcynPairing::Info first = mine.halcyn.front();
    EXPECT_EQ(first.pid, 0x6A92);
    EXPECT_EQ(first.device_type, 2);
    for (const answers* a : {&mine, &theirs}) {
        for (const devio::HalcynPairing::Info& h : a->halcyn) {
            EXPECT_EQ(h.pid, first.pid);
            EXPECT_EQ(h.device_type, first.device_type);
            EXPECT_EQ(h.unit_id, first.unit_id);
        }
        for (const devio::PairingInfo& p : a->pairing)
            EXPECT_EQ(p.pid, a->pairing.front().pid);
    }
    rig.quiesce();
    const std::size_t asked = rig.commands().size();
    slot->halcyn_pairing_info_async().get();
    slot->pairing_info_async().get();
    rig.quiesce();
    EXPECT_EQ(rig.commands().size(), asked);
}

TEST_F(SlotDevice, ItsNameIsAskedOfTheReceiverEachTime) {
    EXPECT_EQ(slot->product_name(), "Ombrisk Glide Mouse M7");
    const std::size_t asked = rig.wire->written().size();
    EXPECT_EQ(slot->product_name(), "Ombrisk Glide Mouse M7");
    EXPECT_GT(rig.wire->written().size(), asked);
}

} // namespace
