// The behaviour every Bluetooth backend shares, run over each of them.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "bt_bluez_harness.h"
#include "bt_harness.h"
#include "bt_sim_harness.h"
#include "ombi/testing/eventually.h"

namespace {

namespace pbt = ombi::platform::bt;
using namespace ombi::testing::bt;
using ombi::testing::eventually;

// One backend to run the suite over. The name becomes the test's suffix and the SCOPED text in
// reports, and make builds a new harness for each test.
struct rig {
    const char* name;
    std::function<std::unique_ptr<harness>()> make;
};

// Each test gets its own harness through the parameter, and reaches the backend only through b()
// and the harness, so the same body holds for all rigs.
class BtBackendBehaviour : public ::testing::TestWithParam<rig> {
protected:
    void SetUp() override {
        h_ = GetParam().make();
        ASSERT_TRUE(h_);
        // Asked before b() is used, since an unavailable harness may have no backend to return. A
        // skip in SetUp() keeps the test body from running.
        const std::string why = h_->unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    pbt::backend& b() { return h_->backend(); }

    // The characteristic path of the test service on a device.
    std::string characteristic_of(const std::string& device_path) {
        // Both UUIDs must match. A failure here is not fatal and gives an empty path, so callers
        // check for that before they go on.
        auto [r, services] = wait_services(b(), device_path);
        EXPECT_TRUE(r.ok()) << r.text;
        for (const auto& s : services)
            for (const auto& c : s.characteristics)
                if (s.uuid == test_service_uuid && c.uuid == test_characteristic_uuid)
                    return c.path;
        return {};
    }

    // Outlives the locals of a test body, so an event_log made on b() is gone before the harness
    // is.
    std::unique_ptr<harness> h_;
};

TEST_P(BtBackendBehaviour, ARadioIsListedAndTurnsOffAndOn) {
    // Made before the radio is added, so that the log covers the test from its start.
    event_log log(b());
    const std::string radio = h_->add_radio(0x0A1B2C3D4E5FULL, "desk radio");
    ASSERT_FALSE(radio.empty());
    // Polled, because a backend may learn of the radio some time after add_radio() returns. Later
    // steps need it powered as well as listed.
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : b().radios())
            if (r.path == radio && r.powered)
                return true;
        return false;
    }));
    const auto listed = b().radios();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].addr, 0x0A1B2C3D4E5FULL);

    // Off comes first because the radio starts powered, so both passes are real changes.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        const auto r = wait_done([&](pbt::done_callback d) { b().set_powered(radio, on, d); });
        ASSERT_TRUE(r.ok()) << r.text;
        // The call being done and the event being logged are separate things and may come in
        // either order, so the event is waited for.
        EXPECT_TRUE(eventually([&] {
            for (const auto& e : log.events())
                if (e.what == pbt::event::kind::radio_changed && e.radio.path == radio &&
                    e.radio.powered == on)
                    return true;
            return false;
        }));
        ASSERT_EQ(b().radios().size(), 1u);
        EXPECT_EQ(b().radios()[0].powered, on);
    }
}

TEST_P(BtBackendBehaviour, ADeviceAppearsAndDisappears) {
    event_log log(b());
    const std::string radio = h_->add_radio(0x0A1B2C3D4E5FULL, "desk radio");
    const std::string device = h_->add_le_device(radio, 0x7A5000112233ULL, "Vexil Mouse");
    ASSERT_FALSE(device.empty());
    // The event is awaited first; the list is then expected to hold the device already, without
    // another wait.
    ASSERT_TRUE(eventually([&] { return log.has(pbt::event::kind::device_added, device); }));
    const auto listed = b().devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, device);
    EXPECT_EQ(listed[0].radio_path, radio);
    EXPECT_EQ(listed[0].addr, 0x7A5000112233ULL);
    EXPECT_EQ(listed[0].name, "Vexil Mouse");
    EXPECT_TRUE(listed[0].paired);

    h_->remove_device(device);
    ASSERT_TRUE(eventually([&] { return log.has(pbt::event::kind::device_removed, device); }));
    EXPECT_TRUE(eventually([&] { return b().devices().empty(); }));
    // The device is no longer listed at this point, so the event itself must carry the address for
    // a listener to know what went.
    for (const auto& e : log.events()) {
        if (e.what == pbt::event::kind::device_removed) {
            EXPECT_EQ(e.device.addr, 0x7A5000112233ULL) << "removal must name the address";
        }
    }
}

