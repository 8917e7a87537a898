// The device manager over the sim HID backend: the bus stack it builds, which plugged devices
// become devices, arrivals and removals in order, and re-stacking after configuration changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/test_root.h"
#include "support/manager_event_recorder.h"
#include "support/manager_rig.h"
#include "support/sim_device.h"
#include "support/xlog_line_capture.h"

namespace devio {
namespace {

using devio::testing::sorted;
using devio::testing::vendor;
using ombi::testing::eventually;
using testing::arrival_log;
using testing::receiver_script;
using testing::receiver_stack_rig;

const char* const receiver_path = "sim:receiver";

// A mouse (0x6A82) and a receiver (0x5A01, whose stack the rig makes with slots 0x6A90 and
// 0x6A91) plugged into the sim backend before the manager starts.
class ManagerStack : public ::testing::Test {
protected:
    void SetUp() override {
        mouse_model = std::make_shared<ombi::sim::simulated_device>(testing::sim_description(),
                                                                    "sim:mouse", clock);
        ombi::sim::receiver_description r;
        r.product_id = 0x5A01;
        receiver_model = std::make_shared<ombi::sim::simulated_receiver>(r, receiver_path, clock);
        mouse = ombi::sim::hid_plug::attach(*backend, mouse_model, vendor);
        receiver = ombi::sim::hid_plug::attach(*backend, receiver_model, vendor);
        ASSERT_TRUE(mouse && receiver);
    }
    void TearDown() override {
        for (auto& l : logs)
            l.reset();
        testing::release(manager);
        mouse.reset();
        receiver.reset();
    }

    // The receiver's hardware path as the combiner presents it (its collections' parent).
    std::shared_ptr<DeviceManager> make() {
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = &clock;
        o.primary_bus = [this](DeviceManager& m) {
            if (stack_gate.valid())
                stack_gate.wait();
            ++stacks;
            std::shared_ptr<IHardwareBus> bus = m.make_hid_bus(backend);
            std::lock_guard<std::mutex> lock(made_mutex);
            made_busses.push_back(bus);
            return bus;
        };
        o.receiver_factory = receivers.factory();
        manager = DeviceManager::create(o);
        return manager;
    }
    arrival_log& subscribe() {
        logs.push_back(std::make_unique<arrival_log>());
        logs.back()->subscribe(IDeviceManager::arrival_removal_producer(manager),
                               immediate_executor());
        return *logs.back();
    }
    // What the device provider does first (its start sequence), with the items given.
    void provider_start(const std::vector<ConfigItem>& items) {
        ASSERT_TRUE(manager->persistent_data_directory(""));
        for (ConfigItem item : items)
            ASSERT_TRUE(manager->config_set(item, true)) << config_item_name(item);
    }
    // The path the receiver's own device has (what the rig keys its script by).
    std::string receiver_hardware_path() {
        for (const auto& d : manager->devices())
            if (d->pid() == 0x5A01)
                return d->path();
        return "";
    }

