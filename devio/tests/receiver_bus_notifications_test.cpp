// The receiver's notifications, as the bus turns them into receiver events and slot changes,
// and the traffic of a paired device handed to its slot.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/varrow_device.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/line_log.h"
#include "support/receiver_bus_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::bus_rig;
using devio::testing::hex_text;
using devio::testing::long_hex;
using devio::testing::receiver_with_mice;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using Texts = std::vector<std::string>;

// The address bytes 11 22 33 44 55 aa as the bus writes them.
const std::string k_address = "aa:55:44:33:22:11";

// A Halcyn discovery name part (1 to 3) of key 0x1234; part 1 also carries the name length.
std::string name_part(int part, int length, const std::string& text, bool recovery = false) {
    // The vector is a whole 20-byte long report filled with zeros, so text shorter than its room
    // is followed by zero bytes. The text starts at byte 6, or at byte 7 in part 1, where the
    // length takes byte 6.
    std::vector<Byte> r(20, 0);
    r[0] = 0x11;
    r[1] = 0xFF;
    r[2] = recovery ? 0x52 : 0x4F;
    r[3] = 0x34;
    r[4] = 0x12;
    r[5] = static_cast<Byte>(part);
    std::size_t at = 6;
    if (part == 1)
        r[at++] = static_cast<Byte>(length);
    // Part 1 has room for 13 characters, bytes 7 to 19, which "Ombrisk Glide" fills exactly;
    // another part has room for 14. Text beyond the report's end is dropped without an error, so a
    // longer name has to be split by the caller.
    for (char c : text)
        if (at < r.size())
            r[at++] = static_cast<Byte>(c);
    return hex_text(r);
}
// Part 0 of an advertisement: protocol 4, device type 2, pid 6a82, the address, extras 5 and
// 6, authentication 1.
const std::string k_advert0 = long_hex("11 ff 4f 34 12 00 04 02 82 6a 11 22 33 44 55 aa 05 06 01");
// Part 0 of a recovery: protocol 4, pid 6a75, the address, extra 7, unit id 0a0b0c0d.
const std::string k_recovery0 =
    long_hex("11 ff 52 34 12 00 04 75 6a 11 22 33 44 55 aa 07 0a 0b 0c 0d");
// The parts behind this line are "Ombrisk Glide" and " Mouse ", 13 and 7 characters for the
// declared length of 20. The expected name has 19, because the trailing space is trimmed while the
// one between the parts stays.
const std::string k_advertised =
    "advertise " + k_address +
    " pid=6a82 type=2 protocol=4 extra=5,6 auth=1 name='Ombrisk Glide Mouse'";
// Byte 3 is the state (2), byte 4 the error (0), bytes 5 to 10 the address and byte 11 the device
// index. Index 3 means slot 2, since indexes count from 1 and slots from 0. The failed pairing in
// the table differs only in byte 4.
const std::string k_paired = long_hex("11 ff 54 02 00 11 22 33 44 55 aa 03");

// The report with `index` in byte 1.
std::string with_index(const std::string& report, Byte index) {
    // The report keeps its length, so short and long reports both work, but it must have at least
    // two bytes.
    std::vector<Byte> r = devio::testing::hex_bytes(report);
    r[1] = index;
    return hex_text(r);
}

// One row gives the reports in the order they arrive and the complete lists of what must come of
// them. An empty list is a check as well: nothing of that kind may be raised.
struct notification_case {
    const char* what;
    std::vector<std::string> reports;
    Texts events;
    Texts plugs; // "plug :2 6a82": the receiver's path goes after the verb
};

