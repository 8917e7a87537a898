// The manager with the device library's own receiver bus (no stand-in): a simulated receiver
// with paired mice, plugged into the sim HID backend, arrives with its slots as devices.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "support/manager_event_recorder.h"
#include "support/manager_rig.h"
#include "support/sim_device.h"

namespace devio {
namespace {

using devio::testing::vendor;
using ombi::testing::eventually;
using testing::arrival_log;
using Texts = std::vector<std::string>;

// A Varrow receiver (0x5A01 in the deployment's table) with mice 0x6A90 and 0x6A91 paired on
// its first two slots.
ombi::sim::receiver_description receiver_with_two_mice() {
    ombi::sim::receiver_description d;
    d.product_id = 0x5A01;
    for (int slot : {0, 1}) {
        ombi::sim::paired_slot s;
        s.slot = slot;
        s.device = testing::sim_description();
        s.device.product_id = static_cast<std::uint16_t>(0x6A90 + slot);
        s.pairing.device_type = 2;
        d.paired.push_back(s);
    }
    return d;
}

class ManagerReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_shared<ombi::sim::simulated_receiver>(receiver_with_two_mice(),
                                                                "sim:receiver", clock);
        plug = ombi::sim::hid_plug::attach(*backend, model, vendor);
        ASSERT_TRUE(plug);
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = &clock;
        o.primary_bus = [this](DeviceManager& m) { return m.make_hid_bus(backend); };
        o.receiver_factory = [this](const ReceiverRequest& request) {
            ReceiverStack stack = make_receiver_bus(request);
            made.note(stack.bus, request.hardware);
            return stack;
        };
        manager = DeviceManager::create(o);
        ASSERT_TRUE(manager->persistent_data_directory(""));
        ASSERT_TRUE(manager->config_set(Varrow, true));
        log = std::make_unique<arrival_log>();
        log->subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
    }
    void TearDown() override {
        log.reset();
        testing::release(manager);
        plug.reset();
    }

    // The receiver buses the manager had made, and the channels they were made on. The
    // newest bus is held, so that a test can see who still listens to it once the manager is
    // done with it.
    struct made_stacks {
        void note(std::shared_ptr<IHardwareBus> bus, std::shared_ptr<IHardwareDevice> channel) {
            std::lock_guard<std::mutex> lock(mutex);
            busses.push_back(bus);
            channels.push_back(channel);
            newest = std::move(bus);
        }
        std::shared_ptr<IHardwareBus> take_newest() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::move(newest);
        }
        // How many of the buses and channels made so far still exist.
        std::size_t live() const {
            std::lock_guard<std::mutex> lock(mutex);
            std::size_t n = 0;
            for (const auto& b : busses)
                n += b.expired() ? 0 : 1;
            for (const auto& c : channels)
                n += c.expired() ? 0 : 1;
            return n;
        }
        std::size_t count() const {
            std::lock_guard<std::mutex> lock(mutex);
            return busses.size();
        }

        mutable std::mutex mutex;
        std::vector<std::weak_ptr<IHardwareBus>> busses;
        std::vector<std::weak_ptr<IHardwareDevice>> channels;
        std::shared_ptr<IHardwareBus> newest;
    } made;

    ombi::platform::manual_clock clock;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend =
        std::make_shared<ombi::platform::hid::sim_backend>(clock);
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::unique_ptr<ombi::sim::hid_plug> plug;
    std::shared_ptr<DeviceManager> manager;
    std::unique_ptr<arrival_log> log;
};

TEST_F(ManagerReceiver, AReceiverWithTwoPairedMiceGivesThreeArrivalsAndUnplugRemovesSlotsFirst) {
    ASSERT_TRUE(eventually([&] { return log->size() == 3; })) << log->size();
    EXPECT_EQ(log->events(), (Texts{"arrive 5a01", "arrive 6a90", "arrive 6a91"}));
    const auto devices = manager->devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(manager->devices_on_bus(devices.at(0)).size(), 2u);

    log->clear();
    plug->unplug();
    ASSERT_TRUE(eventually([&] { return log->size() == 3; })) << log->size();
    EXPECT_EQ(log->events(), (Texts{"remove 6a90", "remove 6a91", "remove 5a01"}));
    EXPECT_TRUE(manager->devices().empty());
}

// Each unplug takes down the receiver's bus for good: the manager stops listening to it and
// lets it go with its devices and its channel, so that a hundred replugs leave one receiver's
// worth behind, not a hundred. The cycles wait for the manager's list rather than for a number
// of events: under load a replug is at times announced as arrivals, removals and arrivals
// again, and what is counted here is what stays behind, whatever the road.
TEST_F(ManagerReceiver, AReplugLeavesNothingOfTheOldReceiverBehind) {
    testing::live_devices devices;
    devices.subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
    ASSERT_TRUE(eventually([&] { return manager->devices().size() == 3; }));
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        plug->unplug();
        ASSERT_TRUE(eventually([&] { return manager->devices().empty(); }))
            << ::testing::PrintToString(log->events());
        std::shared_ptr<IHardwareBus> old = made.take_newest();
        ASSERT_TRUE(old);
        EXPECT_EQ(old->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 0)
            << "the manager still listens to the bus of an unplugged receiver";
        old.reset();
        ASSERT_TRUE(eventually([&] { return made.live() == 0 && devices.live() == 0; }))
            << made.live() << " buses and channels, " << devices.live() << " devices";

        log->clear();
        ASSERT_TRUE(plug->plug());
        ASSERT_TRUE(eventually([&] { return manager->devices().size() == 3; }))
            << ::testing::PrintToString(log->events());
    }
    EXPECT_GE(made.count(), 101u);
    EXPECT_EQ(manager->devices().size(), 3u);
}

} // namespace
} // namespace devio