TEST_P(BtBackendBehaviour, ACharacteristicIsReadWrittenAndNotified) {
    const std::string radio = h_->add_radio(0x0A1B2C3D4E5FULL, "desk radio");
    const std::string device = h_->add_le_device(radio, 0x7A5000112233ULL, "Vexil Mouse");
    // Listed is not enough: reads and writes below need the connection too.
    ASSERT_TRUE(
        eventually([&] { return b().devices().size() == 1 && b().devices()[0].connected; }));
    const std::string ch = characteristic_of(device);
    ASSERT_FALSE(ch.empty());

    h_->set_value(ch, {0x01, 0x02, 0x03});
    auto [read, value] = wait_read(b(), ch);
    ASSERT_TRUE(read.ok()) << read.text;
    EXPECT_EQ(value, (pbt::bytes{0x01, 0x02, 0x03}));

    const pbt::bytes with{0x05, 0x1A, 0x01};
    const pbt::bytes without{0x00, 0x0F};
    // One write of each type, with different bytes, so that a lost or swapped write shows up in
    // the comparison.
    for (const auto& write : {std::pair{pbt::write_type::request, with},
                              std::pair{pbt::write_type::command, without}}) {
        // Each write is waited for before the next starts, which fixes the order that the
        // comparison below expects.
        const auto r = wait_done(
            [&](pbt::done_callback d) { b().write_value(ch, write.second, write.first, d); });
        ASSERT_TRUE(r.ok()) << r.text;
    }
    // A command has no answer from the device, so its arrival is polled for and not assumed from
    // the callback.
    EXPECT_TRUE(eventually([&] { return h_->writes(ch).size() == 2; }));
    EXPECT_EQ(h_->writes(ch), (std::vector<pbt::bytes>{with, without}));

    // The callback may run on a thread of the backend, so the list is used under the lock on both
    // sides.
    std::mutex m;
    std::vector<pbt::bytes> notified;
    const auto on = wait_done([&](pbt::done_callback d) {
        b().start_notify(
            ch,
            [&](const pbt::bytes& v) {
                std::lock_guard<std::mutex> lock(m);
                notified.push_back(v);
            },
            d);
    });
    ASSERT_TRUE(on.ok()) << on.text;
    h_->notify(ch, {0x11, 0x22});
    h_->notify(ch, {0x33});
    // The lock is taken anew in each poll and released between polls, otherwise the callback could
    // never add its value.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return notified.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(notified, (std::vector<pbt::bytes>{{0x11, 0x22}, {0x33}}));
}

TEST_P(BtBackendBehaviour, UnknownPathsFailWithNotFound) {
    // With a radio present, the failures below come from the unknown path and not from an empty
    // backend.
    const std::string radio = h_->add_radio(0x0A1B2C3D4E5FULL, "desk radio");
    (void)radio;
    const std::string missing = "/org/bluez/hci9/dev_00_00_00_00_00_01/service0001/char0002";
    auto [read, value] = wait_read(b(), missing);
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(value.empty());
    const auto w = wait_done(
        [&](pbt::done_callback d) { b().write_value(missing, {1}, pbt::write_type::command, d); });
    EXPECT_FALSE(w.ok());
}

// The harnesses are made inside lambdas, so nothing is started while GoogleTest registers or lists
// the tests. The last argument gives names that end in /sim and /bluez.
INSTANTIATE_TEST_SUITE_P(Backends, BtBackendBehaviour,
                         ::testing::Values(rig{"sim", [] { return make_sim_harness(); }},
                                           rig{"bluez", [] { return make_bluez_harness(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace ombi::testing::bt {
// The lambda above needs only a declaration of this function, so the definition can follow here.
std::unique_ptr<harness> make_sim_harness() {
    return std::make_unique<sim_harness>();
}
} // namespace ombi::testing::bt
