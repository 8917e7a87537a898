// The Bluetooth bus over simulated radios: which notices a device change gives, the path
// cache, radios coming and going, and connection across several radios.

#include <gtest/gtest.h>

#include <thread>

#include "bluetooth_classic_support.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::testing::bt_classic_rig;
using devio::testing::bt_event_recorder;

// Two addresses that differ only in the last digit, so a lookup has to compare the whole value to
// tell them apart.
constexpr std::uint64_t mouse = 0x7A5000006B01ULL;
constexpr std::uint64_t keyboard = 0x7A5000006B02ULL;

// Checks the pure comparison of two link states, with no bus or radio involved. In the rows,
// resolve is expected whenever the device is still known afterwards, and connected only when it
// ends up both paired and linked without having been so before.
TEST(BtClassicChange, NoticesFollowTheLinkAndThePairing) {
    using devio::ClassicChangeNotices;
    using devio::ClassicLinkState;
    // The state of a device the radio does not know. States made by st() have the first field
    // true, so a device that is merely unpaired and unlinked stays distinct from one that is gone.
    const ClassicLinkState gone{};
    auto st = [](bool paired, bool connected, bool le) {
        return ClassicLinkState{true, paired, connected, le};
    };
    struct row {
        const char* what;
        ClassicLinkState before, now;
        ClassicChangeNotices expected; // resolve, disconnected, unpaired, connected
    };
    // The two "unpaired, link stays" rows make the same step, from paired and linked to just
    // linked, and differ only in the le flag. Classic expects unpaired alone, while LE expects
    // disconnected as well. A link that goes up or down without a pairing gives resolve and
    // nothing else.
    const row rows[] = {
        {"classic link up",
         st(true, false, false),
         st(true, true, false),
         {true, false, false, true}},
        {"classic link down",
         st(true, true, false),
         st(true, false, false),
         {true, true, false, false}},
        {"classic unpaired, link stays",
         st(true, true, false),
         st(false, true, false),
         {true, false, true, false}},
        {"classic unpaired and down",
         st(true, true, false),
         st(false, false, false),
         {true, true, true, false}},
        {"classic link up while pairing",
         st(false, false, false),
         st(false, true, false),
         {true, false, false, false}},
        {"classic paired while linked",
         st(false, true, false),
         st(true, true, false),
         {true, false, false, true}},
        {"classic removed while linked", st(true, true, false), gone, {false, true, true, false}},
        {"classic appears linked", gone, st(true, true, false), {true, false, false, true}},
        {"le link up", st(true, false, true), st(true, true, true), {true, false, false, true}},
        {"le unpaired, link stays",
         st(true, true, true),
         st(false, true, true),
         {true, true, true, false}},
        {"le link down unpaired",
         st(false, true, true),
         st(false, false, true),
         {true, false, false, false}},
        {"name change only",
         st(true, true, false),
         st(true, true, false),
         {true, false, false, false}},
        {"unknown device removed", gone, gone, {false, false, false, false}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        const ClassicChangeNotices n = devio::classicChangeNotices(x.before, x.now);
        // Each notice has its own check, so a failing row names the notice that is wrong.
        EXPECT_EQ(n.resolve, x.expected.resolve);
        EXPECT_EQ(n.disconnected, x.expected.disconnected);
        EXPECT_EQ(n.unpaired, x.expected.unpaired);
        EXPECT_EQ(n.connected, x.expected.connected);
    }
}

// A record hears what happens to its device on the radios, in the order it happened.
TEST(BtClassicBus, LayerChangesBecomeRecordEvents) {
    struct row {
        const char* what;
        bool le;
        // The link state the device has before the bus starts, so that a row can act on a
        // connection that is already there.
        bool connected_first;
        std::function<void(bt_classic_rig&, const std::string& device)> act;
        std::vector<std::string> expected; // "R" stands for the radio's path
    };
    const row rows[] = {
        {"connect",
         false,
         false,
         [](bt_classic_rig& r, const std::string& d) { r.sim->set_connected(d, true); },
         {"fast_connect R", "connect R"}},
        {"disconnect",
         false,
         true,
         [](bt_classic_rig& r, const std::string& d) { r.sim->set_connected(d, false); },
         {"fast_disconnect", "disconnect"}},
        {"unpair while connected",
         false,
         true,
         [](bt_classic_rig& r, const std::string& d) { r.sim->set_paired(d, false); },
         {"fast_disconnect", "disconnect", "unpair R"}},
        {"forgotten while connected",
         false,
         true,
         [](bt_classic_rig& r, const std::string& d) { r.sim->drop_device(d); },
         {"fast_disconnect", "disconnect", "unpair R"}},
        {"le connect",
         true,
         false,
         [](bt_classic_rig& r, const std::string& d) { r.sim->set_connected(d, true); },
         {"fast_connect R", "connect R"}},
        {"le unpair",
         true,
         true,
         [](bt_classic_rig& r, const std::string& d) { r.sim->set_paired(d, false); },
         {"fast_disconnect", "disconnect", "unpair R"}},
        {"radio switched off",
         false,
         true,
         [](bt_classic_rig& r, const std::string& d) {
             // A device's path begins with its radio's path, so cutting at "/dev_" leaves the
             // radio: "a/dev_b" gives "a".
             r.sim->set_powered(d.substr(0, d.find("/dev_")), false, nullptr);
         },
         {"fast_disconnect", "disconnect"}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        // Each row gets a rig of its own, so no record or link state carries over from the row
        // before.
        bt_classic_rig rig;
        const std::string radio = rig.add_radio();
        const std::string device = rig.add_device(radio, mouse, true, x.connected_first, x.le);
        auto record = rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse));
        ASSERT_TRUE(record);
        ASSERT_TRUE(rig.bus->lazy_start());
        // What the start itself causes must be over before the recorder listens, or it would be
        // counted among the row's events.
        rig.settle();
        bt_event_recorder events;
        events.listen(record);
        x.act(rig, device);
        rig.settle();
        std::vector<std::string> expected;
        // Taken by value because the line is edited while the table row is const.
        for (std::string line : x.expected) {
            // The size test keeps size() - 2 from wrapping around on a short line. "connect R" has
            // 9 characters, so the compare looks at index 7, finds " R", and the cut leaves the
            // first 8, "connect " with its space, for the radio's path to follow. "disconnect" has
            // no such ending and stays as it is.
            if (line.size() > 1 && line.compare(line.size() - 2, 2, " R") == 0)
                line = line.substr(0, line.size() - 1) + radio;
            expected.push_back(line);
        }
        // Comparing the whole list checks the order too: the fast event comes before the plain
        // one, and unpair comes last.
        EXPECT_EQ(events.lines(), expected);
    }
}

