// How the device's connect handling and lost-settings check use the settings check when
// ResetPolicy2 is on, and what a connect does while the manager is inactive. The settings
// check and the configured state are the cookie's business; a device here scripts them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/wireless_status_events.h"
#include "devio/runtime/exceptions.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/device_event_recorder.h"
#include "support/sim_device.h"

namespace {

using namespace std::chrono_literals;
using devio::ErrorCode;
using Events = std::vector<std::string>;

// A device whose settings check ends as the test says, and which counts as configured
// when told so.
class scripted_device : public devio::Device {
public:
    // Building takes three steps in a fixed order: the shared_ptr owns the object first, then
    // finish_construction and initDevice run on it. By then the object is a complete
    // scripted_device, so virtual calls made in those two steps reach the overrides below, which
    // they would not do from the base constructor.
    static std::shared_ptr<scripted_device>
    make(const std::shared_ptr<devio::testing::fake_device_manager>& manager,
         std::shared_ptr<devio::IHardwareDevice> hardware, ombi::platform::clock& clock) {
        std::shared_ptr<scripted_device> d(
            new scripted_device(manager, std::move(hardware), manager->configuration, clock));
        d->finish_construction();
        d->initDevice(manager);
        return d;
    }

    // Answers with a future that is already finished, so the device's follow-up needs no time to
    // pass on the manual clock. A scripted CookieMismatch, for example, comes back as a future
    // holding the exception for that code. The count goes up before the outcome is looked at, so
    // failed checks count too.
    devio::future<void> settings_retained() override {
        std::lock_guard<std::mutex> lock(m_script_mutex);
        ++checks;
        if (outcome == ErrorCode::Success)
            return devio::make_ready_future();
        return devio::make_exceptional_future<void>(
            devio::exception_for_error(devio::ErrorInfo(outcome, nullptr, 0)));
    }
    bool configured() override { return is_configured; }

    // Set it before the event that starts the check; it is read at the moment of the call.
    ErrorCode outcome = ErrorCode::Success;
    bool is_configured = false;
    // Starts at zero with each new device, so a test that makes a fresh device per row can expect
    // exactly 1.
    int checks = 0;

private:
    using devio::Device::Device;
    std::mutex m_script_mutex;
};

// Plays the wireless-status feature for subscribe_wireless_status, so a test can raise the event
// itself without any feature discovery on the simulated device.
class config_needed_source : public devio::Producer<devio::IIFeature1D4BWirelessStatus::Report> {
public:
    void config_needed() {
        produce(
            [](devio::IIFeature1D4BWirelessStatus::Report* s) {
                // Only the second flag is set. This is the combination that makes the device run
                // its settings check in the lost-settings test.
                s->onWirelessStatusEvent(false, true, false);
            },
            "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent");
    }
};

// The clock is declared first and so destroyed last: the model and the device are both built on a
// reference to it.
struct DeviceSettings : ::testing::Test {
    ombi::platform::manual_clock clock;
    std::shared_ptr<devio::testing::fake_device_manager> manager =
        std::make_shared<devio::testing::fake_device_manager>();
    std::shared_ptr<ombi::sim::simulated_device> model =
        std::make_shared<ombi::sim::simulated_device>(devio::testing::sim_description(),
                                                      "sim:mouse", clock);
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware =
        ombi::sim::sim_hardware_device::create(model);
    std::shared_ptr<scripted_device> device;
    devio::testing::device_event_recorder heard;

    // The body runs before any member is destroyed, so the fixture gives up its device while the
    // recorder, hardware, manager and clock still exist. Left to member order, the recorder would
    // go before the device.
    ~DeviceSettings() override { device.reset(); }

