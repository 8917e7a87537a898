// The device's connection state machine on a simulated device: what the first question
// answers, the events of connects, disconnects, access changes and the manager's active
// state (and their order), the postponed connect, fast disconnects and removal.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/runtime/exceptions.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/device_event_recorder.h"
#include "support/request_outcome.h"
#include "support/sim_device.h"

namespace {

using devio::testing::ended;
using devio::testing::failure_of;
using devio::testing::k_ping;
using namespace std::chrono_literals;
using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using Bytes = std::vector<Byte>;
using Events = std::vector<std::string>;
using ombi::testing::eventually;

struct DeviceConnection : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::device_event_recorder heard;
    devio::testing::sim_device_rig rig{clock};

    void listen() {
        heard.listen_to(rig.device);
        rig.settle();
    }
    void ping() {
        rig.device->set_feature_protocol(devio::ProtocolVexil20);
        Bytes answer;
        ASSERT_TRUE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
    }
};

TEST(DeviceConnectionFirstQuestion, FixesTheReportedStateWithoutAnEvent) {
    struct row {
        bool manager_active;
        bool connected;
        unsigned reported;
    };
    for (const row r : {row{true, true, 2}, row{false, false, 1}}) {
        SCOPED_TRACE(r.manager_active);
        ombi::platform::manual_clock clock;
        devio::testing::device_event_recorder heard;
        devio::testing::sim_device_rig rig(clock, devio::testing::sim_description(), "sim:mouse",
                                           r.manager_active);
        heard.subscribe(devio::IDevice::connect_producer(rig.device), devio::immediate_executor());
        EXPECT_EQ(rig.device->reported_state(), 0u);
        EXPECT_EQ(rig.device->connected(), r.connected);
        EXPECT_EQ(rig.device->reported_state(), r.reported);
        rig.settle();
        EXPECT_EQ(heard.events(), Events{});
    }
}

TEST_F(DeviceConnection, AConnectWhileActiveAnnouncesTheDeviceThenItsSettings) {
    listen();
    rig.hardware_connects();
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"connect", "connect settings=false"}));
    EXPECT_TRUE(heard.all_from(rig.device.get()));
    EXPECT_EQ(rig.device->reported_state(), 2u);
    EXPECT_TRUE(rig.device->connected());
}

TEST_F(DeviceConnection, ADisconnectIsAnnouncedWhateverTheStateWas) {
    listen();
    rig.hardware_disconnects();
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_FALSE(rig.device->connected());
    EXPECT_EQ(rig.device->reported_state(), 1u);
    rig.hardware_disconnects();
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"disconnect", "disconnect"}));
}

TEST_F(DeviceConnection, AConnectWithinASecondOfTheLastReportWaitsForTheConnectTimer) {
    listen();
    ping(); // the last report is now
    rig.hardware_connects();
    rig.settle();
    EXPECT_EQ(heard.events(), Events{});
    ASSERT_TRUE(clock.wait_for_waiters(1)); // the connect timer
    clock.advance(999ms);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    rig.settle();
    EXPECT_EQ(heard.events(), Events{});
    clock.advance(1ms);
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"connect", "connect settings=false"}));
}

TEST_F(DeviceConnection, AccessChangesAreAnnouncedAndChangeNothingElse) {
    listen();
    auto hw = devio::IHardwareDevice::connect_producer(rig.hardware);
    hw->produce([](devio::IIHardwareDevice::Connect* s) { s->onAccessDenied(nullptr); }, "test");
    hw->produce([](devio::IIHardwareDevice::Connect* s) { s->onAccessRestored(nullptr); }, "test");
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"access denied", "access restored"}));
    EXPECT_TRUE(rig.device->connected());
}

TEST_F(DeviceConnection, TheManagersActiveStateDisconnectsAndReconnects) {
    listen();
    ASSERT_TRUE(rig.manager->set_active(false));
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_FALSE(rig.device->connected());
    // While inactive a connect is ignored: the device does not become usable.
    rig.hardware_connects();
    rig.settle();
    EXPECT_FALSE(rig.device->connected());
    ASSERT_TRUE(rig.manager->set_active(true));
    ASSERT_TRUE(heard.wait_for(3));
    EXPECT_EQ(heard.events(), (Events{"disconnect", "connect", "connect settings=false"}));
    EXPECT_TRUE(rig.device->connected());
}