// A connection row reads byte by byte: in "10 02 41 04 42 34 12", index 2 is slot 1, 04 is the
// protocol type, 42 is the link-down bit 0x40 with device type 2, and 34 12 is pid 1234, low byte
// first. Index 7 is past the six slots and gives nothing. The discovery rows depend on order: a
// name part counts only directly after its part 0, and a pairing plugs a device in only when its
// address was advertised before.
const notification_case k_notifications[] = {
    {"lock opens", {"10 ff 4a 01 00 00 00"}, {"lock state=1 error=0"}, {}},
    {"lock closes, too many devices", {"10 ff 4a 00 03 00 00"}, {"lock state=0 error=3"}, {}},
    {"passkey display",
     {long_hex("11 ff 4d 06 31 32 33 34 35 36 11 22 33 44 55 aa")},
     {"passkey " + k_address + " 123456"},
     {}},
    {"passkey display in a short report", {"10 ff 4d 06 31 32 33"}, {}, {}},
    {"passkey entry",
     {long_hex("11 ff 4e 01 11 22 33 44 55 aa")},
     {"entry " + k_address + " code=1"},
     {}},
    {"discovery status", {"10 ff 53 02 01 00 00"}, {"discovery state=2 error=1"}, {}},
    {"pairing starts",
     {long_hex("11 ff 54 00 00 11 22 33 44 55 aa 00")},
     {"pairing " + k_address + " index=0 state=0 error=0"},
     {}},
    {"firmware update control times out", {"10 ff 56 00 00 00 00"}, {"dfu timeout"}, {}},
    {"a connection, link down", {"10 02 41 04 42 34 12"}, {}, {"plug :1 1234"}},
    {"a connection of protocol type 2", {"10 02 41 02 02 34 12"}, {}, {}},
    {"a connection for no slot", {"10 07 41 04 02 34 12"}, {}, {}},
    {"a disconnection that is not a removal", {"10 03 40 01 00 00 00"}, {}, {}},
    {"a removal on an empty slot", {"10 03 40 02 00 00 00"}, {}, {"unplug :2 0"}},
    {"an advertisement over two name parts, ended by a zero byte",
     {k_advert0, name_part(1, 20, "Ombrisk Glide"), name_part(2, 0, " Mouse ")},
     {k_advertised},
     {}},
    {"a name cut at its length",
     {k_advert0, name_part(1, 10, "Ombrisk Glide")},
     {"advertise " + k_address + " pid=6a82 type=2 protocol=4 extra=5,6 auth=1 name='Ombrisk Gl'"},
     {}},
    {"a recovery",
     {k_recovery0, name_part(1, 13, "Ombrisk Wave ", true)},
     {"recovery " + k_address + " pid=6a75 protocol=4 extra=7 unit=0a0b0c0d name='Ombrisk Wave'"},
     {}},
    {"a name part without its part 0", {name_part(1, 5, "Glide")}, {}, {}},
    {"a discovery status between part 0 and the name",
     {k_advert0, "10 ff 53 00 00 00 00", name_part(1, 5, "Glide")},
     {"discovery state=0 error=0"},
     {}},
    {"a pairing of an advertised device",
     {k_advert0, name_part(1, 20, "Ombrisk Glide"), name_part(2, 0, " Mouse "), k_paired},
     {k_advertised, "pairing " + k_address + " index=3 state=2 error=0"},
     {"plug :2 6a82"}},
    {"a pairing of a device nobody advertised",
     {k_paired},
     {"pairing " + k_address + " index=3 state=2 error=0"},
     {}},
    {"a failed pairing of an advertised device",
     {k_advert0, name_part(1, 20, "Ombrisk Glide"), name_part(2, 0, " Mouse "),
      long_hex("11 ff 54 02 02 11 22 33 44 55 aa 03")},
     {k_advertised, "pairing " + k_address + " index=3 state=2 error=2"},
     {}},
    // The same notifications with another device index in byte 1 (0, an empty slot's, one
    // beyond the slots): their events are the same.
    {"lock opens, index 0", {"10 00 4a 01 00 00 00"}, {"lock state=1 error=0"}, {}},
    {"lock closes, an empty slot's index", {"10 02 4a 00 01 00 00"}, {"lock state=0 error=1"}, {}},
    {"passkey display, index beyond the slots",
     {long_hex("11 09 4d 06 31 32 33 34 35 36 11 22 33 44 55 aa")},
     {"passkey " + k_address + " 123456"},
     {}},
    {"passkey entry, index 0",
     {long_hex("11 00 4e 04 11 22 33 44 55 aa")},
     {"entry " + k_address + " code=4"},
     {}},
    {"discovery status, an empty slot's index",
     {"10 01 53 00 00 00 00"},
     {"discovery state=0 error=0"},
     {}},
    {"firmware update control times out, index 0", {"10 00 56 00 00 00 00"}, {"dfu timeout"}, {}},
    {"a pairing of an advertised device, every notice with index 0",
     {with_index(k_advert0, 0), with_index(name_part(1, 20, "Ombrisk Glide"), 0),
      with_index(name_part(2, 0, " Mouse "), 0), with_index(k_paired, 0)},
     {k_advertised, "pairing " + k_address + " index=3 state=2 error=0"},
     {"plug :2 6a82"}},
    {"a recovery with an empty slot's index",
     {with_index(k_recovery0, 4), with_index(name_part(1, 13, "Ombrisk Wave ", true), 4)},
     {"recovery " + k_address + " pid=6a75 protocol=4 extra=7 unit=0a0b0c0d name='Ombrisk Wave'"},
     {}},
};

