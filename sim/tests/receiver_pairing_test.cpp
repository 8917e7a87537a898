/*
 * Checks what a simulated receiver sends to its host while a lock is open, during discovery and
 * while pairing, comparing reports byte for byte. Each test builds a receiver_rig from a
 * description, sends requests with exchange, moves time with advance and fetches the reports that
 * come unasked with next. next counts from a position in the host's reports, so a test notes the
 * host's size before it moves the clock. The varrow kinds are driven through register b2, halcyn
 * through c0 for discovery and c1 for pairing. The last tests look at the log and at the index in
 * byte 1 of each report.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/testing/eventually.h"

#include "ombi/testing/log_capture.h"
#include "receiver_test_support.h"

using namespace std::chrono_literals;

namespace {

using namespace ombi::sim;
using namespace ombi::sim::testing;

// Byte 4 is the action: 01 opens, 02 closes and 03 unpairs the device index in byte 5. No time is
// given here, and the tests expect the lock to close by itself after 30 s.
const report k_open_lock = bytes("10 ff 80 b2 01 00 00");
// Opening, closing and unpairing share this answer, so what tells them apart is the notification
// that follows it.
const report k_lock_answer = bytes("10 ff 80 b2 00 00 00");
// Also serves as a probe: a report the receiver sent earlier without being asked would reach the
// host ahead of this answer, so getting the flags first shows that nothing else was sent.
const report k_read_flags = bytes("10 ff 81 00 00 00 00");
const report k_flags = bytes("10 ff 81 00 00 00 00");

// A device nearby would join one second after the opening and close the lock, so the time-out can
// be reached only with this list empty.
receiver_description nobody_nearby(receiver_kind kind) {
    receiver_description d = receiver_with_mouse(kind);
    d.nearby.clear();
    return d;
}

TEST(VarrowLock, OpensAndClosesByItselfAfterItsTimeOut) {
    receiver_rig rig(nobody_nearby(receiver_kind::varrow));
    EXPECT_EQ(rig.exchange(k_open_lock, 2),
              std::vector<report>({k_lock_answer, bytes("10 ff 4a 01 00 00 00")}));
    EXPECT_TRUE(rig.receiver.lock_open());
    // Stops 1 ms short of the 30 s limit, so this step and the 1 ms step below pin the time-out to
    // the exact millisecond.
    rig.advance(30s - 1ms);
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags}) << "still open";
    EXPECT_TRUE(rig.receiver.lock_open());
    const std::size_t before = rig.host.size();
    rig.advance(1ms);
    // In a 4a notification byte 3 is 1 for open and 0 for closed, and byte 4 is the reason: 0 for
    // a plain close, 1 for the time-out, 3 for too many devices.
    EXPECT_EQ(rig.next(before, 1), std::vector<report>{bytes("10 ff 4a 00 01 00 00")});
    EXPECT_FALSE(rig.receiver.lock_open());
}

TEST(VarrowLock, ClosingEndsTheTimeOut) {
    receiver_rig rig(nobody_nearby(receiver_kind::varrow_ready));
    // The varrow_ready kind is opened here with action 07 instead of 01, yet the same action 02
    // closes it.
    rig.exchange(bytes("10 ff 80 b2 07 00 00"), 2);
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 b2 02 00 00"), 2),
              std::vector<report>({k_lock_answer, bytes("10 ff 4a 00 00 00 00")}));
    // One second past the 30 s limit: a time-out still armed would be due by now, and its 4a
    // notification would come before the flags answer.
    rig.clock.advance(31s);
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags}) << "no second close";
}

// The time-out belongs to the opening that set it: one of an earlier opening, closed since,
// neither closes nor announces anything of a lock opened again later.
TEST(VarrowLock, AnEarlierOpeningsTimeOutLeavesALaterOpeningOpen) {
    // Timeline: opened and closed at 0 s, opened again at 10 s, checked at 35 s when only the
    // first limit of 30 s has passed, then moved to 40 s, where the second opening runs out.
    receiver_rig rig(nobody_nearby(receiver_kind::varrow));
    rig.exchange(k_open_lock, 2); // times out at 30 s
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 b2 02 00 00"), 2),
              std::vector<report>({k_lock_answer, bytes("10 ff 4a 00 00 00 00")}));
    rig.advance(10s);
    EXPECT_EQ(rig.exchange(k_open_lock, 2), // times out at 40 s
              std::vector<report>({k_lock_answer, bytes("10 ff 4a 01 00 00 00")}));
    const std::size_t opened = rig.host.size();
    rig.advance(25s);
    // Answered after every step due before now, the first opening's time-out among them; what
    // that step announced would come before the second answer.
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags});
    EXPECT_TRUE(rig.receiver.lock_open());
    rig.exchange(k_read_flags);
    EXPECT_EQ(rig.next(opened, 2), std::vector<report>({k_flags, k_flags})) << "nothing announced";
    // next was asked for two reports, so it can't show a third; the exact size does.
    EXPECT_EQ(rig.host.size(), opened + 2);
    const std::size_t before = rig.host.size();
    rig.advance(5s);
    EXPECT_EQ(rig.next(before, 1), std::vector<report>{bytes("10 ff 4a 00 01 00 00")});
    EXPECT_FALSE(rig.receiver.lock_open());
}

TEST(VarrowLock, ADeviceNearbyJoinsAndTheLockCloses) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow));
    rig.exchange(k_open_lock, 2);
    const std::size_t before = rig.host.size();
    // The device joins one second after the opening. Its 41 notification has device index 2 in
    // byte 1 and the product id low byte first, so 0x6A75 reads 75 6a. The close follows at once
    // with reason 0, long before the 30 s limit.
    rig.advance(1s);
    // The keyboard (product id 0x6A75, device type 1) on the first free slot.
    EXPECT_EQ(rig.next(before, 2),
              std::vector<report>({bytes("10 02 41 04 01 75 6a"), bytes("10 ff 4a 00 00 00 00")}));
    EXPECT_EQ(rig.receiver.nearby_count(), 0u);
    // Slot 1 is device index 2, which the request below has in byte 1. Its answer ends in 0x14,
    // the 20 characters of "Ombrisk Wave Keys K5".
    ASSERT_NE(rig.receiver.slot_device(1), nullptr);
    // Its name length, through the receiver.
    EXPECT_EQ(rig.exchange(bytes("10 02 03 0a 00 00 00")),
              std::vector<report>{long_bytes("11 02 03 0a 14")});
}

TEST(VarrowLock, AFullReceiverClosesWithTooManyDevices) {
    // With 1 as the second argument the mouse leaves no free slot, so the keyboard nearby has
    // nowhere to go.
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow, 1));
    rig.exchange(k_open_lock, 2);
    const std::size_t before = rig.host.size();
    rig.advance(1s);
    // The first report after the delay is the close with reason 3; no 41 notification precedes it,
    // so nothing joined.
    EXPECT_EQ(rig.next(before, 1), std::vector<report>{bytes("10 ff 4a 00 03 00 00")});
    // The product id shows that slot 0 still holds the mouse and that the keyboard did not push it
    // out.
    const std::shared_ptr<simulated_device> mouse = rig.receiver.slot_device(0);
    ASSERT_TRUE(mouse);
    EXPECT_EQ(mouse->product_id(), 0x6A82);
}

// A device that joined from nearby and is unpaired is nearby again and joins the next open
// lock; a device the scenario paired is gone once unpaired.
TEST(VarrowLock, AnUnpairedDeviceThatJoinedIsNearbyAgainAndJoinsOnceMore) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow));
    rig.exchange(k_open_lock, 2);
    const std::size_t first = rig.host.size();
    rig.advance(1s);
    ASSERT_EQ(rig.next(first, 2).size(), 2u) << "the keyboard joins";
    ASSERT_EQ(rig.receiver.nearby_count(), 0u);
    // Slots count from 0 and device indexes from 1, so this slot is index 2 in the unpairing
    // request, and the mouse on slot 0 is index 1.
    ASSERT_NE(rig.receiver.slot_device(1), nullptr);

    // Unpair the keyboard (device index 2): answered, reported removed, and nearby again.
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 b2 03 02 00"), 2),
              std::vector<report>({k_lock_answer, bytes("10 02 40 02 00 00 00")}));
    EXPECT_EQ(rig.receiver.slot_device(1), nullptr);
    EXPECT_EQ(rig.receiver.nearby_count(), 1u);

    rig.exchange(k_open_lock, 2);
    const std::size_t before = rig.host.size();
    rig.advance(1s);
    // The same two reports as the first time: unpairing freed slot 1, so the keyboard gets device
    // index 2 again.
    EXPECT_EQ(rig.next(before, 2),
              std::vector<report>({bytes("10 02 41 04 01 75 6a"), bytes("10 ff 4a 00 00 00 00")}));
    EXPECT_EQ(rig.receiver.nearby_count(), 0u);

    // The mouse the scenario paired on slot 0 does not come back nearby.
    rig.exchange(bytes("10 ff 80 b2 03 01 00"), 2);
    EXPECT_EQ(rig.receiver.slot_device(0), nullptr);
    EXPECT_EQ(rig.receiver.nearby_count(), 0u);
}

// Puts a name through the advertisement parts and back as a host assembles it: part 1 holds
// the length and characters 0..12, parts 2 and 3 characters 13..26 and 27..40.
std::string assemble(const std::vector<report>& parts) {
    std::string name;
    // Known only once part 1 has been read, so part 1 must come first: while the length is 0 the
    // copy loop takes nothing from any other part.
    std::size_t length = 0;
    for (const report& p : parts) {
        // Byte 5 is the part number. Part 0 holds no name, and the formula for the later parts
        // does not fit it, so the caller leaves it out.
        const std::uint8_t part = p[5];
        std::size_t from = 0, to = 0, first = 0;
        if (part == 1) {
            length = p[6];
            // Filling with zero characters gives the name its full length at once, so a missing
            // part leaves a gap that the comparison with the sent name shows.
            name.assign(length, '\0');
            from = 7, to = 20, first = 0;
        } else {
            // Part 2 starts at 13 + 0 * 14 = 13 and part 3 at 13 + 1 * 14 = 27. These parts have
            // no length byte, so their characters begin one byte earlier than in part 1.
            from = 6, to = 20, first = 13 + (part - 2) * 14u;
        }
        // Stops at the end of the report or of the name, whichever comes first, so zero padding is
        // not copied. For a name of 14 characters, part 2 gives just p[6], which becomes character
        // 13.
        for (std::size_t i = from; i < to && first + (i - from) < length; ++i)
            name[first + (i - from)] = static_cast<char>(p[i]);
    }
    return name;
}

struct advertised_name {
    std::size_t length;
    std::size_t parts; // name parts after part 0
};

class halcyn_names : public ::testing::TestWithParam<advertised_name> {};

TEST_P(halcyn_names, SplitOverTheAdvertisementParts) {
    const advertised_name c = GetParam();
    // The letters repeat after 26 characters, so a part put 13 or 14 places off gives different
    // letters and fails the comparison.
    std::string name;
    for (std::size_t i = 0; i < c.length; ++i)
        name += static_cast<char>('A' + i % 26);
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    d.nearby[0].name = name;
    receiver_rig rig(std::move(d));
    // Byte 4 is the time in seconds, 0x1e for 30, and byte 5 the action: 1 starts discovery, 2
    // cancels it. The two reports are the answer and the 53 notification of the start.
    rig.exchange(bytes("10 ff 80 c0 1e 01 00"), 2);
    const std::size_t before = rig.host.size();
    rig.advance(500ms);
    // One more than the name parts, for part 0 with the device's data.
    const auto got = rig.next(before, 1 + c.parts);
    ASSERT_EQ(got.size(), 1 + c.parts);
    EXPECT_EQ(got[0][5], 0);
    EXPECT_EQ(assemble({got.begin() + 1, got.end()}), name);
    // Nothing more of this advertisement: the next report is the answer to a read.
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags});
}

// The lengths lie on both sides of each limit: 13 fills part 1 and 14 needs a second, 27 = 13 + 14
// fills two and 28 needs a third, and 41 = 13 + 14 + 14 fills all three.
INSTANTIATE_TEST_SUITE_P(table, halcyn_names,
                         ::testing::Values(advertised_name{1, 1}, advertised_name{13, 1},
                                           advertised_name{14, 2}, advertised_name{27, 2},
                                           advertised_name{28, 3}, advertised_name{41, 3}));

TEST(HalcynDiscovery, AdvertisesTheDeviceNearbyThenTimesOut) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 c0 1e 01 00"), 2),
              std::vector<report>({bytes("10 ff 80 c0 00 00 00"), bytes("10 ff 53 00 00 00 00")}));
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 c0 00 00 00")),
              std::vector<report>{bytes("10 ff 81 c0 01 00 00")});
    std::size_t before = rig.host.size();
    rig.advance(500ms);
    // Key 0; protocol 4, device type 1, pid 0x6A75 low byte first, address 01:..:06 last pair
    // first, extras 0, passkey authentication; "Ombrisk Wave Keys K5" in two parts.
    EXPECT_EQ(rig.next(before, 3),
              std::vector<report>({
                  bytes("11 ff 4f 00 00 00 04 01 75 6a 06 05 04 03 02 01 00 00 01 00"),
                  bytes("11 ff 4f 00 00 01 14 4f 6d 62 72 69 73 6b 20 57 61 76 65 20"),
                  bytes("11 ff 4f 00 00 02 4b 65 79 73 20 4b 35 00 00 00 00 00 00 00"),
              }));
    // Taken again after the three parts, so that next starts behind them and not at the first
    // advertisement.
    before = rig.host.size();
    // 500 ms + 29500 ms make the 30 s asked for. As the time-out is the first report in this
    // stretch, the device is advertised once per discovery.
    rig.advance(29500ms);
    // In a 53 notification byte 3 is 0 for started, 1 for cancelled and 2 for ended by itself;
    // byte 4 then gives the reason, 1 for the time-out and 2 for a failure.
    EXPECT_EQ(rig.next(before, 1), std::vector<report>{bytes("10 ff 53 02 01 00 00")});
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 c0 00 00 00")),
              std::vector<report>{bytes("10 ff 81 c0 00 00 00")});
}

TEST(HalcynDiscovery, CancellingStopsTheAdvertisements) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    rig.exchange(bytes("10 ff 80 c0 1e 01 00"), 2);
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 c0 00 02 00"), 2),
              std::vector<report>({bytes("10 ff 80 c0 00 00 00"), bytes("10 ff 53 01 00 00 00")}));
    // Goes past both the advertisement due at 500 ms and the 30 s limit. The status read
    // afterwards is 2 for a cancelled discovery, where one that timed out reads 0.
    rig.clock.advance(31s);
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 c0 00 00 00")),
              std::vector<report>{bytes("10 ff 81 c0 02 00 00")})
        << "no advertisement and no time-out after the cancel";
}

TEST(HalcynDiscovery, ARecoveringDeviceSendsTheRecoveryLayout) {
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    // A recovering device is advertised under sub-id 52 instead of 4f. Part 0 then has no device
    // type, and after the address come extra1 and the unit id, high byte first: 0x01020304 as 01
    // 02 03 04.
    d.nearby[0].recovery = true;
    d.nearby[0].name = "K5";
    d.nearby[0].pairing.extra1 = 0x33;
    d.nearby[0].pairing.unit_id = 0x01020304;
    receiver_rig rig(std::move(d));
    rig.exchange(bytes("10 ff 80 c0 00 01 00"), 2);
    const std::size_t before = rig.host.size();
    rig.advance(500ms);
    EXPECT_EQ(rig.next(before, 2),
              std::vector<report>({
                  bytes("11 ff 52 00 00 00 04 75 6a 06 05 04 03 02 01 33 01 02 03 04"),
                  long_bytes("11 ff 52 00 00 01 02 4b 35"),
              }));
}

TEST(HalcynDiscovery, AFailingDiscoveryStopsAtOnce) {
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    d.faults.discovery_fails = true;
    receiver_rig rig(std::move(d));
    // All three reports come without the clock being moved: the answer still reports success, the
    // start is announced, and the stop with reason 2 follows directly.
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 c0 1e 01 00"), 3),
              std::vector<report>({bytes("10 ff 80 c0 00 00 00"), bytes("10 ff 53 00 00 00 00"),
                                   bytes("10 ff 53 02 02 00 00")}));
}

// The keyboard's address 01:02:03:04:05:06 goes on the wire last pair first.
report pair_request(std::uint8_t auth, std::uint8_t entropy,
                    const std::string& address = "06 05 04 03 02 01") {
    // The address takes bytes 6 to 11, so auth lands in byte 12 and entropy in byte 13. The six
    // zeros added by resize bring the report to the 20 bytes of a long one. An address of other
    // than six pairs would shift both values.
    report r = bytes("11 ff 82 c1 01 00 " + address);
    r.push_back(auth);
    r.push_back(entropy);
    r.resize(20, 0);
    return r;
}
// The answer to a long write is a short report. Pairing and cancelling share it; the 54
// notification after it tells which was done.
const report k_pair_answer = bytes("10 ff 82 c1 00 00 00");
const report k_pairing_started = long_bytes("11 ff 54 00 00 06 05 04 03 02 01");

struct pairing_case {
    const char* what;
    std::uint8_t auth;
    std::uint8_t entropy;
    passkey_entry entry;
    // Also sets how far the test moves the clock, as each key takes 200 ms.
    std::size_t keys;    // digit-in codes typed; with start and end, all the entry reports
    std::string outcome; // the final pairing status
    bool paired;
};

// In the outcome byte 3 is 2 for an ended pairing and byte 4 the error: 0 for none, 2 for a wrong
// entry. The last byte is the device index given, 2 for slot 1, or 0 when nothing was paired.
const pairing_case k_pairing_cases[] = {
    {"passkey typed right", 0x01, 20, passkey_entry::correct, 6,
     "11 ff 54 02 00 06 05 04 03 02 01 02", true},
    {"passkey typed wrong", 0x01, 20, passkey_entry::wrong, 6,
     "11 ff 54 02 02 06 05 04 03 02 01 00", false},
    {"two buttons clicked right", 0x02, 10, passkey_entry::correct, 10,
     "11 ff 54 02 00 06 05 04 03 02 01 02", true},
    {"two buttons clicked wrong", 0x02, 10, passkey_entry::wrong, 10,
     "11 ff 54 02 02 06 05 04 03 02 01 00", false},
};

class halcyn_pairing : public ::testing::TestWithParam<pairing_case> {};

TEST_P(halcyn_pairing, RunsThroughPasskeyEntryToItsOutcome) {
    const pairing_case& c = GetParam();
    SCOPED_TRACE(c.what);
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    d.nearby[0].entry = c.entry;
    receiver_rig rig(std::move(d));
    // The passkey "123456" as its digits' characters, with the address.
    EXPECT_EQ(rig.exchange(pair_request(c.auth, c.entropy), 3),
              std::vector<report>({k_pair_answer, k_pairing_started,
                                   long_bytes("11 ff 4d 06 31 32 33 34 35 36 06 05 04 03 02 01")}));
    EXPECT_TRUE(rig.receiver.pairing_running());
    const std::size_t before = rig.host.size();
    // Entry starts after one second, and each key and the end take 200 ms more: six keys need 1 s
    // + 7 * 200 ms = 2.4 s, ten keys 3.2 s.
    rig.advance(1s + 200ms * static_cast<int>(c.keys + 1));
    std::vector<report> expected;
    // Byte 3 of a 4e report is 0 for the start of the entry, 1 for a key and 4 for the end. It
    // does not say whether the key was right; a wrong entry shows only in the final status.
    expected.push_back(long_bytes("11 ff 4e 00 06 05 04 03 02 01"));
    for (std::size_t i = 0; i < c.keys; ++i)
        expected.push_back(long_bytes("11 ff 4e 01 06 05 04 03 02 01"));
    expected.push_back(long_bytes("11 ff 4e 04 06 05 04 03 02 01"));
    expected.push_back(long_bytes(c.outcome));
    // The 41 notification comes after the final status, and a failed pairing sends none.
    if (c.paired)
        expected.push_back(bytes("10 02 41 04 01 75 6a"));
    EXPECT_EQ(rig.next(before, expected.size()), expected);
    EXPECT_FALSE(rig.receiver.pairing_running());
    EXPECT_EQ(rig.receiver.slot_device(1) != nullptr, c.paired);
    // After a failure the device stays in the nearby list; after a success it has moved to slot 1.
    EXPECT_EQ(rig.receiver.nearby_count(), c.paired ? 0u : 1u);
}

// GoogleTest does not accept the spaces of the what texts in a test's name, so cases are named by
// index and the text is given through SCOPED_TRACE.
INSTANTIATE_TEST_SUITE_P(table, halcyn_pairing, ::testing::ValuesIn(k_pairing_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HalcynPairingFailures, NobodyTypingTimesOut) {
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    d.nearby[0].entry = passkey_entry::none;
    receiver_rig rig(std::move(d));
    rig.exchange(pair_request(0x01, 20), 3);
    rig.advance(30s - 1ms);
    // The flags come first, so with nobody typing not even the start of an entry is reported.
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags});
    const std::size_t before = rig.host.size();
    rig.advance(1ms);
    EXPECT_EQ(rig.next(before, 1),
              std::vector<report>{long_bytes("11 ff 54 02 01 06 05 04 03 02 01 00")});
}

TEST(HalcynPairingFailures, AnAddressNobodyAdvertisesTimesOut) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    // Two reports and not three: with no such device nearby there is no passkey to show. The
    // pairing still starts, and it ends with error 1 like one where nobody types.
    EXPECT_EQ(rig.exchange(pair_request(0x01, 20, "aa bb cc dd ee ff"), 2),
              std::vector<report>({k_pair_answer, long_bytes("11 ff 54 00 00 aa bb cc dd ee ff")}));
    const std::size_t before = rig.host.size();
    rig.advance(30s);
    EXPECT_EQ(rig.next(before, 1),
              std::vector<report>{long_bytes("11 ff 54 02 01 aa bb cc dd ee ff 00")});
}

TEST(HalcynPairingFailures, AFullReceiverRefusesWithTooManyDevices) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn, 1));
    // A refusal has 8f in byte 2, then the sub-id and register of the request and the error code,
    // here 5. No 54 notification follows, because the pairing never started.
    EXPECT_EQ(rig.exchange(pair_request(0x01, 20)),
              std::vector<report>{bytes("10 ff 8f 82 c1 05 00")});
    EXPECT_FALSE(rig.receiver.pairing_running());
}

TEST(HalcynPairingFailures, ASecondPairingWhileOneRunsIsBusy) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    // The clock is not moved after this, so the first pairing is still waiting for its entry when
    // the second request gets error 7.
    rig.exchange(pair_request(0x01, 20), 3);
    EXPECT_EQ(rig.exchange(pair_request(0x01, 20)),
              std::vector<report>{bytes("10 ff 8f 82 c1 07 00")});
}

TEST(HalcynPairingFailures, CancellingEndsThePairingAndItsEntry) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    rig.exchange(pair_request(0x01, 20), 3);
    // The cancel has zeros where the address would be; the notification takes the address from the
    // running pairing.
    EXPECT_EQ(rig.exchange(bytes("11 ff 82 c1 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 2),
              std::vector<report>({k_pair_answer, long_bytes("11 ff 54 01 00 06 05 04 03 02 01")}));
    // Goes past the start of the entry at 1 s, all the keys and the 30 s limit, so any step left
    // over from the pairing would have been due.
    rig.clock.advance(31s);
    EXPECT_EQ(rig.exchange(k_read_flags), std::vector<report>{k_flags})
        << "no key, no status and no time-out after the cancel";
    EXPECT_EQ(rig.receiver.slot_device(1), nullptr);
}

TEST(HalcynPairing, WithoutAuthenticationTheDeviceJoinsAfterTheEntryDelay) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    // With auth 0 no 4d report shows a passkey, and no 4e reports come before the final status.
    EXPECT_EQ(rig.exchange(pair_request(0x00, 0), 2),
              std::vector<report>({k_pair_answer, k_pairing_started}));
    const std::size_t before = rig.host.size();
    rig.advance(1s);
    EXPECT_EQ(rig.next(before, 2),
              std::vector<report>({long_bytes("11 ff 54 02 00 06 05 04 03 02 01 02"),
                                   bytes("10 02 41 04 01 75 6a")}));
}

TEST(HalcynPairing, AMadeUpPasskeyIsSixDigitsAndFollowsTheSeed) {
    auto shown = [](std::uint32_t seed) {
        receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
        // With no passkey in the description the receiver makes one up. Each call builds a new
        // rig, so two calls differ only in the seed.
        d.nearby[0].passkey.clear();
        d.seed = seed;
        receiver_rig rig(std::move(d));
        const auto got = rig.exchange(pair_request(0x01, 20), 3);
        // Byte 3 of the 4d report is the length and bytes 4 to 9 are the digits. With fewer than
        // three reports the result is empty, so the size check fails instead of got[2] being read
        // past the end.
        return got.size() == 3 ? std::string(got[2].begin() + 4, got[2].begin() + 10) : "";
    };
    const std::string first = shown(1);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) {
        return c >= '0' && c <= '9';
    })) << first;
    EXPECT_EQ(shown(1), first);
    EXPECT_NE(shown(2), first);
}

TEST(ReceiverSecrets, PasskeysAndSessionValuesStayOutOfTheLog) {
    // Declared before the rig, so it is in place while the rig is built and is destroyed after it.
    ombi::testing::log_capture log;
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    rig.exchange(bytes("11 ff 82 f7 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0"));
    rig.exchange(bytes("11 ff 82 f8 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf d0"));
    rig.exchange(pair_request(0x01, 20), 3);
    // Longer than the 2.4 s a six-digit entry takes, so the pairing can end before the log is
    // read.
    rig.advance(3s);
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.receiver.slot_device(1) != nullptr; }));
    const auto lines = log.lines();
    // With no lines at all the loop below would check nothing and the test would pass.
    EXPECT_FALSE(lines.empty()) << "the pairing is logged";
    for (const auto& l : lines) {
        SCOPED_TRACE(l.message);
        // Each value is looked for as text and as hex, with and without spaces and in both cases.
        // The first two or three bytes are enough to find it, even if a line cuts the rest off.
        for (const char* secret : {"123456", "1 2 3 4 5 6", "a1a2", "a1 a2", "A1A2", "A1 A2",
                                   "c1c2", "c1 c2", "C1C2", "C1 C2", "31 32 33", "313233"})
            EXPECT_EQ(l.message.find(secret), std::string::npos);
    }
}

// Each line the receiver logs ends its line: a pairing, a failed entry of nothing and an
// unpairing, as a start of the program on the simulator meets them.
TEST(ReceiverLog, EveryLineEndsWithItsNewline) {
    ombi::testing::log_capture log;
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    rig.exchange(bytes("11 ff 82 f7 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0"));
    rig.exchange(bytes("11 ff 82 f8 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf d0"));
    rig.exchange(pair_request(0x01, 20), 3);
    rig.advance(3s);
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.receiver.slot_device(1) != nullptr; }));
    // The mouse the receiver came with, device index 1.
    rig.exchange(bytes("11 ff 82 c1 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 2);
    ASSERT_EQ(rig.receiver.slot_device(0), nullptr);
    int unpaired = 0;
    for (const auto& l : log.lines()) {
        // Other parts of the program may log on their own channels; the newline rule is checked
        // for the receiver's channel.
        if (l.channel != "sim")
            continue;
        SCOPED_TRACE(l.message);
        // Has to stop the test here, since back() on an empty string is undefined.
        ASSERT_FALSE(l.message.empty());
        EXPECT_EQ(l.message.back(), '\n');
        unpaired += l.message.find("unpaired device index 1") != std::string::npos;
    }
    // Counting the line also proves that the loop saw lines of this channel and did not skip them
    // all.
    EXPECT_EQ(unpaired, 1);
}

// The receiver's own notifications carry the notification index the scenario gives in byte 1
// (0xFF by default); its answers keep 0xFF and connection notifications the slot's index.
TEST(ReceiverNotificationIndex, TheReceiversOwnNotificationsCarryTheIndexGiven) {
    struct row {
        receiver_kind kind;
        std::uint8_t index;
    };
    const std::vector<std::uint8_t> own = {0x4A, 0x4D, 0x4E, 0x4F, 0x53, 0x54, 0x56};
    for (const row r : {row{receiver_kind::varrow, 0xFF}, row{receiver_kind::varrow, 0x00},
                        row{receiver_kind::varrow_ready, 0x01}, row{receiver_kind::halcyn, 0xFF},
                        row{receiver_kind::halcyn, 0x00}, row{receiver_kind::halcyn, 0x03}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(r.kind)) + " index " +
                     std::to_string(r.index));
        receiver_description d = receiver_with_mouse(r.kind);
        d.notification_index = r.index;
        receiver_rig rig(std::move(d));
        // Counts every report since the rig was built, so next(0, expected) returns once they have
        // all arrived and the clock moves on only after that.
        std::size_t expected = 0;
        if (r.kind == receiver_kind::halcyn) {
            rig.exchange(bytes("10 ff 80 c0 1e 01 00"), 2); // discovery: answer, 0x53
            rig.advance(500ms);                             // three 0x4F parts
            // Position 2 is behind the discovery's answer and its 53 notification.
            ASSERT_EQ(rig.next(2, 3).size(), 3u);
            rig.exchange(pair_request(0x01, 20), 3); // answer, 0x54, 0x4D
            rig.advance(1s + 200ms * 7);             // eight 0x4E, 0x54, 0x41
            expected = 2 + 3 + 3 + 10;
        } else {
            rig.exchange(k_open_lock, 2); // answer, 0x4A
            rig.advance(1s);              // 0x41, 0x4A
            expected = 4;
        }
        ASSERT_EQ(rig.next(0, expected).size(), expected);
        // Firmware-update control of one second: its answer, then 0x56.
        rig.exchange(bytes("11 ff 82 f5 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"));
        // Lets the one second written to register f5 run out, which sends the 56 notification.
        rig.advance(1s);
        expected += 2;
        ASSERT_EQ(rig.next(0, expected).size(), expected);

        std::vector<std::uint8_t> seen;
        for (const report& got : rig.host.reports()) {
            SCOPED_TRACE(::testing::PrintToString(got));
            ASSERT_GE(got.size(), 7u);
            const std::uint8_t sub_id = got[2];
            if (std::find(own.begin(), own.end(), sub_id) != own.end()) {
                EXPECT_EQ(got[1], r.index);
                seen.push_back(sub_id);
            } else if (sub_id == 0x41) {
                // Slot 1 is device index 2 in each row, whatever index the description gives for
                // the receiver's own notifications.
                EXPECT_EQ(got[1], 0x02) << "the new device's slot";
            } else {
                EXPECT_EQ(got[1], 0xFF) << "an answer";
            }
        }
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        // Without this a kind of notification that never came would go unnoticed, as the loop
        // checks only what arrived. Sorting comes first because unique removes only neighbouring
        // duplicates.
        EXPECT_EQ(seen, r.kind == receiver_kind::halcyn
                            ? std::vector<std::uint8_t>({0x4D, 0x4E, 0x4F, 0x53, 0x54, 0x56})
                            : std::vector<std::uint8_t>({0x4A, 0x56}));
    }
}

} // namespace
