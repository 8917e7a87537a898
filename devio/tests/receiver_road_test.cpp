// The pairing road of both receiver families at library level, against the simulated
// receivers: the receiver operations, the receiver's notifications turned into events, the
// new device arriving on its slot, and a Device built on that slot (as the device manager
// does) answering its name and battery through its features.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/get_feature.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/receiver_bus_rig.h"

namespace {

using namespace std::chrono_literals;
using devio::testing::bus_rig;
using devio::testing::receiver_with_mouse;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using Texts = std::vector<std::string>;

const std::string k_keys = "c2:4e:11:80:3a:01";

ombi::sim::device_address address_of(const std::string& text) {
    ombi::sim::device_address a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
    return a;
}

// A receiver of `kind` with the mouse on slot 0 and the keyboard nearby, waiting to be paired.
ombi::sim::receiver_description with_keyboard_nearby(receiver_kind kind, std::uint8_t auth,
                                                     ombi::sim::passkey_entry entry) {
    ombi::sim::receiver_description d = receiver_with_mouse(kind);
    ombi::sim::nearby_device keys;
    keys.address = address_of(k_keys);
    keys.device = devio::testing::sim_description("keyboard.json");
    keys.pairing.device_type = 1;
    keys.pairing.auth_flags = auth;
    keys.pairing.entropy_length = auth == 2 ? 10 : 20;
    keys.passkey = "123456";
    keys.entry = entry;
    d.nearby.push_back(keys);
    return d;
}

struct Road : ::testing::Test {
    void start(ombi::sim::receiver_description d) {
        rig = std::make_unique<bus_rig>(clock, std::move(d));
        rig->build_devices_on_plug();
        ASSERT_TRUE(rig->enumerate());
        rig->quiesce();
    }
    void TearDown() override { rig.reset(); }

    std::string slot_path(int slot) const {
        return rig->hardware->path() + ":" + std::to_string(slot);
    }
    bool heard(const std::string& line) {
        return eventually([&] { return rig->events.heard(line); });
    }
    // Steps the receiver's time once nothing of the library waits for an answer.
    void step(ombi::platform::clock::duration d) {
        rig->quiesce();
        clock.advance(d);
    }
    // The keyboard arrived on slot 1: a Device was built on it when it was plugged, and it
    // answers its name and battery through its features.
    void the_keyboard_answers() {
        ASSERT_TRUE(eventually([&] { return rig->device_on(slot_path(1)) != nullptr; }));
        const std::shared_ptr<devio::VarrowDevice> slot = rig->bus->slot_device(1);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->product_id(), 0x6A75);
        ASSERT_TRUE(eventually([&] { return slot->connected(); }));
        const std::shared_ptr<devio::Device> keys = rig->device_on(slot_path(1));

        auto name = devio::get_feature<devio::IFeature0005DeviceNameType>(*keys);
        ASSERT_TRUE(name) << devio::get_last_error().to_string();
        std::string text;
        ASSERT_TRUE(name->GetDeviceName(&text)) << devio::get_last_error().to_string();
        EXPECT_EQ(text, "Ombrisk Wave Keys K5");

        auto battery = devio::get_feature<devio::IFeature1004UnifiedBattery>(*keys);
        ASSERT_TRUE(battery) << devio::get_last_error().to_string();
        std::uint32_t charge = 0;
        devio::IIFeature1004UnifiedBattery::BatteryLevel level{};
        devio::IIFeature1004UnifiedBattery::ChargingStatus charging{};
        devio::IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
        ASSERT_TRUE(battery->GetStatus(&charge, &level, &charging, &power));
        EXPECT_EQ(charge, 60u);
    }

    // Runs `work` on a thread of its own while this one moves the clock on, for work that
    // waits for time (the request engine's back-off between retries).
    void stepping_time(const std::function<void()>& work) {
        std::future<void> done = std::async(std::launch::async, work);
        for (int i = 0; i < 4000 && done.wait_for(1ms) != std::future_status::ready; ++i)
            clock.advance(50ms);
        ASSERT_EQ(done.wait_for(0ms), std::future_status::ready) << "the work did not end";
        done.get();
    }