TEST(DeviceConnectionInactive, ADeviceMadeWhileInactiveConnectsWhenTheManagerGoesActive) {
    ombi::platform::manual_clock clock;
    devio::testing::device_event_recorder heard;
    devio::testing::sim_device_rig rig(clock, devio::testing::sim_description(), "sim:mouse",
                                       false);
    heard.listen_to(rig.device);
    EXPECT_FALSE(rig.device->connected());
    ASSERT_TRUE(rig.manager->set_active(true));
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"connect", "connect settings=false"}));
    EXPECT_TRUE(rig.device->connected());
}

TEST_F(DeviceConnection, AFastDisconnectFailsTheCommandAtOnceAndAConnectEndsIt) {
    listen();
    rig.device->set_feature_protocol(devio::ProtocolVexil20);
    rig.model->set_silent(true);
    devio::future<Bytes> waiting = rig.device->send(k_ping, Cached::No, {}, nullptr, 0, 0);
    ASSERT_TRUE(clock.wait_for_waiters(1)); // the answer wait
    rig.model->disconnect_fast();
    // No time passes: the wait ends because the link went.
    ASSERT_TRUE(eventually([&] { return ended(waiting); }));
    EXPECT_EQ(failure_of(std::move(waiting)), ErrorCode::NotConnected);
    EXPECT_TRUE(rig.device->fast_disconnected());
    devio::future<Bytes> refused = rig.device->send(k_ping, Cached::No, {}, nullptr, 0, 0);
    ASSERT_TRUE(ended(refused));
    EXPECT_EQ(failure_of(std::move(refused)), ErrorCode::NotConnected);
    rig.settle();
    EXPECT_EQ(heard.events(), Events{}) << "a fast disconnect is no event of its own";

    rig.model->set_silent(false);
    rig.model->reconnect();
    rig.hardware_connects();
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_FALSE(rig.device->fast_disconnected());
    Bytes answer;
    EXPECT_TRUE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
    EXPECT_EQ(answer.at(6), 0x5A);
}

TEST_F(DeviceConnection, AfterUninitTheDeviceIsRemovedAndRefusesToWrite) {
    listen();
    rig.device->set_feature_protocol(devio::ProtocolVexil20);
    rig.device->uninitDevice();
    EXPECT_TRUE(rig.device->isRemoved());
    const std::size_t received = rig.model->reports_received();
    EXPECT_EQ(failure_of(rig.device->send(k_ping, Cached::No, {}, nullptr, 0, 0)),
              ErrorCode::DeviceRemoved);
    EXPECT_EQ(rig.model->reports_received(), received);
    // Both subscriptions were dropped; the next question takes them again.
    EXPECT_TRUE(rig.device->connected());
    rig.hardware_disconnects();
    ASSERT_TRUE(heard.wait_for(1));
}

TEST_F(DeviceConnection, DestroyingTheDeviceEndsEveryRequestItHeld) {
    listen();
    rig.device->set_feature_protocol(devio::ProtocolVexil20);
    rig.device->set_retries(9, 2, 0);
    rig.model->set_silent(true);
    std::vector<devio::future<Bytes>> sent;
    for (Byte i = 0; i < 3; ++i)
        sent.push_back(
            rig.device->send({0x10, 0xFF, 0x03, 0x10, i}, Cached::No, {}, nullptr, 0, 0));
    ASSERT_TRUE(clock.wait_for_waiters(1)); // the answer wait of the first
    rig.device.reset();
    // A job of the manager's queue may hold the device a moment longer; the owner's queue is
    // what it stops before destroying the rest, so that much is waited for.
    rig.settle();
    // Letting go ends the request in flight at once and fails the queued ones, all as removed
    // (the link is cut on the way, but the device is gone, not disconnected); nothing of the
    // device is left waiting on the clock or holding the hardware, which the owner may destroy
    // next. No time is stepped.
    EXPECT_EQ(clock.waiters(), 0u);
    EXPECT_EQ(rig.hardware.use_count(), 1);
    for (const auto& f : sent)
        ASSERT_TRUE(ended(f));
    for (auto& f : sent)
        EXPECT_EQ(failure_of(std::move(f)), ErrorCode::DeviceRemoved);
}

} // namespace