// Both lists are compared whole, so a row fails on a surplus event or slot change just as on a
// missing one.
TEST(ReceiverNotifications, EachBecomesItsEventOrSlotChange) {
    for (const notification_case& c : k_notifications) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        // Each row gets its own receiver and bus. An advertisement remembered from one row would
        // otherwise let the pairing nobody advertised in a later row find its discovery data and
        // plug in a device. No mouse is paired, so every slot starts empty.
        bus_rig rig(clock, receiver_with_mice(receiver_kind::halcyn, {}));
        rig.quiesce();
        for (const std::string& r : c.reports)
            rig.receive(r);
        // Rows that expect nothing have no line to wait for, so the work the reports started has
        // to be finished before the lists are read.
        rig.settle();
        Texts plugs;
        // The path is known only once the rig exists, so it is inserted after the first space:
        // "plug :2 6a82" becomes "plug ", the receiver's path, then ":2 6a82".
        for (const std::string& p : c.plugs)
            plugs.push_back(p.substr(0, p.find(' ') + 1) + rig.hardware->path() +
                            p.substr(p.find(' ') + 1));
        EXPECT_EQ(rig.events.lines(), c.events);
        EXPECT_EQ(rig.plugs->texts(), plugs);
    }
}

TEST(ReceiverNotifications, TheLockStateFollowsTheLastLockingNotice) {
    // Whatever device index the receiver puts in byte 1: its own, 0, a slot's, none's.
    for (const Byte index : {0xFF, 0x00, 0x01, 0x06, 0x07}) {
        // Without the cast the trace would print the byte as a character instead of a number.
        SCOPED_TRACE(static_cast<int>(index));
        ombi::platform::manual_clock clock;
        bus_rig rig(clock, receiver_with_mice(receiver_kind::varrow, {}));
        EXPECT_FALSE(rig.bus->is_lock_open());
        // Byte 3 carries the lock state: 1 opens and 0 closes. The closing notice below also
        // carries error 1, which must not keep the lock open.
        rig.receive(with_index("10 ff 4a 01 00 00 00", index));
        EXPECT_TRUE(rig.bus->is_lock_open());
        rig.receive(with_index("10 ff 4a 00 01 00 00", index));
        EXPECT_FALSE(rig.bus->is_lock_open());
    }
}