// A connection of a device the bus has no record of yet makes the record.
TEST(BtClassicBus, ConnectionOfAnUnknownAddressMakesItsRecord) {
    bt_classic_rig rig;
    const std::string radio = rig.add_radio();
    ASSERT_TRUE(rig.bus->lazy_start());
    // Added after the start as paired but not linked. The check below shows that this alone makes
    // no record; only the connection does.
    const std::string device = rig.add_device(radio, keyboard, true, false, true);
    rig.settle();
    EXPECT_FALSE(rig.bus->find_device(keyboard));
    rig.sim->set_connected(device, true);
    rig.settle();
    auto record = rig.bus->find_device(keyboard);
    ASSERT_TRUE(record);
    // The type follows the device's le flag, the last argument given to add_device above.
    EXPECT_EQ(record->bus_type(), devio::BusTypeBluetoothLe);
    EXPECT_EQ(record->address_text(), "7A50:00:006B02");
}

// The address alone identifies a record. The first question fixes its bus type, and a later one
// that names another type gets the same record unchanged.
TEST(BtClassicBus, OneRecordPerAddressKeepsItsFirstBusType) {
    bt_classic_rig rig;
    const std::string radio = rig.add_radio();
    rig.add_device(radio, mouse, true, false);
    auto first = rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse));
    // Another collection of the same HID node, so it has to lead to the same device.
    auto second = rig.bus->device_paired_on_path(bt_classic_rig::hid_node(mouse) + "#col02");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // Asks for LE on purpose: the classic record must come back, and the next line checks that its
    // type did not change.
    EXPECT_EQ(rig.bus->device_for_address(mouse, devio::BusTypeBluetoothLe), first);
    EXPECT_EQ(first->bus_type(), devio::BusTypeBluetoothClassic);
}