    ombi::platform::manual_clock clock;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend =
        std::make_shared<ombi::platform::hid::sim_backend>(clock);
    std::shared_ptr<ombi::sim::simulated_device> mouse_model;
    std::shared_ptr<ombi::sim::simulated_receiver> receiver_model;
    std::unique_ptr<ombi::sim::hid_plug> mouse;
    std::unique_ptr<ombi::sim::hid_plug> receiver;
    receiver_stack_rig receivers{clock};
    std::atomic<int> stacks{0};
    // When set, the stack is built only once it is ready.
    std::shared_future<void> stack_gate;
    std::shared_ptr<DeviceManager> manager;
    std::vector<std::unique_ptr<arrival_log>> logs;
    // Every bottom bus a stack was built on.
    std::mutex made_mutex;
    std::vector<std::weak_ptr<IHardwareBus>> made_busses;
};

TEST_F(ManagerStack, TheConfigurationDecidesWhichPluggedDevicesAreTaken) {
    struct row {
        const char* what;
        std::vector<ConfigItem> items;
        std::vector<std::string> arrivals;
    };
    const std::vector<row> rows = {
        {"the defaults take no USB device", {}, {}},
        {"Usb alone: the receiver is a plain device, without slots",
         {Usb},
         {"arrive 5a01", "arrive 6a82"}},
        {"Varrow alone: the receiver and its slots, not the mouse",
         {Varrow},
         {"arrive 5a01", "arrive 6a90", "arrive 6a91"}},
        {"the provider's items: everything",
         {Usb, Varrow, Bluetooth, Ble, ResetPolicy2},
         {"arrive 5a01", "arrive 6a82", "arrive 6a90", "arrive 6a91"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        logs.clear();
        make();
        provider_start(r.items);
        arrival_log& log = subscribe();
        // The listing waits for the connection, whose receivers' enumerations are in it.
        const auto listed = manager->devices();
        EXPECT_EQ(listed.size(), r.arrivals.size());
        EXPECT_EQ(sorted(log.events()), r.arrivals);
        EXPECT_EQ(manager->snapshot().top_level_busses, 1u) << "the combiner over the HID bus";
        logs.clear();
        testing::release(manager);
    }
    EXPECT_EQ(stacks, static_cast<int>(rows.size())) << "one stack per manager";
}

TEST_F(ManagerStack, AReceiverArrivesBeforeItsSlotsAndLeavesAfterThem) {
    make();
    provider_start({Varrow});
    arrival_log& log = subscribe();
    manager->devices();
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"arrive 5a01", "arrive 6a90", "arrive 6a91"}));
    const auto receiver_device = manager->devices().at(0);
    EXPECT_EQ(manager->devices_on_bus(receiver_device).size(), 2u);

    log.clear();
    receiver->unplug();
    ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"remove 6a90", "remove 6a91", "remove 5a01"}));
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(manager->snapshot().added_busses, 1u) << "the receiver's bus is forgotten";
}

TEST_F(ManagerStack, ADevicePluggedLaterIsTakenOnlyWhenTheConfigurationAllowsIt) {
    mouse->unplug();
    make();
    provider_start({Varrow});
    arrival_log& log = subscribe();
    manager->devices();
    log.clear();

    // The mouse first, then a receiver that is taken: once that one has arrived, the mouse's
    // plug has been handled too (one bus thread, one manager queue).
    ASSERT_TRUE(mouse->plug());
    ombi::sim::receiver_description small;
    small.product_id = 0x5A04;
    small.slot_count = 1;
    auto second = std::make_shared<ombi::sim::simulated_receiver>(small, "sim:small", clock);
    auto second_plug = ombi::sim::hid_plug::attach(*backend, second, vendor);
    ASSERT_TRUE(eventually([&] { return log.size() >= 3; }));
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"arrive 5a04", "arrive 6a90", "arrive 6a91"}));
    for (const auto& d : manager->devices())
        EXPECT_NE(d->pid(), 0x6A82u) << "the excluded mouse was made";
    testing::release(manager);
}

TEST_F(ManagerStack, TwoSubscribersShareOneConnection) {
    make();
    provider_start({Usb});
    // Both are subscribed before the first subscription's connection can make any arrival.
    std::promise<void> both_subscribed;
    stack_gate = both_subscribed.get_future().share();
    arrival_log& first = subscribe();
    arrival_log& second = subscribe();
    both_subscribed.set_value();
    manager->devices();
    EXPECT_EQ(stacks, 1);
    EXPECT_EQ(sorted(first.events()), (std::vector<std::string>{"arrive 5a01", "arrive 6a82"}));
    EXPECT_EQ(first.events(), second.events());
}