TEST(ReceiverNotifications, AConnectionTellsTheNewSlotDeviceWhatItIs) {
    ombi::platform::manual_clock clock;
    bus_rig rig(clock, receiver_with_mice(receiver_kind::varrow, {}));
    // Index 2 is slot 1. Protocol type 5 comes from byte 3; 42 splits into device type 2 and the
    // link-down bit 0x40, so the new device exists but is not connected; 34 12 is pid 0x1234.
    rig.receive("10 02 41 05 42 34 12");
    const std::shared_ptr<devio::VarrowDevice> d = rig.bus->slot_device(1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->product_id(), 0x1234);
    EXPECT_EQ(d->device_type(), 2);
    EXPECT_EQ(d->protocol_type(), 5);
    EXPECT_FALSE(d->connected());
    EXPECT_EQ(d->device_index(), 2);
}

// A pairing creates its device disconnected; the connection notice that follows connects the
// same object.
TEST(ReceiverNotifications, APairedDeviceArrivesDisconnectedAndTheNextNoticeConnectsIt) {
    ombi::platform::manual_clock clock;
    bus_rig rig(clock, receiver_with_mice(receiver_kind::halcyn, {}));
    for (const std::string& r :
         {k_advert0, name_part(1, 20, "Ombrisk Glide"), name_part(2, 0, " Mouse "), k_paired})
        rig.receive(r);
    // The pairing status names index 3, hence slot 2. It carries neither type nor protocol, so the
    // 2 and 4 checked below can only come from the advertisement's part 0.
    const std::shared_ptr<devio::VarrowDevice> d = rig.bus->slot_device(2);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->connected());
    EXPECT_EQ(d->device_type(), 2);
    EXPECT_EQ(d->protocol_type(), 4);
    // This notice has the same index and the advertised pid 6a82, with the link-down bit clear. A
    // different pid would replace the device instead of connecting it.
    rig.receive("10 03 41 04 02 82 6a");
    EXPECT_EQ(rig.bus->slot_device(2), d);
    EXPECT_TRUE(d->connected());
    // The one plug event belongs to the pairing; connecting the device afterwards must not
    // announce it a second time.
    EXPECT_EQ(rig.plugs->count(), 1u);
}

// The connection notice comes on the receiver's short report channel, the pairing status on
// its long one, so the notice can be handled first: the device it made stays connected.
TEST(ReceiverNotifications, AConnectionNoticeAheadOfItsPairingStatusKeepsTheDeviceConnected) {
    ombi::platform::manual_clock clock;
    bus_rig rig(clock, receiver_with_mice(receiver_kind::halcyn, {}));
    for (const std::string& r :
         {k_advert0, name_part(1, 20, "Ombrisk Glide"), name_part(2, 0, " Mouse ")})
        rig.receive(r);
    // The slot is still empty here, so this notice itself creates the device, already connected,
    // and raises the only plug event expected at the end.
    rig.receive("10 03 41 04 02 82 6a");
    const std::shared_ptr<devio::VarrowDevice> d = rig.bus->slot_device(2);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->connected());
    // The late pairing status finds its device in the slot. Were it handled as a new arrival, it
    // would put a disconnected object in place of the connected one and plug the path in twice.
    rig.receive(k_paired);
    EXPECT_EQ(rig.bus->slot_device(2), d);
    EXPECT_TRUE(d->connected());
    EXPECT_EQ(rig.plugs->texts(), Texts{"plug " + rig.hardware->path() + ":2 6a82"});
}

TEST(ReceiverNotifications, APairingWithoutItsAdvertisementIsLogged) {
    ombi::platform::manual_clock clock;
    bus_rig rig(clock, receiver_with_mice(receiver_kind::halcyn, {}));
    // The capture has to exist before the report is received, since the log line is written while
    // the notice is handled.
    devio::testing::xlog_line_capture log;
    rig.receive(k_paired);
    EXPECT_EQ(log.important_lines_containing("cannot send device arrival for paired device " +
                                             k_address + ". Discovery info is missing")
                  .size(),
              1u);
    // The pairing status alone has no pid to make a device from, so the slot stays empty.
    EXPECT_FALSE(rig.bus->slot_device(2));
}

// ---- Slot changes on an occupied slot ----------------------------------------------------------

