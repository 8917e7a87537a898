// The pairing bus over stand-ins of the buses below: which channels become which devices, the
// monitor roles, loose monitors, unplugging, unpairing, radios, and "paired.xml" across runs.

#include "devio/bluetooth/pairing_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ombi/testing/shared_promise.h"
#include "support/pairing_bus_rig.h"

namespace devio {
namespace {

using testing::connect_recorder;
using testing::fake_bluetooth_bus;
using testing::fake_channel;
using testing::fake_pairing_record;
using testing::pairing_options;
using testing::pairing_rig;
using testing::paths_in_file;
using strings = std::vector<std::string>;

// The machine below marks this radio present and pairs both of its records to it, so a test gets
// an absent radio by overriding that state.
constexpr const char* radio_a = "radio/hci0";
// No record is paired to this radio. The radio test marks it present so that it can go away; the
// unpair test only names it, to raise an event that does not concern the mouse's own radio.
constexpr const char* radio_b = "radio/hci1";
// This is both the address of the mouse's record and the string expected from
// loose_monitor_addresses(), since a waiting monitor is known by its device's address and not by
// its path.
constexpr const char* mouse_address = "7A50:00:006B01";

// The spelling of the four paths fixes the order of every expected list: byte-wise, "gatt/..."
// comes before "hid/5a01", then "hid/6b01", then "hid/6b02". A changed path can reorder the
// expectations below.
const std::string usb_path = "hid/5a01#col02";
const std::string classic_path = "hid/6b02#col01";
const std::string le_hid_path = "hid/6b01#col01";
const std::string le_gatt_path = "gatt/dev_7A_50_00_00_6B_01";

// This and the three helpers below make a new object at each call. A test that compares channels
// by identity, or unplugs the very object it plugged, has to keep the pointer instead of calling
// the helper again.
std::shared_ptr<fake_channel> usb_receiver() {
    return std::make_shared<fake_channel>(usb_path, 0x5A01, BusTypeUsbHid);
}
std::shared_ptr<fake_channel> classic_channel() {
    return std::make_shared<fake_channel>(classic_path, 0x6B02, BusTypeUsbHid);
}
std::shared_ptr<fake_channel> le_hid_channel() {
    return std::make_shared<fake_channel>(le_hid_path, 0x6B01, BusTypeUsbHid);
}
// Same product id as le_hid_channel() but another path and bus type: the two are the two sides of
// one mouse.
std::shared_ptr<fake_channel> le_gatt_channel() {
    return std::make_shared<fake_channel>(le_gatt_path, 0x6B01, BusTypeGatt);
}

// The machine: a Bluetooth bus with a classic keyboard and an LE mouse paired to radio A, and
// a folder for "paired.xml" that outlives each run's rig.
struct machine {
    // Must stay the first member: the initialisers of the two records call add_record() on it, and
    // members are initialised in the order of their declaration.
    std::shared_ptr<fake_bluetooth_bus> bt = std::make_shared<fake_bluetooth_bus>();
    std::shared_ptr<fake_pairing_record> keyboard =
        bt->add_record("7A50:00:006B02", BusTypeBluetoothClassic, radio_a);
    std::shared_ptr<fake_pairing_record> mouse =
        bt->add_record(mouse_address, BusTypeBluetoothLe, radio_a);
    ombi::testing::test_root root;