// A new stack replaces the old one whole: the old buses are closed and let go, with every
// device made on them, however often the configuration changes.
TEST_F(ManagerStack, ARestackLeavesNothingOfTheOldStackBehind) {
    make();
    provider_start({Usb, Varrow});
    testing::live_devices devices;
    devices.subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
    const std::size_t present = manager->devices().size();
    ASSERT_EQ(present, 4u);
    auto live_busses = [this] {
        std::lock_guard<std::mutex> lock(made_mutex);
        return std::count_if(made_busses.begin(), made_busses.end(),
                             [](const std::weak_ptr<IHardwareBus>& b) { return !b.expired(); });
    };
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(manager->config_set(ConfigItem13, cycle % 2 == 0));
        ASSERT_EQ(manager->devices().size(), present);
        ASSERT_TRUE(eventually([&] { return live_busses() == 1 && devices.live() == present; }))
            << live_busses() << " bottom buses, " << devices.live() << " devices";
    }
    EXPECT_EQ(stacks, 101);
}

TEST_F(ManagerStack, AChangeDuringTheFirstConnectionStacksOnceMoreWhenItEnds) {
    make();
    provider_start({Varrow});
    // The receiver's first enumeration holds the first connection open.
    receivers.set_holds(receiver_path, 1);
    arrival_log& log = subscribe();
    ASSERT_TRUE(eventually([&] { return receivers.held() == 1; }));

    future<void> change = manager->config_set_async(Usb, true);
    auto during = manager->snapshot();
    EXPECT_TRUE(during.connecting);
    EXPECT_FALSE(during.connected);
    EXPECT_EQ(stacks, 1) << "no second connection beside the running one";

    receivers.release();
    ASSERT_TRUE(wait_for_completion(std::move(change)));
    EXPECT_EQ(stacks, 2);
    auto after = manager->snapshot();
    EXPECT_TRUE(after.connected);
    EXPECT_FALSE(after.connecting);
    EXPECT_EQ(after.top_level_busses, 1u);
    // The first pass ends with its receiver and slots, is taken down, and the second pass
    // brings everything the new configuration takes.
    const std::vector<std::string> first_pass = {"arrive 5a01", "arrive 6a90", "arrive 6a91",
                                                 "remove 6a90", "remove 6a91", "remove 5a01"};
    const std::vector<std::string> second_pass = {"arrive 5a01", "arrive 6a82", "arrive 6a90",
                                                  "arrive 6a91"};
    auto events = log.events();
    ASSERT_EQ(events.size(), first_pass.size() + second_pass.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6), first_pass);
    EXPECT_EQ(sorted(std::vector<std::string>(events.begin() + 6, events.end())), second_pass);
}

TEST_F(ManagerStack, AChangeDuringARestackOnlyAsksTheRunningOneToRepeat) {
    make();
    provider_start({Varrow});
    subscribe();
    manager->devices();
    ASSERT_EQ(stacks, 1);

    receivers.set_holds(receiver_path, 1);
    future<void> first = manager->config_set_async(Usb, true);
    ASSERT_TRUE(eventually([&] { return receivers.held() == 1; }));
    EXPECT_EQ(stacks, 2);
    future<void> second = manager->config_set_async(GenericCache, true);
    future<void> third = manager->config_set_async(Bluetooth, true);
    EXPECT_EQ(stacks, 2) << "a second connection was started beside the running one";
    EXPECT_TRUE(manager->snapshot().connecting);

    receivers.release();
    ASSERT_TRUE(wait_for_completion(std::move(first)));
    ASSERT_TRUE(wait_for_completion(std::move(second)));
    ASSERT_TRUE(wait_for_completion(std::move(third)));
    EXPECT_EQ(stacks, 3) << "exactly one repeat";
    EXPECT_EQ(manager->snapshot().top_level_busses, 1u);
    EXPECT_EQ(manager->devices().size(), 4u);
}