    ombi::platform::manual_clock clock;
    std::unique_ptr<bus_rig> rig;
};

// ---- Halcyn: discovery, then pairing the advertised device ------------------------------------

TEST_F(Road, HalcynPairingWithPasskeyOrTwoButtons) {
    struct row {
        const char* what;
        std::uint8_t auth;
        int keys; // digits or clicks the user enters
    };
    const row rows[] = {{"passkey", 1, 6}, {"two buttons", 2, 10}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start(
            with_keyboard_nearby(receiver_kind::halcyn, r.auth, ombi::sim::passkey_entry::correct));

        ASSERT_TRUE(rig->bus->halcyn_perform_discovery(1, 30));
        ASSERT_TRUE(heard("discovery state=0 error=0"));
        step(500ms);
        const std::string advertised =
            "advertise " + k_keys +
            " pid=6a75 type=1 protocol=4 extra=0,0 auth=" + std::to_string(r.auth) +
            " name='Ombrisk Wave Keys K5'";
        ASSERT_TRUE(heard(advertised));

        ASSERT_TRUE(rig->bus->halcyn_pair(k_keys, r.auth, r.auth == 2 ? 10 : 20))
            << devio::get_last_error().to_string();
        ASSERT_TRUE(heard("pairing " + k_keys + " index=0 state=0 error=0"));
        ASSERT_TRUE(heard("passkey " + k_keys + " 123456"));
        step(1s);
        ASSERT_TRUE(heard("entry " + k_keys + " code=0"));
        for (int i = 1; i <= r.keys; ++i) {
            step(200ms);
            ASSERT_TRUE(eventually([&] {
                return rig->events.starting("entry " + k_keys + " code=1").size() ==
                       static_cast<std::size_t>(i);
            }));
        }
        step(200ms);
        ASSERT_TRUE(heard("entry " + k_keys + " code=4"));
        ASSERT_TRUE(heard("pairing " + k_keys + " index=2 state=2 error=0"));
        ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 1; }));
        EXPECT_EQ(rig->plugs->texts(), Texts{"plug " + slot_path(1) + " 6a75"});
        the_keyboard_answers();

        // The pairing is undone: the receiver reports the removal, and the device goes.
        ASSERT_TRUE(rig->bus->unpair(2)) << devio::get_last_error().to_string();
        ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 2; }));
        EXPECT_EQ(rig->plugs->texts().back(), "unplug " + slot_path(1) + " 0");
        EXPECT_FALSE(rig->bus->slot_device(1));
        EXPECT_FALSE(rig->device_on(slot_path(1)));
        TearDown();
    }
}

