// The session's activity through the real manager, with the library's own receiver bus on a
// simulated receiver: while the session is inactive no report and no connect of a device
// reaches its subscribers, a configured device that connects is only deactivated (our cookie
// handed back, the device kept), and once the session is active again both flow.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "support/device_event_recorder.h"
#include "support/manager_rig.h"
#include "support/receiver_rig.h"

namespace devio {
namespace {

using devio::testing::mouse_pid;
using devio::testing::vendor;
using namespace std::chrono_literals;
using ombi::testing::eventually;
using testing::arrival_log;
using Texts = std::vector<std::string>;

// The notifications among the reports a device publishes (software id 0: no answer to
// anybody's request), counted.
class notice_counter : public Subscriber<IIDevice::Report> {
public:
    void onReport(const std::vector<Byte>& report, unsigned, unsigned,
                  IIDevice::ReportType) override {
        if (report.size() < 4 || (report[3] & 0x0F) != 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::size_t m_count = 0;
};

class ManagerActivity : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_shared<ombi::sim::simulated_receiver>(
            testing::receiver_with_mouse(ombi::sim::receiver_kind::varrow), "sim:varrow0", clock);
        plug = ombi::sim::hid_plug::attach(*backend, model, vendor);
        ASSERT_TRUE(plug);
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = &clock;
        o.hid_backend = backend;
        manager = DeviceManager::create(o);
        ASSERT_TRUE(manager->persistent_data_directory(""));
        for (ConfigItem item : {Varrow, ResetPolicy2})
            ASSERT_TRUE(manager->config_set(item, true));
        arrivals.subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
        for (const auto& d : manager->devices())
            if (d->pid() == mouse_pid)
                mouse = d;
        ASSERT_TRUE(mouse);
        ASSERT_TRUE(eventually([&] { return mouse->connected(); }));
        heard.listen_to(mouse);
        notices.subscribe(IDevice::report_producer(mouse), immediate_executor());
        battery = get_feature<IFeature1000BatteryUnifiedLevelStatus>(*mouse);
        ASSERT_TRUE(battery) << get_last_error().to_string();
        settle();
        arrivals.clear();
    }
    void TearDown() override {
        notices.unsubscribe(IDevice::report_producer(mouse));
        heard.unsubscribe(IDevice::connect_producer(mouse));
        const std::weak_ptr<IDevice> gone = mouse;
        battery.reset();
        mouse.reset();
        testing::release(manager);
        plug.reset();
        // The mouse's request engine may still be waiting on this fixture's clock on its own
        // thread: the clock goes with the fixture only once nothing waits on it any more.
        EXPECT_TRUE(eventually([&] { return gone.expired() && clock.waiters() == 0; }))
            << "the mouse or a wait on the clock outlived the test";
    }

    // What the manager's queue was handed (the devices' events among it) has run.
    void settle() {
        for (int i = 0; i < 3; ++i)
            manager->snapshot();
    }
    // The mouse sends a battery notification, then answers a question about its battery:
    // the answer comes after the notification on the same report channel, so once it is back
    // the notification has been through the device. The notifications published meanwhile.
    std::size_t notices_published() {
        const std::size_t before = notices.count();
        const std::shared_ptr<ombi::sim::simulated_device> mouse = mouse_model();
        if (!mouse)
            return 0;
        mouse->set_battery(50, 20, 0);
        std::int16_t level = 0, next = 0, status = 0;
        EXPECT_TRUE(battery->GetBatteryLevelStatus(&level, &next, &status))
            << get_last_error().to_string();
        settle();
        return notices.count() - before;
    }
    std::uint16_t cookie_on_the_mouse() const {
        const std::shared_ptr<ombi::sim::simulated_device> mouse = mouse_model();
        return mouse ? mouse->cookie() : 0;
    }
    // The simulated mouse on slot 0; a missing one fails the test that asked, not the program.
    std::shared_ptr<ombi::sim::simulated_device> mouse_model() const {
        std::shared_ptr<ombi::sim::simulated_device> mouse = model->slot_device(0);
        EXPECT_TRUE(mouse) << "no simulated device on slot 0";
        return mouse;
    }

    ombi::platform::manual_clock clock;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend =
        std::make_shared<ombi::platform::hid::sim_backend>(clock);
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::unique_ptr<ombi::sim::hid_plug> plug;
    arrival_log arrivals;
    testing::device_event_recorder heard;
    notice_counter notices;
    std::shared_ptr<DeviceManager> manager;
    std::shared_ptr<IDevice> mouse;
    std::shared_ptr<IFeature1000BatteryUnifiedLevelStatus> battery;
};

TEST_F(ManagerActivity, WhileInactiveNothingIsPublishedAndAConfiguredDeviceIsOnlyDeactivated) {
    ASSERT_TRUE(mouse->set_configured(std::dynamic_pointer_cast<IFeature>(battery)));
    ASSERT_TRUE(mouse->configured());
    const std::uint16_t ours = cookie_on_the_mouse();
    ASSERT_NE(ours, 0);
    // The notification may still be on its way to the subscriber when the answer is back.
    const std::size_t active_before = notices.count();
    notices_published();
    ASSERT_TRUE(eventually([&] { return notices.count() == active_before + 1; }))
        << "reports flow while active";

    // The mouse's link goes (told while active), the session becomes inactive, and the link
    // comes back: no connect is told, the 5 s deactivation starts.
    model->set_link(0, false);
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.take(), Texts{"disconnect"});
    ASSERT_TRUE(manager->set_active(false));
    settle();
    const std::size_t waiting = clock.waiters();
    model->set_link(0, true);
    settle();
    ASSERT_TRUE(clock.wait_for_waiters(waiting + 1)) << "no deactivation timer was started";
    EXPECT_EQ(heard.events(), Texts{});
    clock.advance(5000ms);
    ASSERT_TRUE(eventually([&] { return cookie_on_the_mouse() == 0; }))
        << "the deactivation did not hand our cookie back";
    ASSERT_TRUE(eventually([&] { return !mouse->configured(); }));
    EXPECT_EQ(notices_published(), 0u) << "a report was published while inactive";
    settle();
    EXPECT_EQ(heard.events(), Texts{});
    // Deactivated, not removed: the manager still has both devices, and nothing left.
    EXPECT_EQ(manager->devices().size(), 2u);
    EXPECT_EQ(arrivals.events(), Texts{});

    // Active again: the connected mouse is told as connected, and its reports flow. The
    // receiver enumerates its slots again when the session becomes active, and reports of a
    // slot reach its device only once that is over, so the mouse notifies until one arrives.
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.events().front(), "connect");
    const std::size_t before = notices.count();
    EXPECT_TRUE(eventually([&] {
        const std::shared_ptr<ombi::sim::simulated_device> mouse = mouse_model();
        if (!mouse)
            return true;
        mouse->set_battery(50, 20, 0);
        return notices.count() > before;
    })) << "reports did not flow again";
    EXPECT_EQ(arrivals.events(), Texts{});
}

} // namespace
} // namespace devio
