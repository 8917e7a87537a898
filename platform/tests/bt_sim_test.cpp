// What the simulated Bluetooth backend adds to the shared behaviour: failures as a real radio
// gives them, and the text at the edge.

#include <gtest/gtest.h>

#include "bt_sim_harness.h"
#include "ombi/testing/eventually.h"

namespace {

namespace pbt = ombi::platform::bt;
using namespace ombi::testing::bt;
using ombi::testing::eventually;

TEST(BtAddress, TextFormRoundTripsAndRefusesOthers) {
    EXPECT_EQ(pbt::address_text(0x7A5000112233ULL), "7A:50:00:11:22:33");
    // Parsing takes lower case although address_text writes upper case; the first octet is the
    // highest byte of the 48-bit number.
    EXPECT_EQ(pbt::parse_address("7a:50:00:11:22:33"), 0x7A5000112233ULL);
    // Besides the empty text: a missing octet, a digit past F, the wrong separator, a trailing
    // colon, and last a misplaced colon that keeps the right length of 17, which a length check
    // alone would let through.
    for (const char* bad : {"", "7A:50:00:11:22", "7A:50:00:11:22:3G", "7A-50-00-11-22-33",
                            "7A:50:00:11:22:33:", "7A5:0:00:11:22:33"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pbt::parse_address(bad));
    }
}

TEST(BtValidUtf8, BadSequencesBecomeReplacementCharacters) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct row {
        std::string raw, expected;
    };
    // Replacement goes byte by byte, not once per bad sequence: E2 82 before "x" gives two
    // replacement characters, the surrogate ED A0 80 gives three. "\xFF" and "b" are separate
    // literals because the escape would otherwise take the b as another hex digit, and the NUL row
    // passes its length because a plain literal would end at the NUL.
    const row rows[] = {
        {"Vexil Mouse", "Vexil Mouse"},
        {"Souris \xC3\xA9t\xC3\xA9", "Souris \xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x96\xB1", "\xF0\x9F\x96\xB1"}, // four bytes
        {"a\xFF"
         "b",
         "a" + r + "b"},    // never a lead byte
        {"a\x80", "a" + r}, // stray continuation
        {"\xC3", r},        // cut short at the end
        {"\xE2\x82"
         "x",
         r + r + "x"},                       // cut short inside
        {"\xC0\xAF", r + r},                 // overlong
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {std::string("a\0b", 3), "ab"},      // NUL dropped
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.raw);
        EXPECT_EQ(pbt::valid_utf8(x.raw), x.expected);
    }
}

TEST(BtBackendChoice, EnvironmentWinsThenFileThenSim) {
    // Named strings because the rows point at them; a null pointer stands for a file that gives no
    // value.
    const std::string bluez = "bluez";
    const std::string bogus = "winrt";
    struct row {
        const char* env;
        const std::string* file;
        std::optional<pbt::backend_kind> kind;
        std::string origin;
    };
    // The third row holds the rule for an unknown name: no kind is chosen, rather than a silent
    // fall back to sim, and the origin still says where the bad name came from.
    const row rows[] = {
        {"sim", &bluez, pbt::backend_kind::sim, "OMBI_BT_BACKEND"},
        {nullptr, &bluez, pbt::backend_kind::bluez, "deployment file key hardware.bt_backend"},
        {"", &bogus, std::nullopt, "deployment file key hardware.bt_backend"},
        {nullptr, nullptr, pbt::backend_kind::sim, "default"},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.origin);
        const auto choice = pbt::choose_backend(x.env, x.file);
        EXPECT_EQ(choice.kind, x.kind);
        EXPECT_EQ(choice.origin, x.origin);
    }
}

TEST(BtBackendChoice, OnlyBackendsInTheBuildAreMade) {
    auto sim = pbt::make_backend(pbt::backend_kind::sim);
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->name(), "sim");
    // Compares with bluez_available() instead of a fixed answer, so the test holds in builds with
    // BlueZ and in builds without it.
    EXPECT_EQ(static_cast<bool>(pbt::make_backend(pbt::backend_kind::bluez)),
              pbt::bluez_available());
}

class BtSimBackend : public ::testing::Test {
protected:
    void SetUp() override {
        radio_ = h_.add_radio(0x0A1B2C3D4E5FULL, "radio");
        device_ = h_.add_le_device(radio_, 0x7A5000112233ULL, "mouse");
        // The harness sets no path on the characteristic, so it is read back from the backend's
        // database. The device has a single characteristic, hence the last one the loop sees is
        // the right one.
        for (const auto& s : h_.sim().database(device_))
            for (const auto& c : s.characteristics)
                ch_ = c.path;
    }
    pbt::sim_backend& sim() { return h_.sim(); }

    sim_harness h_;
    std::string radio_, device_, ch_;
};