    // Both LE paths lead to the same record object, which is what lets the bus see two channels as
    // one mouse. The USB receiver's path is mapped to nothing on purpose: it stands for a device
    // without a pairing record.
    machine() {
        bt->radios->set(radio_a, true);
        bt->map_path(classic_path, keyboard);
        bt->map_path(le_hid_path, mouse);
        bt->map_path(le_gatt_path, mouse);
        keyboard->is_connected = true;
        mouse->is_connected = true;
    }
    // The trailing slash is needed: file() appends the bare file name to this string.
    std::string dir() const { return (root.path() / "data").string() + "/"; }
    std::string file() const { return dir() + "paired.xml"; }
};

// Each row lists one channel and compares four views of it: what the bus lists, what it tracks,
// what it announces and what it writes. They differ for the absent radio, where the device is
// tracked and written but neither listed nor announced.
TEST(PairingBus, ChannelsBecomeDevicesByTheirPairingRecord) {
    struct row {
        const char* what;
        std::function<std::shared_ptr<fake_channel>()> channel;
        // Drives both the radio's presence and the keyboard's link, since a keyboard on an absent
        // radio cannot be linked.
        bool radio_present;
        bool listed;
        bool connected_at_once;
        // Whether the path reaches "paired.xml". The receiver is tracked but not written, because
        // it has no pairing record.
        bool remembered;
    };
    const row rows[] = {
        {"no record: passes through, always connected", usb_receiver, true, true, true, false},
        {"classic record on a present radio", classic_channel, true, true, true, true},
        // Still tracked: the radio's return lists it again.
        {"classic record on an absent radio is hidden", classic_channel, false, false, false, true},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        // Overrides what the machine's constructor set, before the rig is built, so the bus never
        // sees the keyboard on a present radio in the absent row.
        m.bt->radios->set(radio_a, x.radio_present);
        m.keyboard->is_connected = x.radio_present;
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.set_directory(m.dir());
        auto channel = x.channel();
        rig.hid->list(channel);
        EXPECT_EQ(rig.listed(), x.listed ? strings{channel->path()} : strings{});
        EXPECT_EQ(rig.tracked(), strings{channel->path()});
        EXPECT_EQ(rig.events.take(), x.listed ? strings{"plug " + channel->path()} : strings{});
        auto device = rig.device(channel->path());
        ASSERT_TRUE(device);
        // Holds for the hidden device too: it has its channel, yet connected() below is false
        // because its radio is absent. Having a data connection and being connected are separate
        // facts.
        EXPECT_EQ(device->data_connection(), channel);
        connect_recorder connects;
        connects.listen(device);
        EXPECT_EQ(device->connected(), x.connected_at_once);
        EXPECT_EQ(paths_in_file(m.file()), x.remembered ? strings{channel->path()} : strings{});
    }
}

// Compares device pointers between listings, and deletes the file in between to find out whether a
// listing writes.
TEST(PairingBus, ListingTwiceGivesTheSameDevicesAndWritesOnlyForNewOnes) {
    machine m;
    pairing_rig rig(m.bt);
    rig.set_directory(m.dir());
    rig.hid->list(classic_channel());
    rig.hid->list(usb_receiver());
    const auto first = rig.devices();
    // Stops the test here on a wrong count, as the indexing below would read past the end of the
    // vector.
    ASSERT_EQ(first.size(), 2u);
    // Listed in byte-wise path order, whatever the order below.
    EXPECT_EQ(first[0]->path(), usb_path);
    // The receiver was added second but comes first, since '5' sorts before '6' in "hid/5a01" and
    // "hid/6b02".
    EXPECT_EQ(first[1]->path(), classic_path);

    // With the file gone, any write by the next listing would create it again, so its absence
    // afterwards proves that nothing was written.
    std::filesystem::remove(m.file());
    EXPECT_EQ(rig.devices(), first);
    EXPECT_FALSE(std::filesystem::exists(m.file())) << "nothing new, nothing written";

    // The GATT interface becomes the LE device's monitor, not a device of its own.
    rig.gatt->list(le_gatt_channel());
    // Four channels are listed now, but the mouse's two count as one device, which gives 3. The
    // file gets two of them: the receiver has no record, and "6b01" sorts before "6b02".
    rig.hid->list(le_hid_channel());
    EXPECT_EQ(rig.devices().size(), 3u);
    EXPECT_EQ(paths_in_file(m.file()), (strings{le_hid_path, classic_path}));
}

// An empty listing below is no failure of the pairing bus, but the first bus's reason stays
// the last error for the manager to report.
TEST(PairingBus, ListingKeepsTheFirstEmptyBusError) {
    // The HID bus is asked before the GATT bus. In the second row both give an error, ShuttingDown
    // and then NoBluetoothRadio, and ShuttingDown stays; in the third the HID bus is empty with
    // Success, so the GATT bus's error gets through.
    struct row {
        const char* what;
        ErrorCode hid_error;
        // With a device listed, the HID bus is not empty, and its empty_error plays no part in the
        // row.
        bool hid_has_device;
        ErrorCode gatt_error;
        ErrorCode expected;
    };
    const row rows[] = {
        {"both empty without error", ErrorCode::Success, false, ErrorCode::Success,
         ErrorCode::Success},
        {"HID bus fails", ErrorCode::ShuttingDown, false, ErrorCode::NoBluetoothRadio,
         ErrorCode::ShuttingDown},
        {"GATT bus fails after an empty HID bus", ErrorCode::Success, false,
         ErrorCode::NoBluetoothRadio, ErrorCode::NoBluetoothRadio},
        {"GATT bus fails after HID devices", ErrorCode::Success, true, ErrorCode::NoBluetoothRadio,
         ErrorCode::NoBluetoothRadio},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        pairing_rig rig(m.bt);
        rig.hid->empty_error = x.hid_error;
        rig.gatt->empty_error = x.gatt_error;
        if (x.hid_has_device)
            rig.hid->list(usb_receiver());
        // Setting, listing and reading happen in one job on the manager's queue, so no other job
        // of that queue can change the last error between them.
        const ErrorCode code = rig.on_queue([&] {
            // Starts from a code that no row expects. In the first row Success can then only come
            // from the listing itself, not from a value left untouched.
            set_last_error(ErrorCode::Failure);
            rig.bus->devices();
            return get_last_error().code();
        });
        EXPECT_EQ(code, x.expected);
    }
}

// One LE device seen as a HID node and as a GATT interface is one device: the channel that
// carries its reports is its data connection, the other its monitor (or dropped).
TEST(PairingBus, LowEnergyChannelsTakeTheirRoles) {
    // How the two channels reach the bus: both present when it lists its devices, or plugged one
    // after the other into a bus that listed nothing. The role of each channel must not depend on
    // this.
    enum arrival { listed_together, gatt_plugged_first, hid_plugged_first };
    struct row {
        const char* what;
        // The first flag chooses Blevex, where the GATT channel carries the reports; the second
        // turns monitors on. So {false, true} expects the HID path as data and the GATT path as
        // monitor, and {true, true} the reverse.
        pairing_options options;
        arrival how;
        std::string data;
        std::string monitor; // empty: none
    };
    const row rows[] = {
        {"HID carries, GATT monitors", {false, true}, listed_together, le_hid_path, le_gatt_path},
        // The HID node is listed first and waits as a loose monitor for its device.
        {"Blevex: GATT carries, HID monitors",
         {true, true},
         listed_together,
         le_gatt_path,
         le_hid_path},
        {"monitors off, GATT not asked", {false, false}, listed_together, le_hid_path, ""},
        {"Blevex, monitors off: HID dropped", {true, false}, listed_together, le_gatt_path, ""},
        {"monitor plugged before its device",
         {false, true},
         gatt_plugged_first,
         le_hid_path,
         le_gatt_path},
        {"Blevex: monitor plugged after its device",
         {true, true},
         gatt_plugged_first,
         le_gatt_path,
         le_hid_path},
        {"Blevex: monitor plugged before its device",
         {true, true},
         hid_plugged_first,
         le_gatt_path,
         le_hid_path},
        {"monitors off: the GATT bus is not heard",
         {false, false},
         gatt_plugged_first,
         le_hid_path,
         ""},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        // A new rig and machine for each row: a loose monitor left by one row would otherwise
        // attach itself in the next.
        pairing_rig rig(m.bt, x.options);
        rig.events.listen(rig.bus);
        auto hid = le_hid_channel();
        auto gatt = le_gatt_channel();
        if (x.how == listed_together) {
            rig.hid->list(hid);
            rig.gatt->list(gatt);
            rig.devices();
        } else {
            // Listed while both buses are still empty, so the channels can reach the pairing bus
            // through their plug events only.
            rig.devices();
            auto first = x.how == gatt_plugged_first ? gatt : hid;
            // The channel that was not first. Each is then plugged into the bus it belongs to, HID
            // or GATT, which the comparison with hid decides.
            auto second = x.how == gatt_plugged_first ? hid : gatt;
            (first == hid ? rig.hid : rig.gatt)->plug(first);
            // Lets the first channel be handled completely before the second arrives. Without this
            // wait the row would not show that a monitor can wait for its device, or a device for
            // its monitor.
            rig.settle();
            (second == hid ? rig.hid : rig.gatt)->plug(second);
            rig.settle();
        }
        EXPECT_EQ(rig.listed(), strings{x.data});
        // Exactly one event in every row: a monitor's arrival, before or after its device, is not
        // announced, and neither is a dropped channel.
        EXPECT_EQ(rig.events.take(), strings{"plug " + x.data});
        auto device = rig.device(x.data);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->data_connection()->path(), x.data);
        EXPECT_EQ(device->monitor() ? device->monitor()->path() : "", x.monitor);
        // A monitor that found its device must also leave the waiting list, and with monitors off
        // the other channel must not have been put there.
        EXPECT_TRUE(rig.bus->loose_monitor_addresses().empty());
    }
}

// A monitor that goes is forgotten, whether it waits for its device or is attached to it. The
// GATT bus announces an interface's removal with a new object of the same path.
TEST(PairingBus, MonitorsThatGoAreForgotten) {
    // The two flags give four cases: where the monitor is when it goes, and whether the removal
    // can be matched by pointer or only by path.
    struct row {
        const char* what;
        bool attached;
        bool same_object;
    };
    const row rows[] = {
        {"loose, same object", false, true},
        {"loose, new object of the path", false, false},
        {"attached, same object", true, true},
        {"attached, new object of the path", true, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.devices();
        auto gatt = le_gatt_channel();
        // With the HID channel plugged first, the GATT channel finds its device and attaches at
        // once. Otherwise it waits under the mouse's address, as the check after the plug shows.
        if (x.attached)
            rig.hid->plug(le_hid_channel());
        rig.gatt->plug(gatt);
        rig.settle();
        EXPECT_EQ(rig.bus->loose_monitor_addresses(),
                  x.attached ? strings{} : strings{mouse_address});
        // A fresh le_gatt_channel() has the same path but is another object, so a bus that
        // compared pointers would keep the old monitor in those rows.
        rig.gatt->unplug(x.same_object ? gatt : le_gatt_channel());
        rig.settle();
        // For an attached monitor this list was empty before as well; it must stay so, meaning
        // that the removed monitor is not put back to wait for a later device.
        EXPECT_TRUE(rig.bus->loose_monitor_addresses().empty());
        // In the loose rows the device comes only now. If the bus still held the gone monitor, it
        // would attach here and the check of monitor() would find it.
        if (!x.attached)
            rig.hid->plug(le_hid_channel());
        rig.settle();
        auto device = rig.device(le_hid_path);
        ASSERT_TRUE(device);
        EXPECT_FALSE(device->monitor()) << "a gone monitor came back";
        EXPECT_EQ(rig.listed(), strings{le_hid_path});
    }
}

// Unplugging a data connection: a device without a record goes, a paired one stays listed
// without its channel, a hidden one is announced gone but kept.
TEST(PairingBus, UnpluggingTheDataConnection) {
    // Events, tracking and file are checked apart because they part ways: the paired keyboard on a
    // present radio gives no unplug event at all, only a disconnect on the device itself.
    struct row {
        const char* what;
        std::function<std::shared_ptr<fake_channel>()> channel;
        bool radio_present;
        strings events;
        strings tracked_after;
        strings remembered_after;
    };
    const row rows[] = {
        {"no record", usb_receiver, true, {"unplug " + usb_path}, {}, {}},
        {"paired to a present radio: disconnected, still listed",
         classic_channel,
         true,
         {},
         {classic_path},
         {classic_path}},
        {"paired to an absent radio",
         classic_channel,
         false,
         {"unplug " + classic_path},
         {classic_path},
         {classic_path}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        m.bt->radios->set(radio_a, x.radio_present);
        m.keyboard->is_connected = x.radio_present;
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.set_directory(m.dir());
        rig.devices();
        auto channel = x.channel();
        rig.hid->plug(channel);
        rig.settle();
        // The test keeps its own reference, so the device can still be asked after the bus has
        // dropped it.
        auto device = rig.device(channel->path());
        ASSERT_TRUE(device);
        connect_recorder connects;
        connects.listen(device);
        // Drops what the plug caused in both recorders, leaving only the effects of the unplug to
        // compare.
        rig.events.take();
        connects.take();

        rig.hid->unplug(channel);
        rig.settle();
        EXPECT_EQ(rig.events.take(), x.events);
        EXPECT_EQ(rig.tracked(), x.tracked_after);
        EXPECT_EQ(paths_in_file(m.file()), x.remembered_after);
        // The receiver has no record and is gone from the bus, so these checks are for the
        // keyboard. It must let go of its channel in both rows, but a disconnect is expected only
        // where it was connected before, on the present radio.
        if (device->pairing_record()) {
            EXPECT_FALSE(device->data_connection());
            EXPECT_FALSE(device->connected());
            if (x.radio_present) {
                EXPECT_EQ(connects.take(), strings{"disconnect"});
            }
        }
    }
}

// The bus writes its file even when the unplugged path is not tracked. The file is deleted first,
// so finding the keyboard in it afterwards shows that it was written again from the tracked
// devices.
TEST(PairingBus, UnplugOfAnUnknownPathOnlyRewritesTheFile) {
    machine m;
    pairing_rig rig(m.bt);
    rig.events.listen(rig.bus);
    rig.set_directory(m.dir());
    rig.hid->list(classic_channel());
    rig.devices();
    rig.events.take();
    std::filesystem::remove(m.file());
    rig.hid->unplug(std::make_shared<fake_channel>("hid/never#col01", 0x6A01, BusTypeUsbHid));
    rig.settle();
    EXPECT_TRUE(rig.events.take().empty());
    EXPECT_EQ(rig.listed(), strings{classic_path});
    EXPECT_EQ(paths_in_file(m.file()), strings{classic_path});
}

// The bus opens a channel before it tracks it. One failed attempt ends the matter: no second try,
// no device and no event.
TEST(PairingBus, ChannelThatCannotOpenIsNotTracked) {
    machine m;
    pairing_rig rig(m.bt);
    rig.events.listen(rig.bus);
    rig.devices();
    auto channel = classic_channel();
    // Set before the plug, since the attempt to open is made while that event is handled.
    channel->open_ok = false;
    rig.hid->plug(channel);
    rig.settle();
    EXPECT_EQ(channel->opens, 1);
    EXPECT_TRUE(rig.tracked().empty());
    EXPECT_TRUE(rig.events.take().empty());
}

// The record's unpair event: the device's own radio forgets it (and keeps its monitor for
// a later device), another radio's leaves it as it was.
TEST(PairingBus, UnpairingForgetsOrKeeps) {
    // Raises the mouse's unpair event for one radio at a time. For radio A the device goes and its
    // GATT monitor returns to the waiting list; for radio B device, monitor and file stay as they
    // were.
    struct row {
        const char* what;
        const char* unpaired_radio;
        strings events;
        strings tracked_after;
        strings loose_after;
    };
    const row rows[] = {
        {"own radio", radio_a, {"unplug " + le_hid_path}, {}, {mouse_address}},
        {"another radio", radio_b, {}, {le_hid_path}, {}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.set_directory(m.dir());
        rig.hid->list(le_hid_channel());
        rig.gatt->list(le_gatt_channel());
        rig.devices();
        auto device = rig.device(le_hid_path);
        ASSERT_TRUE(device);
        connect_recorder connects;
        connects.listen(device); // resolves the radio, as the device object's first question
        ASSERT_EQ(device->radio(), radio_a);
        // The monitor must be attached at this point, or the waiting list after the unpairing
        // would not show that it was handed back.
        ASSERT_TRUE(device->monitor());
        rig.events.take();

        m.mouse->raise_unpair(x.unpaired_radio);
        rig.settle();
        EXPECT_EQ(rig.events.take(), x.events);
        EXPECT_EQ(rig.tracked(), x.tracked_after);
        EXPECT_EQ(rig.bus->loose_monitor_addresses(), x.loose_after);
        // The tracked paths serve as the expected file content too, because the only device here
        // has a pairing record.
        EXPECT_EQ(paths_in_file(m.file()), x.tracked_after);
    }
}

// Radios coming and going: devices paired to the radio are announced gone and back and stay
// tracked; a device whose pairing did not survive is forgotten when its radio returns.
TEST(PairingBus, RadiosHideAndShowTheirDevices) {
    // Each row takes a radio away and brings it back, checking the events of both steps apart.
    // Removal alone forgets nothing; the decision about a lost pairing falls when the radio
    // arrives.
    struct row {
        const char* what;
        const char* radio;
        // Put into the record while the radio is away, so the bus can notice it only on the
        // return.
        bool pairing_survives;
        strings on_removal;
        strings on_arrival;
        strings tracked_after;
    };
    const row rows[] = {
        {"own radio goes and comes",
         radio_a,
         true,
         {"unplug " + classic_path},
         {"plug " + classic_path},
         {usb_path, classic_path}},
        {"another radio", radio_b, true, {}, {}, {usb_path, classic_path}},
        {"pairing lost while the radio was away",
         radio_a,
         false,
         {"unplug " + classic_path},
         {},
         {usb_path}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        // Radio B has to be present before it can go. Radio A already is, through the machine's
        // constructor.
        m.bt->radios->set(radio_b, true);
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.set_directory(m.dir());
        rig.hid->list(classic_channel());
        rig.hid->list(usb_receiver());
        rig.devices();
        auto device = rig.device(classic_path);
        connect_recorder connects;
        connects.listen(device);
        ASSERT_EQ(device->radio(), radio_a);
        rig.events.take();

        m.bt->radio_goes(x.radio);
        rig.settle();
        EXPECT_EQ(rig.events.take(), x.on_removal);
        // The same in all rows, even where the pairing is about to be lost: a radio's absence
        // hides a device but does not end its tracking.
        EXPECT_EQ(rig.tracked(), (strings{usb_path, classic_path}));
        m.keyboard->still_paired = x.pairing_survives;
        m.bt->radio_arrives(x.radio);
        rig.settle();
        EXPECT_EQ(rig.events.take(), x.on_arrival);
        EXPECT_EQ(rig.tracked(), x.tracked_after);
        // The keyboard's path sorts after the receiver's, so it is the last entry whenever it is
        // kept. The receiver is tracked in every row, so back() has an element to read; it is not
        // expected in the file, having no record.
        const bool kept = x.tracked_after.back() == classic_path;
        EXPECT_EQ(paths_in_file(m.file()), kept ? strings{classic_path} : strings{});
    }
}

// What counts is losing a record, not lacking one: the receiver never had any and survives both
// refreshes, while the keyboard goes once its path leads to no record.
TEST(PairingBus, RefreshForgetsDevicesWithoutRecord) {
    machine m;
    pairing_rig rig(m.bt);
    rig.events.listen(rig.bus);
    rig.set_directory(m.dir());
    rig.hid->list(classic_channel());
    rig.hid->list(usb_receiver());
    rig.devices();
    rig.events.take();
    rig.on_queue([&] { rig.bus->refresh(); });
    // The first refresh is the control: with the record still in place it must change nothing, so
    // the unplug below is due to the unmapping alone.
    EXPECT_TRUE(rig.events.take().empty());
    m.bt->unmap_path(classic_path);
    rig.on_queue([&] { rig.bus->refresh(); });
    EXPECT_EQ(rig.events.take(), strings{"unplug " + classic_path});
    EXPECT_EQ(rig.tracked(), strings{usb_path});
    EXPECT_TRUE(paths_in_file(m.file()).empty());
}

// The HID bus announces a resume as a power change; the value goes up as it came.
TEST(PairingBus, PowerChangesPassTheirValueOn) {
    // Both values are tried, as a fixed value passed up would satisfy one of them: true must
    // arrive as "power 1" and false as "power 0".
    for (const bool standBy : {true, false}) {
        SCOPED_TRACE(standBy);
        machine m;
        pairing_rig rig(m.bt);
        rig.events.listen(rig.bus);
        rig.hid->power(standBy);
        rig.settle();
        EXPECT_EQ(rig.events.take(), strings{std::string("power ") + (standBy ? "1" : "0")});
    }
}

// Events already queued for a bus that is gone are dropped, and nothing below keeps the bus
// or its devices alive.
TEST(PairingBus, BusGoneWithEventsQueuedLeavesNothingBehind) {
    // Blocks the manager's queue, raises events from each source below, and drops the bus before
    // any of them can run.
    machine m;
    pairing_rig rig(m.bt);
    rig.events.listen(rig.bus);
    rig.hid->list(classic_channel());
    rig.hid->list(le_hid_channel());
    rig.devices();
    rig.events.take();
    std::weak_ptr<PairingBus> weak_bus = rig.bus;
    // The shared pointer returned by device() ends with this statement, so from here on only the
    // bus or something below it can keep the device alive.
    std::weak_ptr<PairingDevice> weak_device = rig.device(classic_path);
    ASSERT_FALSE(weak_device.expired());

    ombi::testing::shared_promise<void> gate;
    // A shared future can be copied into the job, which then holds its own copy while it waits.
    std::shared_future<void> open = gate.get_future().share();
    // Everything raised after this line has to queue behind the held job, which does not return
    // until the gate is opened.
    auto held = rig.manager->jobs.async([open] { open.wait(); }, "hold the queue");
    // From here one event of each kind is raised: plugs on both buses, an unplug, a power change,
    // a radio's removal and an unpairing.
    rig.hid->plug(usb_receiver());
    rig.gatt->plug(le_gatt_channel());
    rig.hid->unplug(classic_channel());
    rig.hid->power(false);
    m.bt->radio_goes(radio_a);
    m.keyboard->raise_unpair(radio_a);
    // The bus must die here, with its events still queued. Were a queued job or a listener below
    // to own it, the two checks that follow would fail.
    rig.bus.reset();
    EXPECT_TRUE(weak_bus.expired());
    EXPECT_TRUE(weak_device.expired());
    // The gate has to open before held.get(): the other way round, the test would wait for a job
    // that is itself waiting for the gate. The queued events then run without a bus, and settle()
    // lets them finish.
    gate.set_value();
    held.get();
    rig.settle();
    EXPECT_TRUE(rig.events.take().empty());
}

// The next run: the file lists the device before its channel is there; the channel then
// connects it, with one connect event.
TEST(PairingBus, RememberedDeviceIsListedAndConnectsWithItsChannel) {
    // Serves both runs, carrying the folder and the Bluetooth records from one to the other; the
    // first rig is destroyed at the end of its block, before the second is built.
    machine m;
    {
        pairing_rig first(m.bt);
        first.set_directory(m.dir());
        first.hid->list(classic_channel());
        first.devices();
        ASSERT_EQ(paths_in_file(m.file()), strings{classic_path});
    }
    pairing_rig rig(m.bt);
    rig.events.listen(rig.bus);
    rig.set_directory(m.dir());
    // No channel is listed in this run, so the device and its plug event come from reading the
    // file when the directory is set.
    EXPECT_EQ(rig.events.take(), strings{"plug " + classic_path});
    EXPECT_EQ(rig.listed(), strings{classic_path});
    auto device = rig.device(classic_path);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->data_connection());
    EXPECT_EQ(device->radio(), radio_a);
    // There is no channel to ask, so the product id is known from what was remembered.
    EXPECT_EQ(device->product_id(), 0x6B02);
    connect_recorder connects;
    connects.listen(device);
    EXPECT_FALSE(device->connected()) << "linked, but no channel yet";
    EXPECT_TRUE(connects.take().empty());

    auto channel = classic_channel();
    rig.hid->plug(channel);
    rig.settle();
    m.keyboard->raise_connect(); // the link's own event after the channel: no second connect
    rig.settle();
    EXPECT_EQ(connects.take(), strings{"connect"});
    // The remembered device takes over this very channel object; tracking still shows one path, so
    // no second device was made for it.
    EXPECT_EQ(device->data_connection(), channel);
    EXPECT_TRUE(device->connected());
    EXPECT_EQ(rig.tracked(), strings{classic_path});
    EXPECT_TRUE(rig.events.take().empty()) << "the device was listed already";
}

// What the file remembers comes back only where it still applies.
TEST(PairingBus, RememberedDevicesThatNoLongerApplyAreDropped) {
    // The first run writes the file with one set of options, something may change in between, and
    // the second run reads it with another set. A remembered LE device needs the channel kind that
    // carries reports in the new run, while a classic one is kept under Blevex as well.
    struct row {
        const char* what;
        pairing_options written_with;
        pairing_options read_with;
        std::function<std::shared_ptr<fake_channel>()> channel;
        // Runs after the first rig is gone, so no live bus sees the change and only the reading of
        // the file can react to it.
        std::function<void(machine&)> between;
        bool kept;
    };
    auto nothing = [](machine&) {};
    const row rows[] = {
        {"LE through HID, read with HID",
         {false, true},
         {false, true},
         le_hid_channel,
         nothing,
         true},
        {"LE through HID, read with Blevex",
         {false, true},
         {true, true},
         le_hid_channel,
         nothing,
         false},
        {"LE through GATT, read without Blevex",
         {true, true},
         {false, true},
         le_gatt_channel,
         nothing,
         false},
        {"classic, read with Blevex", {false, true}, {true, true}, classic_channel, nothing, true},
        {"no record any more",
         {false, true},
         {false, true},
         classic_channel,
         [](machine& m) { m.bt->unmap_path(classic_path); },
         false},
        {"pairing lost",
         {false, true},
         {false, true},
         classic_channel,
         [](machine& m) { m.keyboard->still_paired = false; },
         false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        const std::string path = x.channel()->path();
        {
            pairing_rig first(m.bt, x.written_with);
            first.set_directory(m.dir());
            (x.channel()->bus_type() == BusTypeGatt ? first.gatt : first.hid)->list(x.channel());
            first.devices();
            // Proves that there was something to remember. Without it, the rows that expect
            // nothing would pass on an empty file.
            ASSERT_EQ(paths_in_file(m.file()), strings{path});
        }
        x.between(m);
        pairing_rig rig(m.bt, x.read_with);
        rig.set_directory(m.dir());
        EXPECT_EQ(rig.tracked(), x.kept ? strings{path} : strings{});
        // A dropped device also leaves the file, so it does not come back in a later run.
        EXPECT_EQ(paths_in_file(m.file()), x.kept ? strings{path} : strings{});
    }
}

// The file is outside input: what does not read as a remembered device is left out, and the
// file is written afresh from what the bus tracks.
TEST(PairingBus, RememberedFileInputIsChecked) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<devices>\r\n";
    const std::string tail = "</devices>\r\n";
    // Builds one device element for the keyboard's path. The last argument holds the interface
    // attribute, so passing an empty string produces an element that lacks it.
    auto element = [&](const std::string& pid, const std::string& extra = " interface=\"x\"") {
        return "\t<device path=\"" + classic_path + "\" pid=\"" + pid +
               "\" name=\"Keys\" radio=\"" + radio_a + "\"" + extra + "/>\r\n";
    };
    struct row {
        const char* what;
        std::string text;
        bool kept;
        // Whether a ".malformed" file must appear. Text that cannot be parsed, as XML or as a
        // hexadecimal pid such as "zz", is set aside; 1FFFFFFFF does parse but needs 33 bits, so
        // only its element is left out, as with a missing attribute.
        bool set_aside;
    };
    const row rows[] = {
        {"a classic device, any interface", head + element("6B02") + tail, true, false},
        {"a pid above 32 bits", head + element("1FFFFFFFF") + tail, false, false},
        {"an attribute missing", head + element("6B02", "") + tail, false, false},
        {"not XML", "paired devices: " + classic_path, false, true},
        {"a bad pid", head + element("zz") + tail, false, true},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        machine m;
        // Written before the rig exists, as if left by an earlier run; set_directory() then reads
        // it.
        ASSERT_TRUE(ombi::testing::write_file(m.file(), x.text));
        pairing_rig rig(m.bt);
        rig.set_directory(m.dir());
        EXPECT_EQ(rig.tracked(), x.kept ? strings{classic_path} : strings{});
        // The file is read back after the bus has rewritten it, so a rejected entry must be gone
        // from it as well.
        EXPECT_EQ(paths_in_file(m.file()), x.kept ? strings{classic_path} : strings{});
        EXPECT_EQ(std::filesystem::exists(m.file() + ".malformed"), x.set_aside);
    }
}

// The channel is tracked before the file is read, so the remembered entry meets an existing
// device. It must fill in the missing name and leave the device object in place, as callers may
// already hold it.
TEST(PairingBus, ChannelListedBeforeTheFileKeepsItsObjectAndGetsTheRememberedName) {
    machine m;
    {
        pairing_rig first(m.bt);
        first.set_directory(m.dir());
        first.hid->list(classic_channel());
        first.devices();
    }
    // With the record silent here and the channel silent below, the file is the only source left
    // for a name.
    m.keyboard->told_name = ""; // the record knows no name in this run
    pairing_rig rig(m.bt);
    // A channel like the others except that it reports no product name.
    struct silent : fake_channel {
        using fake_channel::fake_channel;
        std::string product_name() override { return ""; }
    };
    auto channel = std::make_shared<silent>(classic_path, 0x6B02, BusTypeUsbHid);
    rig.hid->list(channel);
    // Listed before the directory is set, so this device is made without the file, and its name is
    // still empty.
    const auto before = rig.devices();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]->product_name(), "");
    rig.set_directory(m.dir());
    // Equal vectors of pointers mean the same device object, not a new one with the same path.
    EXPECT_EQ(rig.devices(), before);
    EXPECT_EQ(before[0]->product_name(), "Vexil Mouse");
}

} // namespace
} // namespace devio