// The Connect events of one slot device, as text.
class connect_recorder : public devio::Subscriber<devio::IIHardwareDevice::Connect> {
public:
    void onConnect(std::shared_ptr<devio::IHardwareDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<devio::IHardwareDevice>) override { add("disconnect"); }
    // Access changes leave no line, so the lists the tests compare hold connections and
    // disconnections only.
    void onAccessDenied(std::shared_ptr<devio::IHardwareDevice>) override {}
    void onAccessRestored(std::shared_ptr<devio::IHardwareDevice>) override {}
    Texts seen() const { return m_log.lines(); }

private:
    void add(std::string s) { m_log.add(std::move(s)); }
    ombi::testing::line_log m_log;
};

// The Read events of one slot device, as hex.
class slot_read_log : public devio::Subscriber<devio::IIHardwareDevice::Read> {
public:
    void onRead(std::vector<Byte> report, unsigned, unsigned) override {
        // The whole report is logged and the two numbers after it are ignored, so a line shows the
        // index byte exactly as the slot device handed it on.
        m_log.add(hex_text(report));
    }
    Texts seen() const { return m_log.lines(); }

private:
    ombi::testing::line_log m_log;
};

// The tests here start with a connected mouse in slot 0, pid 6a90 and device index 1, and with
// recorders already listening to that very object. Reports for it therefore begin "10 01" or "11
// 01", and only those with pid bytes 90 6a keep it in its slot.
struct OccupiedSlot : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(rig.enumerate());
        mouse = rig.bus->slot_device(0);
        ASSERT_TRUE(mouse);
        connects->subscribe(devio::IHardwareDevice::connect_producer(mouse),
                            devio::immediate_executor());
        reads->subscribe(devio::IHardwareDevice::read_producer(mouse), devio::immediate_executor());
    }
    void TearDown() override {
        // The recorders leave the object they subscribed to, held in mouse. Asking the bus for
        // slot 0 would not do, because some tests replace that device or empty the slot.
        connects->unsubscribe(devio::IHardwareDevice::connect_producer(mouse));
        reads->unsubscribe(devio::IHardwareDevice::read_producer(mouse));
    }
    std::string path() const { return rig.hardware->path() + ":0"; }

    // The clock stands before the rig because members are built in declaration order and destroyed
    // in reverse: the rig is constructed with the clock and must not outlive it.
    ombi::platform::manual_clock clock;
    bus_rig rig{clock, receiver_with_mice(receiver_kind::varrow, {0})};
    std::shared_ptr<devio::VarrowDevice> mouse;
    std::shared_ptr<connect_recorder> connects = std::make_shared<connect_recorder>();
    std::shared_ptr<slot_read_log> reads = std::make_shared<slot_read_log>();
};

TEST_F(OccupiedSlot, TheSamePidOnlyDisconnectsAndConnectsTheDevice) {
    // Byte 4 is 42 here and 02 in the second notice: the same device type 2, with the link-down
    // bit 0x40 set and then clear.
    rig.receive("10 01 41 04 42 90 6a");
    EXPECT_EQ(rig.bus->slot_device(0), mouse);
    EXPECT_FALSE(mouse->connected());
    rig.receive("10 01 41 04 02 90 6a");
    EXPECT_EQ(rig.bus->slot_device(0), mouse);
    EXPECT_TRUE(mouse->connected());
    ASSERT_TRUE(eventually([&] { return connects->seen().size() == 2; }));
    EXPECT_EQ(connects->seen(), (Texts{"disconnect", "connect"}));
    // The slot keeps its object, so listeners hear of the link through Connect events alone and no
    // path is unplugged or plugged.
    EXPECT_EQ(rig.plugs->texts(), Texts{});
}