// No answer is remembered, and a remembered one goes with the next pairing or radio change.
TEST(BtClassicBus, PathCacheKeepsNoNegativesAndForgetsOnChanges) {
    // A change runs between two identical questions about the mouse's path. Its return value says
    // whether the second question must find a record.
    struct row {
        const char* what;
        // Done after the first question; returns whether the second answer is a record.
        std::function<bool(bt_classic_rig&, const std::string& radio, const std::string& dev)>
            change;
    };
    const row rows[] = {
        {"paired after the first question",
         [](bt_classic_rig& r, const std::string&, const std::string& dev) {
             r.sim->set_paired(dev, true);
             return true;
         }},
        {"HID link known to the layer only after a question",
         [](bt_classic_rig& r, const std::string&, const std::string& dev) {
             // Without a node the path cannot be matched to the device, so the question below is
             // answered with nothing although the device is paired.
             r.sim->set_hid_node(dev, "");
             r.sim->set_paired(dev, true);
             r.settle();
             // This puts a failed lookup right before the silent change. If the bus remembered it,
             // the final question would fail as well.
             EXPECT_FALSE(r.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse)));
             // No event tells of this: only asking again finds it.
             r.sim->set_hid_node(dev, bt_classic_rig::hid_node(mouse));
             return true;
         }},
        {"unpaired after the first question",
         [](bt_classic_rig& r, const std::string&, const std::string& dev) {
             r.sim->set_paired(dev, true);
             r.settle();
             // Asked so that a positive answer is there to be cached. Without it the row could not
             // show that unpairing drops one.
             EXPECT_TRUE(r.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse)));
             r.sim->set_paired(dev, false);
             return false;
         }},
        {"node moved silently, then a radio arrives",
         [](bt_classic_rig& r, const std::string& radio, const std::string& dev) {
             r.sim->set_paired(dev, true);
             // A second paired device, which takes over the mouse's node below. A fresh lookup of
             // the same path then leads to a different record.
             const std::string other = r.add_device(radio, keyboard, true, false);
             r.settle();
             auto before = r.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse));
             EXPECT_TRUE(before);
             // The layer tells nothing of this: the cached answer stands until a radio change.
             r.sim->set_hid_node(dev, "");
             r.sim->set_hid_node(other, bt_classic_rig::hid_node(mouse));
             r.settle();
             // Shows that the answer really came from the cache, since a new lookup would already
             // give the other device's record.
             EXPECT_EQ(r.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse)), before);
             // The arrival of any radio empties the cache, even one that has nothing to do with
             // either device.
             r.add_radio();
             r.settle();
             auto after = r.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse));
             EXPECT_TRUE(after);
             // Finding a record is not enough here: the stale one would pass the check above, so
             // it must also be a different one.
             EXPECT_NE(after, before);
             return true;
         }},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        bt_classic_rig rig;
        const std::string radio = rig.add_radio();
        // Added unpaired, so the first question finds nothing in every row.
        const std::string dev = rig.add_device(radio, mouse, false, false);
        ASSERT_TRUE(rig.bus->lazy_start());
        EXPECT_FALSE(rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse)));
        // The bus is already started at this point, so it hears of the changes the layer
        // announces.
        const bool expect_record = x.change(rig, radio, dev);
        rig.settle();
        EXPECT_EQ(
            static_cast<bool>(rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse))),
            expect_record);
    }
}