// A pairing that fails gives its status with the receiver's error, and no device.
TEST_F(Road, HalcynPairingFailuresGiveTheirStatus) {
    struct row {
        const char* what;
        ombi::sim::passkey_entry entry;
        ombi::platform::clock::duration wait; // after the passkey display
        std::string status;
    };
    const row rows[] = {
        {"wrong passkey", ombi::sim::passkey_entry::wrong, 1s + 8 * 200ms,
         "pairing " + k_keys + " index=0 state=2 error=2"},
        {"nobody enters it", ombi::sim::passkey_entry::none, 30s,
         "pairing " + k_keys + " index=0 state=2 error=1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start(with_keyboard_nearby(receiver_kind::halcyn, 1, r.entry));
        ASSERT_TRUE(rig->bus->halcyn_perform_discovery(1, 60));
        step(500ms);
        ASSERT_TRUE(eventually([&] { return !rig->events.starting("advertise").empty(); }));
        ASSERT_TRUE(rig->bus->halcyn_pair(k_keys, 1, 20));
        ASSERT_TRUE(heard("passkey " + k_keys + " 123456"));
        step(r.wait);
        ASSERT_TRUE(heard(r.status));
        rig->quiesce();
        EXPECT_EQ(rig->plugs->texts(), Texts{});
        EXPECT_FALSE(rig->bus->slot_device(1));
        TearDown();
    }
}

// The receiver refuses a pairing it cannot start: while another runs (busy, which the
// request engine retries, its back-off stepped here on the test's clock, until its retries
// are used up and it gives up with NoResponse, as it does for every soft error), or when
// every slot is taken (too many devices, which fails at once). The refused pairing raises
// no event; the one that runs goes on.
TEST_F(Road, HalcynPairingRefusedByTheReceiver) {
    struct row {
        const char* what;
        int slot_count;
        bool pairing_first; // another pairing runs when this one is asked for
        devio::ErrorCode code;
        Texts pairing_events;
    };
    const row rows[] = {
        {"busy with another pairing",
         6,
         true,
         devio::ErrorCode::NoResponse,
         {"pairing " + k_keys + " index=0 state=0 error=0"}},
        {"every slot taken", 1, false, devio::ErrorCode::Vxl10TooManyDevices, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::sim::receiver_description d =
            with_keyboard_nearby(receiver_kind::halcyn, 1, ombi::sim::passkey_entry::none);
        d.slot_count = r.slot_count;
        d.timings.pairing_timeout = std::chrono::hours(1);
        start(d);
        if (r.pairing_first) {
            ASSERT_TRUE(rig->bus->halcyn_pair(k_keys, 1, 20));
            ASSERT_TRUE(heard("pairing " + k_keys + " index=0 state=0 error=0"));
        }
        std::string refused;
        auto pair = [&] { refused = devio::testing::flag(rig->bus->halcyn_pair(k_keys, 1, 20)); };
        const std::size_t sent_before = rig->written_count("11 ff 82 c1 01");
        if (r.code == devio::ErrorCode::NoResponse) {
            stepping_time(pair);
            EXPECT_GT(rig->written_count("11 ff 82 c1 01") - sent_before, 1u)
                << "a busy receiver is asked again";
            // After its retries were used up, the engine waits a back-off before its next
            // command.
            stepping_time([&] { rig->quiesce(); });
        } else {
            pair();
            EXPECT_EQ(rig->written_count("11 ff 82 c1 01") - sent_before, 1u);
            rig->quiesce();
        }
        EXPECT_EQ(refused, "false, " + std::string(devio::error_code_name(r.code)));
        EXPECT_EQ(rig->events.starting("pairing "), r.pairing_events);
        EXPECT_EQ(rig->model->pairing_running(), r.pairing_first);
        EXPECT_EQ(rig->plugs->texts(), Texts{});
        TearDown();
    }
}

// ---- Varrow: the pairing lock ----------------------------------------------------------------

TEST_F(Road, VarrowDeviceJoinsWhileTheLockIsOpen) {
    start(with_keyboard_nearby(receiver_kind::varrow, 0, ombi::sim::passkey_entry::correct));
    ASSERT_TRUE(rig->bus->open_lock()) << devio::get_last_error().to_string();
    ASSERT_TRUE(heard("lock state=1 error=0"));
    ASSERT_TRUE(eventually([&] { return rig->bus->is_lock_open(); }));
    step(1s);
    ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 1; }));
    EXPECT_EQ(rig->plugs->texts(), Texts{"plug " + slot_path(1) + " 6a75"});
    ASSERT_TRUE(heard("lock state=0 error=0"));
    the_keyboard_answers();
    ASSERT_TRUE(rig->bus->close_lock());
    EXPECT_FALSE(rig->bus->is_lock_open());

    ASSERT_TRUE(rig->bus->unpair(2)) << devio::get_last_error().to_string();
    ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 2; }));
    EXPECT_EQ(rig->plugs->texts().back(), "unplug " + slot_path(1) + " 0");
    EXPECT_FALSE(rig->device_on(slot_path(1)));
}