    // The configuration is written before the device exists, so the device sees the chosen policy
    // from its construction on. The recorder listens before settle(), so whatever the start-up
    // jobs announce is recorded as well.
    void make(bool reset_policy2) {
        manager->configuration->set(devio::ResetPolicy2, reset_policy2);
        device = scripted_device::make(manager, hardware, clock);
        heard.listen_to(device);
        settle();
    }
    // Each round waits for an empty job to come out of the manager's queue. One round covers the
    // jobs already queued; the further rounds cover jobs which those have queued in turn, such as
    // an event that starts a check whose result is then announced by another job.
    void settle() {
        for (int i = 0; i < 3; ++i)
            manager->jobs.async([] {}, "settle").get();
    }
    // Raises the event straight on the hardware's producer; the model is not touched. The same
    // device can therefore be sent a connect more than once.
    void hardware_connects() {
        devio::IHardwareDevice::connect_producer(hardware)->produce(
            [](devio::IIHardwareDevice::Connect* s) { s->onConnect(nullptr); }, "test");
    }
};

// A connect yields a plain event first and, once the check has ended, a second one with the
// result. Any failure but NotConnected counts as settings=false.
TEST_F(DeviceSettings, TheSecondConnectEventCarriesTheSettingsCheck) {
    struct row {
        ErrorCode check;
        Events events;
        unsigned reported; // what subscribers were last told (0: nothing yet)
    };
    const row rows[] = {
        {ErrorCode::Success, {"connect", "connect settings=true"}, 0},
        {ErrorCode::CookieMismatch, {"connect", "connect settings=false"}, 2},
        {ErrorCode::NoResponse, {"connect", "connect settings=false"}, 2},
        // The device went away during the check: no second event.
        {ErrorCode::NotConnected, {"connect"}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(devio::error_code_name(r.check));
        // The old device goes before the recorder is emptied, and the new one is made after that,
        // so a row compares only its own events.
        device.reset();
        heard.take();
        make(true);
        device->outcome = r.check;
        hardware_connects();
        settle();
        EXPECT_EQ(heard.events(), r.events);
        // Holds for the NotConnected row too: the missing second event comes from the check's
        // result, not from a check that was skipped.
        EXPECT_EQ(device->checks, 1);
        EXPECT_EQ(device->reported_state(), r.reported);
    }
}

// The second event is still sent, with settings=false, though nothing was checked: false here does
// not mean that a check failed.
TEST_F(DeviceSettings, WithoutResetPolicy2ThereIsNoCheck) {
    make(false);
    hardware_connects();
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"connect", "connect settings=false"}));
    EXPECT_EQ(device->checks, 0);
}

// A failed check is announced as a reconnect: a disconnect, then the usual pair of connect events.
// Success and NotConnected leave the subscribers undisturbed.
TEST_F(DeviceSettings, LostSettingsAreAnnouncedOnlyWhenTheCheckFailsForGood) {
    struct row {
        ErrorCode check;
        Events events;
    };
    const row rows[] = {
        {ErrorCode::Success, {}},
        {ErrorCode::NotConnected, {}},
        {ErrorCode::CookieMismatch, {"disconnect", "connect", "connect settings=false"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(devio::error_code_name(r.check));
        device.reset();
        heard.take();
        make(true);
        auto feature = std::make_shared<config_needed_source>();
        device->subscribe_wireless_status(feature);
        ASSERT_TRUE(device->connected()); // reports connected
        // Scripted before config_needed(), which may start the check at once.
        device->outcome = r.check;
        feature->config_needed();
        settle();
        EXPECT_EQ(heard.events(), r.events);
        // For the two rows that expect no events this is what shows that the notice arrived and
        // was checked, rather than ignored.
        EXPECT_EQ(device->checks, 1);
    }
}

// The same connect is sent twice and only is_configured differs, so the timer found after the
// second one is due to that flag. The clock is never advanced, so the timer cannot fire and stays
// countable as a waiter.
TEST_F(DeviceSettings, AConnectWhileInactiveArmsTheDeactivationOnlyForAConfiguredDevice) {
    ASSERT_TRUE(manager->set_active(false));
    make(false);
    hardware_connects();
    settle();
    EXPECT_EQ(clock.waiters(), 0u) << "not configured: the connect is ignored";
    device->is_configured = true;
    hardware_connects();
    settle();
    EXPECT_TRUE(clock.wait_for_waiters(1)) << "the 5 s deactivation timer";
    // An armed timer is not a connect: subscribers hear nothing and the device does not count as
    // connected until the manager is active.
    EXPECT_EQ(heard.events(), Events{});
    EXPECT_FALSE(device->connected());
    // Going active stops it and connects.
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(heard.wait_for(2));
    // Polled, because the timer's wait may end on its own thread a little after the connect events
    // are heard.
    EXPECT_TRUE(ombi::testing::eventually([&] { return clock.waiters() == 0; }));
}

} // namespace