// Three paths that must be turned away: an empty one, one from another kind of bus, and one that
// is too long.
TEST(BtClassicBus, OutsidePathsAreCheckedBeforeUse) {
    bt_classic_rig rig;
    rig.add_device(rig.add_radio(), mouse, true, false);
    // The last path starts with the node of a paired device and adds max_hid_path_length more
    // characters. It is over the limit whatever the node's length, and its good beginning must not
    // be enough for a match.
    for (const std::string& path :
         {std::string(), std::string("hidraw:/sys/devices/usb1/1-1"),
          bt_classic_rig::hid_node(mouse) +
              std::string(ombi::platform::bt::max_hid_path_length, '#')}) {
        // Shortened so that the overlong path does not flood the trace.
        SCOPED_TRACE(path.substr(0, 40));
        EXPECT_FALSE(rig.bus->device_paired_on_path(path));
        // The radio lookup takes the same outside paths and must refuse them too, with an empty
        // string.
        EXPECT_EQ(rig.bus->find_radio_for_path(path), "");
    }
}

// The pairing bus asks from the manager's queue while the layer's thread invalidates.
TEST(BtClassicBus, PathCacheTakesQuestionsAndChangesAtOnce) {
    bt_classic_rig rig;
    const std::string radio = rig.add_radio();
    const std::string dev = rig.add_device(radio, mouse, true, false);
    ASSERT_TRUE(rig.bus->lazy_start());
    // Atomic because the asking thread reads it while this one writes it.
    std::atomic<bool> stop{false};
    // Started after the last ASSERT: an early return with this thread still joinable would
    // terminate the process. Its answers are not checked, as they depend on timing.
    std::thread asker([&] {
        while (!stop)
            rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse));
    });
    // Even steps connect and odd ones disconnect, so the last one, 199, leaves the device unlinked
    // but still paired.
    for (int i = 0; i < 200; ++i)
        rig.sim->set_connected(dev, i % 2 == 0);
    // Runs the other way round: step 0 switches the radio off and step 19 switches it on, so the
    // final question meets a powered radio.
    for (int i = 0; i < 20; ++i)
        rig.sim->set_powered(radio, i % 2 != 0, nullptr);
    rig.settle();
    // Must come before the join, or the loop would never end.
    stop = true;
    asker.join();
    EXPECT_TRUE(rig.bus->device_paired_on_path(bt_classic_rig::hid_path(mouse)));
}

TEST(BtClassicBus, RadiosComeAndGoForThePairingBus) {
    bt_classic_rig rig;
    const std::string first = rig.add_radio();
    // Present but switched off, so it is not announced at the start and does not count as present.
    const std::string off = rig.add_radio(false);
    bt_event_recorder radios;
    // Listens before the start, because the start is what announces the radios already there.
    radios.listen_radios(rig.bus);
    ASSERT_TRUE(rig.bus->lazy_start());
    // Radios present at the start are announced before it returns.
    EXPECT_EQ(radios.lines(), std::vector<std::string>{"arrival " + first});
    EXPECT_TRUE(rig.bus->radio_present(first));
    EXPECT_FALSE(rig.bus->radio_present(off));
    // The placeholder for a radio not yet known counts as present, although no radio has that
    // path.
    EXPECT_TRUE(rig.bus->radio_present(devio::BluetoothRadioUnknown));

    rig.sim->set_powered(off, true, nullptr);
    rig.settle();
    rig.sim->set_powered(first, false, nullptr);
    rig.settle();
    rig.sim->remove_radio(first); // off already: nothing more to say
    rig.settle();
    // Removed below while still switched on, so this removal is announced, unlike that of the
    // first radio.
    const std::string third = rig.add_radio();
    rig.settle();
    rig.sim->remove_radio(third);
    rig.settle();
    // The recorder has kept every line since the start, so the first arrival is listed again.
    EXPECT_EQ(radios.lines(),
              (std::vector<std::string>{"arrival " + first, "arrival " + off, "removal " + first,
                                        "arrival " + third, "removal " + third}));
    EXPECT_FALSE(rig.bus->radio_present(first));
    EXPECT_TRUE(rig.bus->radio_present(off));
}

