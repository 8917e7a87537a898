// The device manager on its own: configuration items, software id, active flag, reports and the
// asynchronous operations that need no bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "devio/manager/device_manager.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/manager_event_recorder.h"

namespace devio {
namespace {

// Handlers run inline on the manager's queue, so an event of a synchronous call is recorded by
// the time the call returns.
using event_recorder = testing::manager_event_recorder;

// Puts a manager without a bus through its synchronous and asynchronous calls and compares the
// results, the announced events and the last error with expected values. The item tests share one
// table: a row's integer is cast to ConfigItem and its other columns hold what the name, default
// and re-stacking queries must answer. Tests that need a manager create a fresh one, so no setting
// leaks between them. Where events count, a recorder subscribes before the calls, and its take()
// returns what was gathered and empties it.
struct item_row {
    int item;
    const char* name;
    bool default_value;
    bool restacks;
    bool known;
};

// Every item with its log name, its default, whether a change re-stacks, and two values that
// are no items at all.
const item_row item_table[] = {
    {0, "Bluetooth", false, true, true},
    {1, "Ble", false, true, true},
    {2, "BleMonitor", true, true, true},
    {3, "Blevex", false, true, true},
    {4, "Unknown", false, false, true},
    {5, "Varrow", false, true, true},
    {6, "Usb", false, true, true},
    {7, "BleDisableCccd", false, true, true},
    {8, "VarrowBrb", true, false, true},
    {9, "GenericCache", false, false, true},
    {10, "IgnoreVxl20Busy", false, false, true},
    {11, "SystemCommandMutex", false, false, true},
    {12, "ResetPolicy2", true, true, true},
    {13, "Unknown", false, true, true},
    {14, "Unknown", false, false, false},
    {-1, "Unknown", false, false, false},
};

TEST(ManagerConfig, ItemsHaveTheirNamesDefaultsAndEffects) {
    auto m = DeviceManager::create();
    for (const item_row& row : item_table) {
        SCOPED_TRACE(row.item);
        const auto item = static_cast<ConfigItem>(row.item);
        EXPECT_STREQ(config_item_name(item), row.name);
        EXPECT_EQ(m->config_default(item), row.default_value);
        EXPECT_EQ(m->config_get(item), row.default_value);
        EXPECT_EQ(DeviceManager::restacks_busses(item), row.restacks);
        // Starts as the opposite of the expected value, so the check after the call proves that
        // the getter wrote it. For 14 it starts true and must come back false although the call
        // itself returns false.
        bool value = !row.default_value;
        EXPECT_EQ(m->config_get(item, value), row.known);
        EXPECT_EQ(value, row.default_value);
        EXPECT_EQ(m->config_default(item, value), row.known);
        if (!row.known) {
            EXPECT_EQ(get_last_error().code(), ErrorCode::InvalidConfigItem);
        }
    }
}

TEST(ManagerConfig, ChangeIsAnnouncedOnlyWhenTheValueChanges) {
    auto m = DeviceManager::create();
    event_recorder events(m);
    for (const item_row& row : item_table) {
        if (!row.known)
            continue;
        SCOPED_TRACE(row.item);
        const auto item = static_cast<ConfigItem>(row.item);
        const bool flipped = !row.default_value;
        // A bool prints as 1 or 0: item 2 has the default true, is flipped to false and must be
        // announced as "config 2=0".
        const std::string announced =
            "config " + std::to_string(row.item) + "=" + std::to_string(flipped);
        // Setting the present value still returns true; the result tells that the item was
        // accepted, not that something changed.
        EXPECT_TRUE(m->config_set(item, row.default_value));
        EXPECT_TRUE(events.take().empty()) << "setting the value it already has";
        EXPECT_TRUE(m->config_set(item, flipped));
        EXPECT_EQ(events.take(), std::vector<std::string>{announced});
        EXPECT_EQ(m->config_get(item), flipped);
        EXPECT_EQ(m->config_default(item), row.default_value) << "defaults stay as they were";
        // The value now differs from the default, so silence here shows that a new value is
        // compared with the current one and not with the default.
        EXPECT_TRUE(m->config_set(item, flipped));
        EXPECT_TRUE(events.take().empty());
    }
}

TEST(ManagerConfig, UnknownItemsAreRefused) {
    auto m = DeviceManager::create();
    event_recorder events(m);
    // 14 lies directly above the highest accepted item, 13, and -1 directly below the lowest; 99
    // is well outside.
    for (int item : {14, 99, -1}) {
        SCOPED_TRACE(item);
        EXPECT_FALSE(m->config_set(static_cast<ConfigItem>(item), true));
        EXPECT_EQ(get_last_error().code(), ErrorCode::InvalidConfigItem);
        // The asynchronous form has no false to return, so the same refusal arrives as an
        // exception.
        EXPECT_THROW(m->config_set_async(static_cast<ConfigItem>(item), true).get(),
                     DevioExceptionInvalidConfigItem);
        // The one-argument getter answers false for a refused item, the same as for an item that
        // is off; the two-argument form tells them apart.
        EXPECT_FALSE(m->config_get(static_cast<ConfigItem>(item)));
    }
    EXPECT_TRUE(events.take().empty());
}

TEST(ManagerConfig, ConfigurationIsSharedWithWhatTheManagerHandsOut) {
    auto m = DeviceManager::create();
    // Fetched before the change on purpose: a copy made at this point would still hold the
    // default, false.
    std::shared_ptr<Configuration> shared = m->configuration();
    ASSERT_TRUE(m->config_set(GenericCache, true));
    EXPECT_TRUE(shared->get(GenericCache));
}

TEST(ManagerConfig, BrennicRecordOfAProductIsReplaced) {
    auto m = DeviceManager::create();
    BrennicDeviceConfig first{};
    first.max_packet_size = 1;
    BrennicDeviceConfig second{};
    second.max_packet_size = 2;
    // Waiting for the first record before adding the second fixes their order, so the second is
    // surely the one that replaces.
    m->config_add_brennic_device(0x1234, first).get();
    m->config_add_brennic_device(0x1234, second).get();
    const auto table = m->config_get_brennic_devices();
    // Stops the test if the count is off, since at() below throws for a product that is not in the
    // table.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(0x1234).max_packet_size, 2);
}

TEST(ManagerSwid, DrawnFromTheManagersOwnSeededGenerator) {
    std::vector<unsigned> first_ids;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        auto a = DeviceManager::create({seed});
        auto b = DeviceManager::create({seed});
        // Drawn ids lie in 10 to 14, a narrower range than the 1 to 15 the setter accepts.
        EXPECT_GE(a->swid(), 10u);
        EXPECT_LE(a->swid(), 14u);
        EXPECT_EQ(a->swid(), b->swid()) << "one seed, one sequence";
        first_ids.push_back(a->swid());
    }
    // Forty seeds that all gave one id would be a generator that ignores its seed.
    EXPECT_NE(std::count(first_ids.begin(), first_ids.end(), first_ids.front()), 40);
}

TEST(ManagerSwid, ValuesOutsideTheRangeAreReplaced) {
    auto m = DeviceManager::create({7});
    const struct {
        unsigned given;
        bool kept;
    } rows[] = {{0, false}, {1, true}, {12, true}, {15, true}, {16, false}, {0xffffffffu, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        // One manager takes the rows in order, so a refused value must bring a new draw and not
        // leave the old id. When 16 is given the id is still 15 from the row before, which would
        // fail the 10 to 14 check.
        m->swid(row.given);
        if (row.kept) {
            EXPECT_EQ(m->swid(), row.given);
        } else {
            EXPECT_GE(m->swid(), 10u);
            EXPECT_LE(m->swid(), 14u);
        }
    }
}

TEST(ManagerActive, DeactivationIsAnnouncedOnceActivationEveryTime) {
    auto m = DeviceManager::create();
    event_recorder events(m);
    EXPECT_TRUE(m->is_active());
    EXPECT_TRUE(m->set_active(false));
    // Succeeds like the first call but adds no event: four successful calls leave three events,
    // because only repeated activation is announced again.
    EXPECT_TRUE(m->set_active(false));
    EXPECT_FALSE(m->is_active());
    EXPECT_TRUE(m->set_active(true));
    EXPECT_TRUE(m->set_active(true));
    EXPECT_TRUE(m->is_active());
    EXPECT_EQ(events.take(), (std::vector<std::string>{"active 0", "active 1", "active 1"}));
}

TEST(ManagerReports, UnreportedErrorOnlyWithALastError) {
    auto m = DeviceManager::create();
    event_recorder events(m);
    // The report depends on the last error, so it is cleared first; an error left over from
    // elsewhere would produce an event.
    set_last_error(ErrorCode::Success, nullptr, 0);
    m->report_unreported_error("nothing");
    EXPECT_TRUE(events.take().empty());
    set_last_error(ErrorCode::InvalidConfigItem, "why", 5);
    m->report_unreported_error("somewhere");
    EXPECT_EQ(events.take(), std::vector<std::string>{"error somewhere InvalidConfigItem why 5"});
    // Reporting reads the last error without consuming it, so a caller can still inspect it
    // afterwards.
    EXPECT_EQ(get_last_error().code(), ErrorCode::InvalidConfigItem) << "the last error stays";
}

TEST(ManagerReports, SentryEventReachesSubscribers) {
    auto m = DeviceManager::create();
    event_recorder events(m);
    m->sentry_event(IIDeviceManager::SentryEvent::Warning, IIDeviceManager::SentryEvent::Device,
                    "odd", true);
    EXPECT_EQ(events.take(), std::vector<std::string>{"sentry 2 1 odd 1"});
}

TEST(ManagerDirectory, StoredWithOneTrailingSeparator) {
    // A path ending in either kind of slash is kept, one without gets a forward slash, and the
    // empty path stays empty instead of turning into the root directory.
    const struct {
        const char* given;
        const char* stored;
    } rows[] = {{"/var/cache/ombi", "/var/cache/ombi/"},
                {"/var/cache/ombi/", "/var/cache/ombi/"},
                {"C:\\cache\\", "C:\\cache\\"},
                {"", ""}};
    auto m = DeviceManager::create();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        ASSERT_TRUE(m->persistent_data_directory(row.given));
        // The stored path is read in a job on the manager's queue. The get() blocks until that job
        // is done, which keeps the captured reference valid while it runs.
        std::string stored =
            m->executor().async([&] { return m->stored_persistent_data_directory(); }, "").get();
        EXPECT_EQ(stored, row.stored);
    }
}

TEST(ManagerDevices, ListingWithoutBusesIsEmptyAndSucceeds) {
    auto m = DeviceManager::create();
    // Preset to an error, so that Success afterwards can only come from the listing itself.
    set_last_error(ErrorCode::InvalidConfigItem, nullptr, 0);
    EXPECT_TRUE(m->devices().empty());
    EXPECT_EQ(get_last_error().code(), ErrorCode::Success);
    // A null device is accepted and simply has nothing on its bus.
    EXPECT_TRUE(m->devices_on_bus(nullptr).empty());
    EXPECT_NO_THROW(m->shutdown_async().get());
}

// Outcomes of the devices' shutdowns, in list order, and what the whole shutdown reports.
TEST(ManagerShutdown, ReportsTheFirstFailure) {
    const struct {
        std::vector<const char*> outcomes; // nullptr is success
        const char* expected;
    } rows[] = {
        {{}, nullptr},
        {{nullptr, nullptr}, nullptr},
        {{"first", nullptr, nullptr}, "first"},
        {{nullptr, "second", "third"}, "second"},
        {{nullptr, nullptr, "last"}, "last"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.outcomes.size());
        std::vector<promise<void>> promises(row.outcomes.size());
        std::vector<future<void>> futures;
        for (auto& p : promises)
            futures.push_back(p.get_future());
        // Combined while every promise is still open, so the result has to follow completions that
        // come later. The row without outcomes has no future to wait for and must succeed all the
        // same, or get() would block.
        future<void> all = all_completed_first_failure(std::move(futures));
        // Complete them last to first, so the order of completion differs from list order.
        for (std::size_t i = promises.size(); i-- > 0;) {
            // With {success, "second", "third"} the third fails first in time, then the second,
            // and success comes last. The expected "second" shows that the lowest position in the
            // list wins, not the earliest failure.
            if (row.outcomes[i])
                promises[i].set_exception(
                    std::make_exception_ptr(std::runtime_error(row.outcomes[i])));
            else
                promises[i].set_value();
        }
        if (!row.expected) {
            EXPECT_NO_THROW(all.get());
            continue;
        }
        // Caught by hand because the message has to be compared, not just the exception's type.
        try {
            all.get();
            ADD_FAILURE() << "a failure was reported as success";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.expected);
        }
    }
}

} // namespace
} // namespace devio
