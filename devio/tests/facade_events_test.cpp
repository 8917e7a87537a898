// The library facade over the real device manager: its events reach the facade's subscribers,
// and the device provider's start sequence runs through it.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/facade/cdevio.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "support/manager_event_recorder.h"
#include "support/manager_rig.h"
#include "support/xlog_line_capture.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::xlog_line_capture;

// Subscribed through the facade itself.
using facade_listener = testing::manager_event_recorder;

class arrival_listener : public Subscriber<IIDeviceManager::ArrivalRemoval> {};

struct event_row {
    const char* name;
    std::function<void(CDevio&)> action;
    const char* event;
    // A line the manager logs for it, with the texts printed as text.
    const char* log_line;
};

const std::vector<event_row>& event_rows() {
    static const std::vector<event_row> rows = {
        {"configuration", [](CDevio& f) { EXPECT_TRUE(f.config_set(Usb, true)); }, "config 6=1",
         "ConfigItem::Usb = true"},
        {"activity", [](CDevio& f) { EXPECT_TRUE(f.set_active(false)); }, "active 0",
         "active=false"},
        {"unreported error",
         [](CDevio& f) {
             set_last_error(ErrorCode::WriteTimeout, "slot 2", 5);
             f.report_unreported_error("reader");
         },
         "error reader WriteTimeout slot 2 5", "str=slot 2, sys=0x5"},
        {"sentry event",
         [](CDevio& f) {
             f.sentry_event(IIDeviceManager::SentryEvent::Error,
                            IIDeviceManager::SentryEvent::Device, "battery low", true);
         },
         "sentry 3 1 battery low 1", "text=battery low, logfile=1"},
    };
    return rows;
}

TEST(FacadeEvents, EachEventReachesTheFacadesSubscribers) {
    for (const event_row& row : event_rows()) {
        SCOPED_TRACE(row.name);
        auto facade = std::make_shared<CDevio>();
        facade_listener listener(facade);
        xlog_line_capture log;
        row.action(*facade);
        const std::vector<std::string> expected = {row.event};
        EXPECT_TRUE(eventually([&] { return listener.events() == expected; }));
        EXPECT_EQ(listener.events(), expected);
        EXPECT_EQ(log.lines_containing(row.log_line).size(), 1u);
        EXPECT_TRUE(facade->shutdown());
    }
}

// The subscriptions the facade passes on to its manager reach the manager of a new start too.
TEST(FacadeEvents, EachEventStillReachesTheFacadesSubscribersAfterANewStart) {
    for (const event_row& row : event_rows()) {
        SCOPED_TRACE(row.name);
        auto facade = std::make_shared<CDevio>();
        facade_listener listener(facade);
        EXPECT_TRUE(facade->shutdown());
        // The new start: errors and sentry events make no manager of their own.
        EXPECT_TRUE(facade->is_active());
        row.action(*facade);
        const std::vector<std::string> expected = {row.event};
        EXPECT_TRUE(eventually([&] { return listener.events() == expected; }));
        EXPECT_EQ(listener.events(), expected);
        EXPECT_TRUE(facade->shutdown());
    }
}

TEST(FacadeEvents, ArrivalsOfANewStartReachTheFacadesSubscribers) {
    auto bus = std::make_shared<testing::scripted_bus>();
    bus->add(std::make_shared<testing::scripted_hardware>("usb:mouse", 0x6A82, BusTypeUsbHid),
             false);
    auto facade = std::make_shared<CDevio>([bus] {
        DeviceManager::Options o;
        o.seed = 1;
        o.primary_bus = [bus](DeviceManager&) { return bus; };
        return std::shared_ptr<IDeviceManager>(DeviceManager::create(o));
    });
    testing::arrival_log log;
    log.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
    {
        // Gone before the new start: the new manager must not take it.
        testing::arrival_log gone;
        gone.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
    }
    // The first listing waits for the connection, so that the change below stacks once, after
    // it, rather than asking a running connection to repeat itself.
    EXPECT_TRUE(facade->devices().empty());
    EXPECT_TRUE(facade->config_set(Usb, true));
    EXPECT_TRUE(eventually([&] { return log.size() == 1; }));
    EXPECT_TRUE(facade->shutdown());
    // The release in the shutdown removed the device before it returned.
    EXPECT_EQ(log.events(), (std::vector<std::string>{"arrive 6a82", "remove 6a82"}));

    EXPECT_TRUE(facade->devices().empty());
    EXPECT_TRUE(facade->config_set(Usb, true));
    EXPECT_TRUE(eventually([&] { return log.size() == 3; }));
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"arrive 6a82", "remove 6a82", "arrive 6a82"}));
    std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> arrivals = *facade;
    EXPECT_EQ(arrivals->subscriber_count(), 1);
    arrivals.reset();
    EXPECT_TRUE(facade->shutdown());
}

TEST(FacadeEvents, ConfigChangesStillReachTheFacadesSubscribersAfterANewStart) {
    auto facade = std::make_shared<CDevio>();
    facade_listener listener(facade);
    EXPECT_TRUE(facade->config_set(Usb, true));
    EXPECT_TRUE(eventually([&] { return listener.events().size() == 1; }));
    EXPECT_TRUE(facade->shutdown());
    // The new manager starts from the defaults, so this is a change again.
    EXPECT_TRUE(facade->config_set(Usb, true));
    EXPECT_TRUE(facade->config_set(Varrow, true));
    const std::vector<std::string> expected = {"config 6=1", "config 6=1", "config 5=1"};
    EXPECT_TRUE(eventually([&] { return listener.events() == expected; }));
    EXPECT_EQ(listener.events(), expected);
    EXPECT_TRUE(facade->shutdown());
}

TEST(FacadeEvents, ArrivalSubscriptionsGoToTheManagerAndLeaveItThroughTheFacade) {
    auto facade = std::make_shared<CDevio>();
    std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> arrivals = *facade;
    ASSERT_TRUE(arrivals);
    {
        arrival_listener listener;
        listener.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
        EXPECT_EQ(arrivals->subscriber_count(), 1);
        listener.unsubscribe(IDeviceManager::arrival_removal_producer(facade));
        EXPECT_EQ(arrivals->subscriber_count(), 0);
        listener.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
        EXPECT_EQ(arrivals->subscriber_count(), 1);
    }
    EXPECT_EQ(arrivals->subscriber_count(), 0) << "a subscriber that went is still recorded";
    arrivals.reset();
    EXPECT_TRUE(facade->shutdown());
}

// What the device provider does when it starts the library, against the real manager.
TEST(FacadeProviderStart, TheStartSequenceRunsOnTheManagersQueue) {
    CDevio facade;
    EXPECT_TRUE(facade.persistent_data_directory("/tmp/ombi-facade-test/devio_cache"));
    for (ConfigItem item : {Usb, Varrow, Bluetooth, Ble, ResetPolicy2}) {
        SCOPED_TRACE(item);
        EXPECT_TRUE(facade.config_set(item, true));
        EXPECT_TRUE(facade.config_get(item));
    }
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran;
    std::vector<std::shared_ptr<IDevice>> listed = facade.internal_job_queue()
                                                       .async(
                                                           [&] {
                                                               ran = std::this_thread::get_id();
                                                               return facade.devices_async();
                                                           },
                                                           "")
                                                       .get();
    EXPECT_NE(ran, caller);
    // Without a bus stack there is nothing to list yet.
    EXPECT_TRUE(listed.empty());
    EXPECT_TRUE(facade.shutdown());
}

} // namespace
} // namespace devio