// A device connected through any radio is connected, whichever radio comes first.
TEST(BtClassicBus, ConnectedOnAnyRadioIsConnected) {
    // The same address is known to two radios, linked on either, both or neither. With both, the
    // radio reported is the first one.
    struct row {
        const char* what;
        bool on_first, on_second;
        bool expected;
        int radio_index; // of the radio reported, -1 for none
    };
    const row rows[] = {
        {"first radio only", true, false, true, 0},
        {"second radio only", false, true, true, 1},
        {"both", true, true, true, 0},
        {"neither", false, false, false, -1},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        bt_classic_rig rig;
        const std::string radios[] = {rig.add_radio(), rig.add_radio()};
        rig.add_device(radios[0], mouse, true, x.on_first);
        rig.add_device(radios[1], mouse, true, x.on_second);
        auto record = rig.bus->device_for_address(mouse, devio::BusTypeBluetoothClassic);
        // Starts as the opposite of what is expected, so the check fails if the call never writes
        // it. The radio's starting text does the same job.
        bool connected = !x.expected;
        std::string radio = "untouched";
        EXPECT_TRUE(rig.bus->lazy_start());
        EXPECT_TRUE(rig.bus->get_connect_state(mouse, devio::BusTypeBluetoothClassic, &connected,
                                               &radio, nullptr));
        EXPECT_EQ(connected, x.expected);
        // With no link the radio must come back empty, not keep its earlier text.
        EXPECT_EQ(radio, x.radio_index < 0 ? std::string() : radios[x.radio_index]);
        // The record, asked separately, has to agree with the bus on both the link and the radio.
        EXPECT_EQ(record->connected(), x.expected);
        EXPECT_EQ(record->connected_radio("", 5), radio);
    }
}

// When no radio can answer, the call fails, sets an error that tells the two causes apart, and
// leaves the caller's variables alone.
TEST(BtClassicBus, ConnectStateWithoutAnsweringRadio) {
    struct row {
        const char* what;
        bool radio;
        bool available;
        devio::ErrorCode code;
        std::vector<std::string> reports;
    };
    const row rows[] = {
        {"no radio", false, true, devio::NoBluetoothRadio, {}},
        {"backend away", true, false, devio::CannotGetBluetoothDeviceInfo, {"get_connect_state"}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        bt_classic_rig rig;
        if (x.radio)
            rig.add_device(rig.add_radio(), mouse, true, true);
        ASSERT_TRUE(rig.bus->lazy_start());
        // Taken away only after the start, so the bus runs and it is the question itself that
        // fails.
        rig.sim->set_available(x.available);
        bool connected = true;
        std::string radio = "untouched";
        EXPECT_FALSE(rig.bus->get_connect_state(mouse, devio::BusTypeBluetoothClassic, &connected,
                                                &radio, nullptr));
        EXPECT_EQ(devio::get_last_error().code(), x.code);
        // Both still hold the values set before the call, so a caller must look at the return
        // value before using them.
        EXPECT_TRUE(connected);
        EXPECT_EQ(radio, "untouched");
        // A missing radio is an ordinary state and is not reported, while a backend that fails to
        // answer is reported once, under the name of the call.
        EXPECT_EQ(rig.reports(), x.reports);
    }
}

TEST(BtClassicBus, DisabledBusRefusesToStart) {
    bt_classic_rig rig(false);
    // Paired and linked, so the answers below come from the bus being disabled and not from an
    // absent device.
    rig.add_device(rig.add_radio(), mouse, true, true);
    EXPECT_FALSE(rig.bus->lazy_start());
    EXPECT_EQ(devio::get_last_error().code(), devio::IgnoringBluetoothDevice);
    // Records are handed out even by a disabled bus, so callers get an object that answers "not
    // connected" and an empty name.
    auto record = rig.bus->device_for_address(mouse, devio::BusTypeBluetoothClassic);
    EXPECT_FALSE(record->connected());
    EXPECT_EQ(devio::get_last_error().code(), devio::IgnoringBluetoothDevice);
    EXPECT_EQ(record->name(), "");
}

} // namespace