// Every device the manager makes, receivers and their slots included, keeps its feature cache
// in the folder the provider gave, whether it came before the devices or after them.
TEST_F(ManagerStack, EveryDeviceItMakesKeepsItsCacheInTheDataFolder) {
    ombi::testing::test_root root;
    const std::string folder = (root.local_app_data() / "devio_cache").string() + "/";
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "folder given first" : "folder given after the listing");
        testing::xlog_line_capture log;
        make();
        if (before) {
            ASSERT_TRUE(manager->persistent_data_directory(folder));
        }
        for (ConfigItem item : {Usb, Varrow})
            ASSERT_TRUE(manager->config_set(item, true));
        subscribe();
        ASSERT_EQ(manager->devices().size(), 4u);
        if (!before) {
            ASSERT_TRUE(manager->persistent_data_directory(folder));
        }
        // The cache's own line for each device it was given the folder: "pid=0x6a82 dir=...".
        std::set<std::string> given;
        for (const std::string& line : log.lines_containing(" dir=" + folder)) {
            const std::size_t at = line.find("pid=0x");
            if (at != std::string::npos)
                given.insert(line.substr(at, line.find(' ', at) - at));
        }
        EXPECT_EQ(given,
                  (std::set<std::string>{"pid=0x5a01", "pid=0x6a82", "pid=0x6a90", "pid=0x6a91"}));
        logs.clear();
        testing::release(manager);
    }
}

// Resume and session activity: which of them enumerate the receivers again, list their buses
// and have every device confirm its configuration. Each row starts from the state the row
// before it left.
TEST_F(ManagerStack, ResumeAndActivationEnumerateTheReceiversAgain) {
    make();
    provider_start({Usb, Varrow});
    arrival_log& log = subscribe();
    ASSERT_EQ(manager->devices().size(), 4u);
    struct row {
        const char* what;
        std::function<void()> action;
        int enumerations;
        int listings;
        // The devices whose configuration was confirmed.
        std::set<std::string> confirmed;
    };
    const std::vector<row> rows = {
        {"resume",
         [this] { backend->resume(); },
         1,
         0,
         {"pid = 0x5a01", "pid = 0x6a82", "pid = 0x6a90", "pid = 0x6a91"}},
        {"becoming inactive", [this] { ASSERT_TRUE(manager->set_active(false)); }, 0, 0, {}},
        {"inactive again", [this] { ASSERT_TRUE(manager->set_active(false)); }, 0, 0, {}},
        {"becoming active", [this] { ASSERT_TRUE(manager->set_active(true)); }, 1, 1, {}},
        {"resume while inactive",
         [this] {
             ASSERT_TRUE(manager->set_active(false));
             backend->resume();
         },
         1,
         0,
         {"pid = 0x5a01", "pid = 0x6a82", "pid = 0x6a90", "pid = 0x6a91"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const int enumerations = receivers.enumerations(receiver_path);
        const int listings = receivers.bus_of(receiver_path)->listings;
        testing::xlog_line_capture lines;
        r.action();
        if (r.enumerations > 0) {
            EXPECT_TRUE(eventually([&] {
                return receivers.enumerations(receiver_path) == enumerations + r.enumerations;
            }));
        }
        // The handlers run as jobs of the manager's queue; the snapshot's job comes after them.
        manager->snapshot();
        EXPECT_EQ(receivers.enumerations(receiver_path), enumerations + r.enumerations);
        EXPECT_EQ(receivers.bus_of(receiver_path)->listings, listings + r.listings);
        std::set<std::string> confirmed;
        for (const std::string& line :
             lines.lines_containing("Device::confirm_configuration(pid = ")) {
            if (line.find("begin") == std::string::npos)
                continue;
            const std::size_t at = line.find("pid = ");
            confirmed.insert(line.substr(at, line.find(')', at) - at));
        }
        EXPECT_EQ(confirmed, r.confirmed);
    }
    EXPECT_EQ(log.size(), 4u) << "resume or activity made or removed a device";
}

} // namespace
} // namespace devio