TEST_F(Road, VarrowLockClosesWithItsReason) {
    struct row {
        const char* what;
        bool nearby;
        int slot_count;
        ombi::platform::clock::duration wait;
        std::string closed;
    };
    const row rows[] = {
        {"nobody joins", false, 6, 30s, "lock state=0 error=1"},
        {"every slot taken", true, 1, 1s, "lock state=0 error=3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::sim::receiver_description d =
            r.nearby
                ? with_keyboard_nearby(receiver_kind::varrow, 0, ombi::sim::passkey_entry::correct)
                : receiver_with_mouse(receiver_kind::varrow);
        d.slot_count = r.slot_count;
        start(d);
        ASSERT_TRUE(rig->bus->open_lock());
        ASSERT_TRUE(heard("lock state=1 error=0"));
        step(r.wait);
        ASSERT_TRUE(heard(r.closed));
        EXPECT_FALSE(rig->bus->is_lock_open());
        rig->quiesce();
        EXPECT_EQ(rig->plugs->texts(), Texts{});
        TearDown();
    }
}

// ---- Receivers that put another device index in their own notifications -------------------

// The receiver's notifications decode whatever byte 1 holds: 0, the index of the paired mouse's
// slot (the report then also reaches the mouse), or one beyond the slots. Both families go
// their pairing road on them as on the receiver's own index.
TEST_F(Road, NotificationsWithAnotherDeviceIndexDriveBothFamilies) {
    for (const receiver_kind kind : {receiver_kind::halcyn, receiver_kind::varrow}) {
        for (const std::uint8_t index : {0x00, 0x01, 0x07}) {
            SCOPED_TRACE((kind == receiver_kind::halcyn ? "halcyn, index " : "varrow, index ") +
                         std::to_string(index));
            ombi::sim::receiver_description d = with_keyboard_nearby(
                kind, kind == receiver_kind::halcyn ? 1 : 0, ombi::sim::passkey_entry::correct);
            d.notification_index = index;
            start(d);
            if (kind == receiver_kind::halcyn) {
                ASSERT_TRUE(rig->bus->halcyn_perform_discovery(1, 30));
                ASSERT_TRUE(heard("discovery state=0 error=0"));
                step(500ms);
                ASSERT_TRUE(heard("advertise " + k_keys +
                                  " pid=6a75 type=1 protocol=4 extra=0,0 auth=1 "
                                  "name='Ombrisk Wave Keys K5'"));
                ASSERT_TRUE(rig->bus->halcyn_pair(k_keys, 1, 20))
                    << devio::get_last_error().to_string();
                ASSERT_TRUE(heard("pairing " + k_keys + " index=0 state=0 error=0"));
                ASSERT_TRUE(heard("passkey " + k_keys + " 123456"));
                step(1s);
                ASSERT_TRUE(heard("entry " + k_keys + " code=0"));
                for (int i = 0; i < 7; ++i)
                    step(200ms);
                ASSERT_TRUE(heard("entry " + k_keys + " code=4"));
                ASSERT_TRUE(heard("pairing " + k_keys + " index=2 state=2 error=0"));
            } else {
                ASSERT_TRUE(rig->bus->open_lock()) << devio::get_last_error().to_string();
                ASSERT_TRUE(heard("lock state=1 error=0"));
                ASSERT_TRUE(eventually([&] { return rig->bus->is_lock_open(); }));
                step(1s);
                ASSERT_TRUE(heard("lock state=0 error=0"));
                ASSERT_TRUE(eventually([&] { return !rig->bus->is_lock_open(); }));
            }
            ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 1; }));
            EXPECT_EQ(rig->plugs->texts(), Texts{"plug " + slot_path(1) + " 6a75"});
            the_keyboard_answers();
            TearDown();
        }
    }
}

} // namespace