TEST_F(OccupiedSlot, AnotherPidReplacesTheDevice) {
    rig.receive("10 01 41 04 02 99 99");
    ASSERT_TRUE(eventually([&] { return rig.plugs->count() == 2; }));
    // The order matters because old and new device share one path: unplugging last would take the
    // replacement away from a listener that goes by path. The unplug line carries pid 0, not the
    // old 6a90.
    EXPECT_EQ(rig.plugs->texts(), (Texts{"unplug " + path() + " 0", "plug " + path() + " 9999"}));
    const std::shared_ptr<devio::VarrowDevice> replacement = rig.bus->slot_device(0);
    ASSERT_TRUE(replacement);
    EXPECT_EQ(replacement->product_id(), 0x9999);
    // The replaced object lives on while somebody holds it, so it has to report itself
    // disconnected.
    EXPECT_FALSE(mouse->connected());
}

TEST_F(OccupiedSlot, ARemovalEmptiesTheSlotAndUnplugsItsPath) {
    // Byte 3 is 02, a removal; with 01 there the table above expects no slot change.
    rig.receive("10 01 40 02 00 00 00");
    ASSERT_TRUE(eventually([&] { return rig.plugs->count() == 1; }));
    const auto events = rig.plugs->events();
    EXPECT_FALSE(events[0].plug);
    EXPECT_EQ(events[0].device->path(), mouse->path());
    // The unplug event's device has the slot's path but pid 0, so a listener has to recognise it
    // by path.
    EXPECT_EQ(events[0].device->product_id(), 0);
    EXPECT_FALSE(rig.bus->slot_device(0));
}

// A disconnected device that sends reports is connected again, after its report was handed on
// with the receiver's index in place of its own; an error report alone does not connect it.
TEST_F(OccupiedSlot, ReportsOfADisconnectedDeviceReachItsSlotFirst) {
    struct row {
        const char* what;
        std::string report;
        bool connects;
    };
    const row rows[] = {
        {"a notification of the device", long_hex("11 01 04 00 32 00 00"), true},
        {"an error report of the device", "10 01 8f 00 1a 09 00", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from a disconnected mouse; the first row leaves it connected, so the
        // link-down notice is needed again for the second.
        rig.receive("10 01 41 04 42 90 6a");
        ASSERT_FALSE(mouse->connected());
        // Both counts are taken after the link-down notice, so the checks below see only what the
        // row's own report causes.
        const std::size_t reads_before = reads->seen().size();
        const std::size_t connects_before = connects->seen().size();
        rig.receive(r.report);
        ASSERT_TRUE(eventually([&] { return reads->seen().size() == reads_before + 1; }));
        std::vector<Byte> expected = devio::testing::hex_bytes(r.report);
        expected[1] = 0xFF;
        EXPECT_EQ(reads->seen().back(), hex_text(expected));
        EXPECT_EQ(mouse->connected(), r.connects);
        // The error report must cause no connect event, and an absence cannot be waited for:
        // pending work is finished first, then the list is read.
        rig.settle();
        Texts after = connects->seen();
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(connects_before));
        EXPECT_EQ(after, r.connects ? Texts{"connect"} : Texts{});
    }
}

// A notification of the receiver with the index of an occupied slot raises the receiver's
// event and is that slot's report as well, which connects a disconnected device.
TEST_F(OccupiedSlot, AReceiverNoticeWithTheSlotsIndexIsTheSlotsReportToo) {
    rig.receive("10 01 41 04 42 90 6a");
    ASSERT_FALSE(mouse->connected());
    const std::size_t reads_before = reads->seen().size();
    // Index 1 takes the place of the receiver's own FF, so this one report has two destinations.
    // The slot's copy is checked below with FF put back in byte 1.
    rig.receive("10 01 4a 01 00 00 00");
    EXPECT_TRUE(rig.bus->is_lock_open());
    ASSERT_TRUE(eventually([&] { return rig.events.heard("lock state=1 error=0"); }));
    ASSERT_TRUE(eventually([&] { return reads->seen().size() == reads_before + 1; }));
    EXPECT_EQ(reads->seen().back(), "10 ff 4a 01 00 00 00");
    EXPECT_TRUE(mouse->connected());
}

} // namespace