TEST_F(BtSimBackend, NamesFromTheRadioReachTheHostAsValidUtf8) {
    pbt::device_info d;
    d.radio_path = radio_;
    d.addr = 0x7A5000445566ULL;
    // The byte FF cannot occur in UTF-8. The device must still be added, with that one byte
    // replaced and the letters around it kept.
    d.name = "Mo\xFFuse";
    auto added = sim().add_device(d, {}, nullptr);
    ASSERT_TRUE(added);
    for (const auto& listed : sim().devices()) {
        if (listed.path == added->path) {
            EXPECT_EQ(listed.name, "Mo\xEF\xBF\xBDuse");
        }
    }
}

TEST_F(BtSimBackend, EveryCallFailsAsNotAvailableWhileTheServiceIsGone) {
    sim().set_available(false);
    // The lists have no status to carry, so an absent service shows as empty lists; the calls with
    // a callback below report it as a status.
    EXPECT_TRUE(sim().radios().empty());
    EXPECT_TRUE(sim().devices().empty());
    struct row {
        const char* what;
        std::function<void(pbt::done_callback)> call;
    };
    // Each row fits one call to the single-callback shape that wait_done takes. The arguments are
    // valid ones from SetUp, so the absent service is the only reason to fail.
    const row rows[] = {
        {"power", [&](pbt::done_callback d) { sim().set_powered(radio_, true, d); }},
        {"scan", [&](pbt::done_callback d) { sim().start_scan(radio_, {}, d); }},
        {"connect", [&](pbt::done_callback d) { sim().connect(device_, d); }},
        {"write",
         [&](pbt::done_callback d) { sim().write_value(ch_, {1}, pbt::write_type::command, d); }},
        {"notify", [&](pbt::done_callback d) { sim().start_notify(ch_, nullptr, d); }},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        // A call that never answered would come back from wait_done as `failed` after its limit,
        // so this also proves that each callback is run.
        EXPECT_EQ(wait_done(x.call).code, pbt::status::not_available);
    }
    EXPECT_EQ(wait_read(sim(), ch_).first.code, pbt::status::not_available);
}

TEST_F(BtSimBackend, AWriteWhileDisconnectedFailsWithoutReachingTheDevice) {
    ASSERT_TRUE(sim().set_connected(device_, false));
    const auto r = wait_done([&](pbt::done_callback d) {
        // A write command gets no response from the device, so the error has to come from the
        // backend's own knowledge of the link.
        sim().write_value(ch_, {1, 2}, pbt::write_type::command, d);
    });
    EXPECT_EQ(r.code, pbt::status::not_connected);
    EXPECT_TRUE(h_.writes(ch_).empty());
}

TEST_F(BtSimBackend, TheCccdIsWrittenOnceAndNotificationsEndWithTheLink) {
    // Three listeners on one characteristic share one subscription on the device: the first start
    // writes the CCCD, the next two only join, so the count stays at 1.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wait_done([&](pbt::done_callback d) {
                        sim().start_notify(
                            ch_, [](const pbt::bytes&) {}, d);
                    }).ok());
    EXPECT_EQ(sim().cccd_writes(ch_), 1);
    EXPECT_TRUE(sim().notify(ch_, {1}));

    ASSERT_TRUE(sim().set_connected(device_, false));
    EXPECT_FALSE(sim().notify(ch_, {1})) << "no notification without the link";
    // The count runs on across links: 1 from the first link and one more from the start_notify on
    // this one make the 2 expected below.
    ASSERT_TRUE(sim().set_connected(device_, true));
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) {
                    sim().start_notify(
                        ch_, [](const pbt::bytes&) {}, d);
                }).ok());
    EXPECT_EQ(sim().cccd_writes(ch_), 2) << "a new link needs the CCCD written again";
}

TEST_F(BtSimBackend, RadioOffDropsTheLinksAndConnectFailsUntilOn) {
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) { sim().set_powered(radio_, false, d); }).ok());
    // The device stays listed while its radio is off and loses only its link. The size is asserted
    // first because the next line indexes the list.
    ASSERT_EQ(sim().devices().size(), 1u);
    EXPECT_FALSE(sim().devices()[0].connected);
    // A radio that is off gives `failed`; `not_available` is what the calls give when the whole
    // service is gone.
    EXPECT_EQ(wait_done([&](pbt::done_callback d) { sim().connect(device_, d); }).code,
              pbt::status::failed);
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) { sim().set_powered(radio_, true, d); }).ok());
    EXPECT_TRUE(wait_done([&](pbt::done_callback d) { sim().connect(device_, d); }).ok());
    EXPECT_TRUE(sim().devices()[0].connected);
}

TEST_F(BtSimBackend, UnpairingRemovesTheDeviceAndTellsListeners) {
    // Subscribed before the change, because the log holds only what arrives after it is made.
    event_log log(sim());
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) { sim().remove_device(device_, d); }).ok());
    EXPECT_TRUE(sim().devices().empty());
    // The device list is already up to date when the call answers, but the event may come later,
    // so it is polled for. The event must still carry the path of the removed device, as has()
    // compares by it.
    EXPECT_TRUE(eventually([&] { return log.has(pbt::event::kind::device_removed, device_); }));
}

