/*
 * Checks how raw receiver reports are decoded and how discovery advertisements are joined into
 * device records. Reports are written as hex text, turned into bytes, decoded for a receiver with
 * six slots and rendered as one line of text, so a table row can state a whole expected result as
 * a string. A sweep over report lengths then tests the decoder's bounds. The assembly tests send
 * hand-built parts through the same decoder into a DiscoveryAssembler: part 0 must come before the
 * name parts with its key, and a finished record stays until it is taken, displaced by newer ones
 * or cleared.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/receiver_notification.h"
#include "support/receiver_rig.h"

namespace {

using devio::Byte;
using devio::testing::hex_bytes;
using devio::testing::hex_text;
using devio::testing::long_hex;
using devio::vexil10::decode_receiver_report;
using devio::vexil10::DiscoveryAssembler;
using devio::vexil10::ReceiverReport;
using devio::vexil10::ReportKind;

// Declared ahead because summary() calls it before its definition.
std::string fields(const ReceiverReport& r);

// The decoded fields that matter for a kind, as text; "+ device n" when the report also goes
// to the device on the slot of index n.
std::string summary(const ReceiverReport& r) {
    // device_index is shown here only when slot_report is set, so a notification that wrongly goes
    // to a device, or wrongly fails to, changes the text and fails its row.
    return fields(r) + (r.slot_report ? " + device " + std::to_string(r.device_index) : "");
}

// Each kind prints just the members its layout fills. The switch has no default, so a kind without
// a case falls through to the "?" at the end, which no table row expects.
std::string fields(const ReceiverReport& r) {
    // Shared by the cases that need padded hex; snprintf cuts at this size and always terminates
    // the text.
    char t[200];
    switch (r.kind) {
    case ReportKind::DeviceConnection:
        // The pid is padded to four hex digits, so the bytes 34 12 must come out as 1234 and
        // swapped bytes would show as 3412.
        std::snprintf(t, sizeof t, "connect %d pid %04x type %d protocol %d link %d",
                      r.device_index, r.pid, r.device_type, r.protocol_type, r.connected);
        return t;
    case ReportKind::DeviceDisconnection: return "removed " + std::to_string(r.device_index);
    case ReportKind::LockingChange:
        return "lock " + std::to_string(r.state) + " " + std::to_string(r.error);
    case ReportKind::DiscoveryStatus:
        return "discovery " + std::to_string(r.state) + " " + std::to_string(r.error);
    case ReportKind::PassKeyDisplay:
        return "passkey " + hex_text(r.passkey) + " " + r.device_address;
    case ReportKind::PassKeyEntry:
        return "entry " + std::to_string(r.passkey_code) + " " + r.device_address;
    case ReportKind::PairingStatus:
        std::snprintf(t, sizeof t, "pairing %d %d %s index %d", r.state, r.error,
                      r.device_address.c_str(), r.new_device_index);
        return t;
    case ReportKind::DiscoveryPart:
        // Part 0 carries the device record, while later parts carry only bytes of the name; the
        // two therefore print different members.
        if (r.part == 0) {
            const devio::DiscoveryInfo& d = r.record;
            std::snprintf(t, sizeof t,
                          "part0 key %04x %s protocol %d type %d pid %04x %s extras %d %d auth %d "
                          "unit %08x",
                          r.discovery_key, d.recovery ? "recovery" : "advert", d.protocol_type,
                          d.device_type, d.pid, d.device_address.c_str(), d.extra1, d.extra2,
                          d.auth_method, d.unit_id);
            return t;
        }
        // The key is decimal here but four hex digits in part 0, so key 1 reads "key 1" here and
        // "key 0001" there. The name bytes are printed raw, including any zero fill after the
        // text.
        return "part" + std::to_string(r.part) + " key " + std::to_string(r.discovery_key) +
               " length " + std::to_string(r.name_length) + " " + hex_text(r.name_bytes);
    case ReportKind::DfuControlTimeout: return "dfu timeout";
    case ReportKind::RegisterZeroWritten: return "register 0 written";
    case ReportKind::ErrorReport: return "error report";
    case ReportKind::PairedDeviceReport: return "device " + std::to_string(r.device_index);
    case ReportKind::Answer: return "answer";
    case ReportKind::Ignored: return "ignored";
    }
    return "?";
}

// One report and the text it must decode to. "ignored" and "dropped" differ: an ignored report
// still decodes, to the kind Ignored, while a dropped one gives an empty optional.
struct report_case {
    const char* what;
    std::string report;
    std::string decoded; // "dropped" when nothing comes back
};

// Short reports have 7 bytes and long ones 20; long_hex fills a row up to the long size. Byte 1 is
// the index and byte 2 the sub-id. In the first row index 3 gives device 3, 04 the protocol, 42
// type 2 with the link down, and 34 12 the pid 1234. The second row has 01 in place of 42 and so
// gives type 1 with the link up.
const report_case k_reports[] = {
    {"connection: link down, device type 2, pid low byte first", "10 03 41 04 42 34 12",
     "connect 3 pid 1234 type 2 protocol 4 link 0"},
    {"connection with the link up", "10 01 41 04 01 82 6a",
     "connect 1 pid 6a82 type 1 protocol 4 link 1"},
    {"connection of protocol type 2", "10 01 41 02 01 82 6a", "ignored"},
    {"connection from an index of no slot", "10 07 41 04 01 82 6a", "ignored"},
    {"connection from index 0", "10 00 41 04 01 82 6a", "ignored"},
    {"removal", "10 02 40 02 00 00 00", "removed 2"},
    {"disconnection that is no removal", "10 02 40 01 00 00 00", "ignored"},
    {"locking change", "10 ff 4a 01 00 00 00", "lock 1 0"},
    {"discovery status", "10 ff 53 02 01 00 00", "discovery 2 1"},
    {"firmware-update control time-out", "10 ff 56 00 00 00 00", "dfu timeout"},
    {"register 0 written", "10 ff 80 00 00 00 00", "register 0 written"},
    {"another register written", "10 ff 80 b2 00 00 00", "answer"},
    {"error report", "10 ff 8f 83 b5 03 00", "error report"},
    {"error report naming index 0", "10 00 8f 83 b5 03 00", "error report"},
    {"a paired device's own report", "11 01 8f 00 10 05 00", "device 1"},
    {"passkey display: address last byte first",
     long_hex("11 ff 4d 06 31 32 33 34 35 36 11 22 33 44 55 aa"),
     "passkey 31 32 33 34 35 36 aa:55:44:33:22:11"},
    {"passkey display with fewer digits",
     long_hex("11 ff 4d 02 31 32 00 00 00 00 06 05 04 03 02 01"),
     "passkey 31 32 01:02:03:04:05:06"},
    {"passkey display claiming more digits than its layout holds",
     long_hex("11 ff 4d 11 31 32 33 34 35 36"), "dropped"},
    {"passkey entry", long_hex("11 ff 4e 01 06 05 04 03 02 01"), "entry 1 01:02:03:04:05:06"},
    {"pairing status", long_hex("11 ff 54 02 00 06 05 04 03 02 01 03"),
     "pairing 2 0 01:02:03:04:05:06 index 3"},
    {"advertisement part 0", "11 ff 4f 34 12 00 04 a2 82 6a 06 05 04 03 02 01 07 08 01 00",
     "part0 key 1234 advert protocol 4 type 2 pid 6a82 01:02:03:04:05:06 extras 7 8 auth 1 unit "
     "00000000"},
    {"recovery part 0: unit id high byte first",
     "11 ff 52 01 00 00 04 82 6a 06 05 04 03 02 01 07 01 02 03 04",
     "part0 key 0001 recovery protocol 4 type 0 pid 6a82 01:02:03:04:05:06 extras 7 0 auth 0 unit "
     "01020304"},
    {"advertisement part 1: the length and 13 bytes",
     "11 ff 4f 01 00 01 14 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d",
     "part1 key 1 length 20 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d"},
    {"advertisement part above 3", long_hex("11 ff 4f 01 00 04 41"), "ignored"},
    {"unknown sub-id", "10 ff 42 00 00 00 00", "dropped"},
    {"passkey display in a short report", "10 ff 4d 06 31 32 33", "dropped"},
    {"pairing status in a short report", "10 ff 54 02 00 06 05", "dropped"},
    {"advertisement cut short", "11 ff 4f 34 12 00 04 a2 82 6a 06 05", "dropped"},
    {"pairing status past a long report", long_hex("11 ff 54 02 00") + " 00 00", "dropped"},
    {"shorter than a short report", "10 01 41 04", "dropped"},
    {"empty", "", "dropped"},
    // The receiver's notifications whatever index byte 1 holds: 0, a slot's, beyond the slots.
    {"locking change with index 0", "10 00 4a 01 00 00 00", "lock 1 0"},
    {"locking change with a slot's index", "10 02 4a 00 03 00 00", "lock 0 3 + device 2"},
    {"locking change with an index beyond the slots", "10 07 4a 01 00 00 00", "lock 1 0"},
    {"discovery status with a slot's index", "10 06 53 00 00 00 00", "discovery 0 0 + device 6"},
    {"discovery status with index 0x80", "10 80 53 02 01 00 00", "discovery 2 1"},
    {"firmware-update control time-out with index 0", "10 00 56 00 00 00 00", "dfu timeout"},
    {"firmware-update control time-out with a slot's index", "10 01 56 00 00 00 00",
     "dfu timeout + device 1"},
    {"passkey display with index 0", long_hex("11 00 4d 06 31 32 33 34 35 36 11 22 33 44 55 aa"),
     "passkey 31 32 33 34 35 36 aa:55:44:33:22:11"},
    {"passkey entry with a slot's index", long_hex("11 03 4e 04 06 05 04 03 02 01"),
     "entry 4 01:02:03:04:05:06 + device 3"},
    {"pairing status with an index beyond the slots",
     long_hex("11 09 54 02 00 06 05 04 03 02 01 03"), "pairing 2 0 01:02:03:04:05:06 index 3"},
    {"advertisement part 0 with a slot's index",
     "11 01 4f 34 12 00 04 a2 82 6a 06 05 04 03 02 01 07 08 01 00",
     "part0 key 1234 advert protocol 4 type 2 pid 6a82 01:02:03:04:05:06 extras 7 8 auth 1 unit "
     "00000000 + device 1"},
    {"recovery part 1 with index 0", "11 00 52 01 00 01 03 41 42 43 00 00 00 00 00 00 00 00 00 00",
     "part1 key 1 length 3 41 42 43 00 00 00 00 00 00 00 00 00 00"},
    {"a slot's short report with a passkey display's sub-id", "10 01 4d 06 31 32 33", "device 1"},
    {"a slot's report with a passkey display's sub-id and a count too large",
     long_hex("11 02 4d 11 31 32"), "device 2"},
    {"a slot's report with an advertisement's sub-id and a part above 3",
     long_hex("11 04 4f 01 00 04 41"), "device 4"},
    {"passkey display in a short report with index 0", "10 00 4d 06 31 32 33", "dropped"},
    {"pairing status in a short report beyond the slots", "10 08 54 02 00 06 05", "dropped"},
};

// The rows also fix which reading wins when a slot's report shares a sub-id with a notification:
// if the notification layout does not fit, index 1 to 6 falls back to a device report, while index
// 0 or one beyond the slots is dropped.
TEST(ReceiverReports, EachSubIdIsDecodedWithItsLayoutAndBadOnesAreDropped) {
    for (const report_case& c : k_reports) {
        SCOPED_TRACE(c.what);
        // The 6 is the number of slots, which makes index 6 the last device and index 7 no device
        // at all.
        const std::optional<ReceiverReport> r = decode_receiver_report(hex_bytes(c.report), 6);
        EXPECT_EQ(r ? summary(*r) : "dropped", c.decoded);
    }
}

// Every length of every notification: nothing is read past the report's end (the sanitizer
// build checks), and only the lengths a layout allows decode.
TEST(ReceiverReports, NoLengthOfAnyNotificationReadsPastItsEnd) {
    for (int sub_id : {0x40, 0x41, 0x4A, 0x4D, 0x4E, 0x4F, 0x52, 0x53, 0x54, 0x56, 0x80, 0x8F}) {
        // The receiver's own index, zero, the first and the last slot, and the first index past
        // the slots: each side of the decoder's index checks.
        for (int index : {0xFF, 0x00, 0x01, 0x06, 0x07}) {
            // The range runs from an empty report past the 20 bytes of a long one, so it crosses
            // both ends of the accepted lengths.
            for (std::size_t n = 0; n <= 24; ++n) {
                SCOPED_TRACE(std::to_string(sub_id) + " " + std::to_string(index) + " " +
                             std::to_string(n));
                // The vector has exactly n bytes, so a read of byte n leaves the allocation and
                // the sanitizer can see it. A larger buffer with a separate length would hide such
                // a read.
                std::vector<Byte> r(n, 0x01);
                // The guards keep the setup itself inside the vector: with n = 2 the index is
                // written but there is no room for the sub-id.
                if (n > 1)
                    r[1] = static_cast<Byte>(index);
                if (n > 2)
                    r[2] = static_cast<Byte>(sub_id);
                const auto decoded = decode_receiver_report(r, 6);
                // Only lengths below 7 or above 20 have a fixed result. In between it depends on
                // sub-id and index, and the call is made just for its bounds.
                if (n < 7 || n > 20) {
                    EXPECT_FALSE(decoded);
                }
            }
        }
    }
}

// Builds a long advertisement report holding one piece of a name. Byte 3 is the low byte of the
// key and byte 5 the part. Only part 1 has a length byte, which leaves it 13 bytes of text against
// 14 for the later parts. The length counts the whole name, so a part 1 must be given one.
std::vector<Byte> name_part(int part, const std::string& text, int length = -1, int key = 1) {
    std::vector<Byte> r = hex_bytes("11 ff 4f 00 00");
    r[3] = static_cast<Byte>(key);
    r.push_back(static_cast<Byte>(part));
    if (part == 1)
        r.push_back(static_cast<Byte>(length));
    for (char ch : text)
        r.push_back(static_cast<Byte>(ch));
    // Brings the report to the 20 bytes of a long one: short text is followed by zeros and text
    // that does not fit is cut off.
    r.resize(20, 0);
    return r;
}

// Part 0 of the advertisement with key `key` from the address <last>:02:03:04:05:06.
std::vector<Byte> part0(int key = 1, Byte last = 0x01) {
    // The address is sent last byte first, so byte 15, the final one of the six, becomes the first
    // pair of the printed address.
    std::vector<Byte> r = hex_bytes("11 ff 4f 00 00 00 04 a2 82 6a 06 05 04 03 02 01 07 08 01 00");
    r[3] = static_cast<Byte>(key);
    r[15] = last;
    return r;
}

// The address that part0() gives for the same last byte, in the form the assembler uses as its
// lookup key.
std::string address_of(Byte last) {
    char t[24];
    std::snprintf(t, sizeof t, "%02x:02:03:04:05:06", last);
    return t;
}

// Sends the bytes through the real decoder, so the assembler sees what it would get from a
// receiver. An empty result means either that the report did not decode or that the record is not
// complete yet.
std::optional<devio::DiscoveryInfo> feed(DiscoveryAssembler& a, const std::vector<Byte>& r) {
    const auto decoded = decode_receiver_report(r, 6);
    return decoded ? a.add(*decoded) : std::nullopt;
}

TEST(DiscoveryAssembly, ANameOverTwoPartsEndsAtItsZeroByteAndIsTrimmed) {
    DiscoveryAssembler a;
    EXPECT_FALSE(feed(a, part0()));
    // The length says 20 but this part holds 13 characters, so the record must stay open. The
    // leading space is there to be trimmed.
    EXPECT_FALSE(feed(a, name_part(1, " Ombrisk Keyb", 20)));
    // 13 and 7 characters make the announced 20 and complete the record; trimming a space at each
    // end leaves 18.
    const auto done = feed(a, name_part(2, "oard 7 "));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->name, "Ombrisk Keyboard 7");
    EXPECT_EQ(done->device_address, "01:02:03:04:05:06");
    EXPECT_EQ(done->pid, 0x6A82);
    // Completing a record moves it from the partial to the complete ones.
    EXPECT_EQ(a.partial_count(), 0u);
    EXPECT_EQ(a.complete_count(), 1u);
    // Taking a record also removes it, so the second call for the same address finds nothing.
    EXPECT_TRUE(a.take_complete("01:02:03:04:05:06"));
    EXPECT_FALSE(a.take_complete("01:02:03:04:05:06"));
}

TEST(DiscoveryAssembly, ANameIsCutAtItsLengthAndPartsWithoutTheirStartAreIgnored) {
    DiscoveryAssembler a;
    // A part 1 for a key never seen in part 0.
    EXPECT_FALSE(feed(a, name_part(1, "Mouse", 5)));
    EXPECT_FALSE(feed(a, part0()));
    // The report carries 13 characters but announces 8, so only "Mouse M7" belongs to the name,
    // and part 1 alone is enough to complete it.
    const auto done = feed(a, name_part(1, "Mouse M7 long", 8));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->name, "Mouse M7");
    // A discovery status in between starts over: the later part 1 is ignored.
    EXPECT_FALSE(feed(a, part0()));
    // Clearing drops finished records as well as open ones: "Mouse M7" was never taken, yet the
    // complete count below is 0.
    a.clear();
    EXPECT_FALSE(feed(a, name_part(1, "Mouse", 5)));
    EXPECT_EQ(a.complete_count(), 0u);
}

TEST(DiscoveryAssembly, AFloodOfAdvertisersKeepsOnlyTheNewestRecords) {
    DiscoveryAssembler a;
    // Three times the limit, so both stores overflow well before their loops end.
    const int flood = static_cast<int>(DiscoveryAssembler::max_entries) * 3;
    // Advertisers that never finish their names.
    for (int i = 0; i < flood; ++i) {
        feed(a, part0(i, static_cast<Byte>(i)));
        // Checked after each advertiser, since the limit has to hold throughout the flood and not
        // just at its end.
        ASSERT_LE(a.partial_count(), DiscoveryAssembler::max_entries);
    }
    // And ones that do, none of which is ever paired.
    for (int i = 0; i < flood; ++i) {
        feed(a, part0(i, static_cast<Byte>(i)));
        // Three characters fit in part 1, so each advertiser completes at once. The store is
        // already full of unfinished records here, so this also shows that a full store still lets
        // newcomers in.
        ASSERT_TRUE(feed(a, name_part(1, "Dev", 3, i)));
        ASSERT_LE(a.complete_count(), DiscoveryAssembler::max_entries);
    }
    // The last advertiser is still there and the first has been displaced: the oldest records make
    // room for the newest.
    EXPECT_TRUE(a.take_complete(address_of(static_cast<Byte>(flood - 1))));
    EXPECT_FALSE(a.take_complete(address_of(0)));
}

} // namespace