TEST_F(BtSimBackend, AdvertisementsReachOnlyScansWhoseFilterTheyMatch) {
    event_log log(sim());
    pbt::advertisement adv;
    adv.addr = 0x7A5000778899ULL;
    // C3 opens a two-byte sequence that the end of the name cuts short, so one replacement
    // character is expected in its place.
    adv.local_name = "LE\xC3";
    // The test service's UUID in upper case; the filter below gives it in lower case.
    adv.service_uuids = {"0A1B0000-0000-1000-8000-00000000BEEF"};
    EXPECT_FALSE(sim().advertise(adv)) << "nobody scans yet";

    ASSERT_TRUE(wait_done([&](pbt::done_callback d) {
                    sim().start_scan(radio_, {"00001812-0000-1000-8000-00805f9b34fb"}, d);
                }).ok());
    EXPECT_FALSE(sim().advertise(adv)) << "another service";
    // Starts again on a radio that is already scanning, with no stop between: the call succeeds
    // and its filter counts from then on.
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) {
                    sim().start_scan(radio_, {test_service_uuid}, d);
                }).ok());
    EXPECT_TRUE(sim().advertise(adv)) << "the filter matches whatever the case";
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : log.events())
            if (e.what == pbt::event::kind::advertisement)
                return true;
        return false;
    }));
    // The wait above has proved that at least one advertisement is in the log, so these checks
    // cannot pass for want of events.
    for (const auto& e : log.events())
        if (e.what == pbt::event::kind::advertisement) {
            EXPECT_EQ(e.adv.local_name, "LE\xEF\xBF\xBD");
            EXPECT_EQ(e.adv.radio_path, radio_);
        }
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) { sim().stop_scan(radio_, d); }).ok());
    EXPECT_FALSE(sim().advertise(adv));
}

TEST_F(BtSimBackend, AListenerMayCallBackAndUnsubscribeItself) {
    std::atomic<int> calls{0};
    // Atomic because the listener reads it and may run on another thread than the one that stores
    // it.
    std::atomic<std::uint64_t> id{0};
    id = sim().subscribe([&](const pbt::event&) {
        (void)sim().devices();
        ++calls;
        sim().unsubscribe(id);
    });
    ASSERT_TRUE(sim().set_paired(device_, false));
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));
    ASSERT_TRUE(sim().set_paired(device_, true));
    // The second change comes after the listener left; a sync call through the thread shows it
    // ran past it.
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) { sim().stop_scan(radio_, d); }).ok());
    EXPECT_EQ(calls.load(), 1);
}

} // namespace

namespace {

// A HID-over-Bluetooth device is found from any collection of its HID node, and only from it.
TEST(BtSimHidNode, DeviceFoundFromItsHidNodeOnly) {
    pbt::sim_backend sim;
    pbt::radio_info radio;
    radio.powered = true;
    const auto r = sim.add_radio(radio);
    ASSERT_TRUE(r);
    pbt::device_info mouse;
    mouse.radio_path = r->path;
    mouse.addr = 0x7A5000006B01ULL;
    mouse.paired = true;
    const auto added = sim.add_device(mouse, {}, {});
    ASSERT_TRUE(added);
    ASSERT_TRUE(sim.set_hid_node(added->path, "sim/bt/6b01"));
    // A node can be set only for a device the backend knows.
    EXPECT_FALSE(sim.set_hid_node("sim/hci9/dev_none", "sim/bt/none"));

    struct row {
        std::string path;
        bool found;
    };
    // The name before '#' must match as a whole. "sim/bt/6b010#col01" begins with the node's name
    // but has one more character before the '#', so comparing prefixes alone would find the wrong
    // device. The last row is 11 characters longer than the limit, whatever the limit is.
    const row rows[] = {
        {"sim/bt/6b01", true},
        {"sim/bt/6b01#col01", true},
        {"sim/bt/6b01#col02", true},
        {"sim/bt/6b010#col01", false}, // a longer name that begins the same
        {"sim/bt/6b0", false},
        {"", false},
        {"sim/bt/6b01" + std::string(pbt::max_hid_path_length, 'x'), false},
    };
    for (const row& x : rows) {
        // Cut short to keep the over-long row out of the failure output.
        SCOPED_TRACE(x.path.substr(0, 40));
        const auto found = sim.device_for_hid_path(x.path);
        ASSERT_EQ(found.has_value(), x.found);
        if (found) {
            EXPECT_EQ(found->addr, mouse.addr);
        }
    }

    // The same path was found above, so only the absent service can make this lookup fail.
    sim.set_available(false);
    EXPECT_FALSE(sim.device_for_hid_path("sim/bt/6b01#col01"));
}

} // namespace
