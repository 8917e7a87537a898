/*
 * Checks the answers of a simulated receiver's registers byte for byte against a table of
 * requests. One parameterised test gives each row a receiver of its own with a mouse on slot 0,
 * sends the row's requests in order and compares the answer to the last. Three single tests cover
 * what a row can't set up: a paired device whose link is down, register errors injected by the
 * description, and reports too broken to be answered. The order of requests within a row matters,
 * because a later read shows what an earlier write left behind.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver_test_support.h"

namespace {

using namespace ombi::sim;
using namespace ombi::sim::testing;

// A refusal has 8f in byte 2, then the sub-id and register of the request and an error code. In
// these rows code 2 is for a register this kind lacks or that can't be used that way, 3 for a bad
// page or action, 1 for a wrong sub-id or report length, and 8 for a device index with nothing
// behind it.
struct register_case {
    const char* what;
    // Decides which registers and pages exist. Pages 20, 30 and 40 count the slot from 0, while 51
    // and 61 count from 1, so 20 and 51 both describe the mouse on slot 0.
    receiver_kind kind;
    // Must hold at least one request, as the test calls back() on it. An example with set-up:
    // enabling 07 and then disabling 02 in feature control leaves 05 for the final read.
    std::vector<std::string> requests; // all but the last are set-up; their answers are skipped
    // Short reports begin with 10 and have 7 bytes, long ones begin with 11 and have 20. The 22
    // characters of the mouse's name show how pages split: Halcyn page 1 gives the length 0x16 and
    // 13 characters, page 2 the other 9 and five zeros. The Varrow page stops at 14 and gives 0x0e
    // as the length, not 22.
    std::string answer;                // the answer to the last request
};

// The mouse on slot 0 has product id 0x6A82, unit id 0x1a2b3c4d and the name
// "Ombrisk Glide Mouse M7" (22 characters).
const register_case k_register_cases[] = {
    // Notification flags.
    {"register 0 read", receiver_kind::varrow, {"10 ff 81 00 00 00 00"}, "10 ff 81 00 00 00 00"},
    {"register 0 write is answered with the write marker",
     receiver_kind::halcyn,
     {"10 ff 80 00 00 09 00"},
     "10 ff 80 00 00 00 00"},
    {"register 0 keeps what was written",
     receiver_kind::varrow,
     {"10 ff 80 00 00 09 00", "10 ff 81 00 00 00 00"},
     "10 ff 81 00 00 09 00"},
    // Connection state: one connected, five free.
    {"connection state", receiver_kind::varrow, {"10 ff 81 02 00 00 00"}, "10 ff 81 02 00 01 05"},
    // Activity counters, one per slot.
    {"activity counters",
     receiver_kind::varrow,
     {"10 ff 83 b3 00 00 00"},
     "11 ff 83 b3 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    // Pairing information pages.
    {"Varrow pairing information, pid high byte first",
     receiver_kind::varrow,
     {"10 ff 83 b5 20 00 00"},
     "11 ff 83 b5 20 00 00 6a 82 04 00 02 00 00 00 00 00 00 00 00"},
    {"extended pairing value, unit id high byte first",
     receiver_kind::halcyn,
     {"10 ff 83 b5 30 00 00"},
     "11 ff 83 b5 30 1a 2b 3c 4d 00 00 00 00 00 00 00 00 00 00 00"},
    {"Varrow name page: length, then at most 14 characters",
     receiver_kind::varrow,
     {"10 ff 83 b5 40 00 00"},
     "11 ff 83 b5 40 0e 4f 6d 62 72 69 73 6b 20 47 6c 69 64 65 20"},
    {"Halcyn pairing information, pid low byte first",
     receiver_kind::halcyn,
     {"10 ff 83 b5 51 00 00"},
     "11 ff 83 b5 51 02 82 6a 1a 2b 3c 4d 11 22 02 0a 01 00 00 00"},
    {"Halcyn name page 1: total length and 13 characters",
     receiver_kind::halcyn,
     {"10 ff 83 b5 61 01 00"},
     "11 ff 83 b5 61 01 16 4f 6d 62 72 69 73 6b 20 47 6c 69 64 65"},
    {"Halcyn name page 2: the next 14 characters, zero after the end",
     receiver_kind::halcyn,
     {"10 ff 83 b5 61 02 00"},
     "11 ff 83 b5 61 02 20 4d 6f 75 73 65 20 4d 37 00 00 00 00 00"},
    {"Halcyn name page 0 does not exist",
     receiver_kind::halcyn,
     {"10 ff 83 b5 61 00 00"},
     "10 ff 8f 83 b5 03 00"},
    {"a page of an empty slot",
     receiver_kind::varrow,
     {"10 ff 83 b5 21 00 00"},
     "10 ff 8f 83 b5 03 00"},
    {"a page past the last slot",
     receiver_kind::varrow,
     {"10 ff 83 b5 26 00 00"},
     "10 ff 8f 83 b5 03 00"},
    {"a Varrow page on a Halcyn receiver",
     receiver_kind::halcyn,
     {"10 ff 83 b5 40 00 00"},
     "10 ff 8f 83 b5 03 00"},
    {"a Halcyn page on a Varrow receiver",
     receiver_kind::varrow_ready,
     {"10 ff 83 b5 51 00 00"},
     "10 ff 8f 83 b5 03 00"},
    // Family registers.
    {"the lock register on a Halcyn receiver",
     receiver_kind::halcyn,
     {"10 ff 80 b2 01 00 00"},
     "10 ff 8f 80 b2 02 00"},
    {"the discovery register on a Varrow receiver",
     receiver_kind::varrow,
     {"10 ff 80 c0 1e 01 00"},
     "10 ff 8f 80 c0 02 00"},
    {"the pairing register on a Varrow-ready receiver",
     receiver_kind::varrow_ready,
     {"11 ff 82 c1 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
     "10 ff 8f 82 c1 02 00"},
    {"discovery status before any discovery",
     receiver_kind::halcyn,
     {"10 ff 81 c0 00 00 00"},
     "10 ff 81 c0 00 00 00"},
    {"discovery with an unknown action",
     receiver_kind::halcyn,
     {"10 ff 80 c0 1e 03 00"},
     "10 ff 8f 80 c0 03 00"},
    {"an unknown lock action",
     receiver_kind::varrow,
     {"10 ff 80 b2 05 00 00"},
     "10 ff 8f 80 b2 03 00"},
    {"an unknown pairing sub-command",
     receiver_kind::halcyn,
     {"11 ff 82 c1 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
     "10 ff 8f 82 c1 03 00"},
    // Firmware, session and information registers.
    {"firmware update entry",
     receiver_kind::varrow,
     {"10 ff 80 f0 01 02 03"},
     "10 ff 80 f0 00 00 00"},
    {"firmware information of entity 1",
     receiver_kind::varrow,
     {"10 ff 83 f4 01 00 00"},
     "11 ff 83 f4 01 12 03 00 45 01 02 03 04 05 00 00 00 00 00 00"},
    {"firmware information of an unknown entity",
     receiver_kind::varrow,
     {"10 ff 83 f4 07 00 00"},
     "10 ff 8f 83 f4 03 00"},
    {"firmware update control by default",
     receiver_kind::halcyn,
     {"10 ff 83 f5 00 00 00"},
     "11 ff 83 f5 00 00 1e 01 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"firmware update control keeps what was written",
     receiver_kind::halcyn,
     {"11 ff 82 f5 01 00 00 00 3c 00 00 00 00 00 00 00 00 00 00 00", "10 ff 83 f5 00 00 00"},
     "11 ff 83 f5 01 00 3c 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"session start",
     receiver_kind::varrow,
     {"11 ff 82 f7 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0"},
     "10 ff 82 f7 01 00 00"},
    {"password 0",
     receiver_kind::halcyn,
     {"11 ff 82 f8 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf d0"},
     "10 ff 82 f8 01 00 00"},
    {"feature control after enabling and disabling",
     receiver_kind::varrow,
     {"10 ff 80 fa 07 00 00", "10 ff 80 f9 02 00 00", "10 ff 81 f9 00 00 00"},
     "10 ff 81 f9 05 00 00"},
    {"unique identifier",
     receiver_kind::halcyn,
     {"10 ff 83 fb 00 00 00"},
     "11 ff 83 fb de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00"},
    // What the receiver refuses.
    {"an unknown register",
     receiver_kind::varrow,
     {"10 ff 81 33 00 00 00"},
     "10 ff 8f 81 33 02 00"},
    {"a write of a read-only register",
     receiver_kind::varrow,
     {"11 ff 82 b3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
     "10 ff 8f 82 b3 02 00"},
    {"a short read of a long register",
     receiver_kind::varrow,
     {"10 ff 81 b5 20 00 00"},
     "10 ff 8f 81 b5 02 00"},
    {"a long write in a short report",
     receiver_kind::halcyn,
     {"10 ff 82 f8 00 00 00"},
     "10 ff 8f 82 f8 01 00"},
    {"a sub-id past the register commands",
     receiver_kind::varrow,
     {"10 ff 84 00 00 00 00"},
     "10 ff 8f 84 00 01 00"},
    {"a feature call to the receiver itself",
     receiver_kind::halcyn,
     {"10 ff 00 1a 00 00 5a"},
     "10 ff 8f 00 1a 01 00"},
    // Device indexes.
    {"device index 0", receiver_kind::varrow, {"10 00 00 1a 00 00 5a"}, "10 00 8f 00 1a 08 00"},
    {"a device index past the slots",
     receiver_kind::varrow,
     {"10 07 00 1a 00 00 5a"},
     "10 07 8f 00 1a 08 00"},
    {"an empty slot", receiver_kind::varrow, {"10 02 00 1a 00 00 5a"}, "10 02 8f 00 1a 08 00"},
    {"a paired device answers with its device index",
     receiver_kind::halcyn,
     {"10 01 00 1a 00 00 5a"},
     "11 01 00 1a 04 02 5a 00 00 00 00 00 00 00 00 00 00 00 00 00"},
};

// Holds no state of its own; the receiver is built inside the test, so no row sees registers
// another row has written.
class receiver_registers : public ::testing::TestWithParam<register_case> {};

TEST_P(receiver_registers, AnswerByteForByte) {
    const register_case& c = GetParam();
    SCOPED_TRACE(c.what);
    receiver_rig rig(receiver_with_mouse(c.kind));
    // The condition is i + 1 < size and not i < size - 1, which would wrap around for an empty
    // list. Each set-up request must get exactly one answer, so none is left over to be taken for
    // the answer compared below.
    for (std::size_t i = 0; i + 1 < c.requests.size(); ++i)
        ASSERT_EQ(rig.exchange(bytes(c.requests[i])).size(), 1u) << c.requests[i];
    const auto answers = rig.exchange(bytes(c.requests.back()));
    // Has to stop the test here, because answers[0] does not exist when nothing came back.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], bytes(c.answer));
}

// The index names the case because GoogleTest does not accept the spaces and commas of the what
// texts in a test's name.
INSTANTIATE_TEST_SUITE_P(table, receiver_registers, ::testing::ValuesIn(k_register_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ReceiverRegisters, AnAbsentDeviceIsAnsweredForByTheReceiver) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow));
    // The mouse stays paired on slot 0 and only its link goes down. That is why the error is 9
    // here, where an empty slot gets 8.
    rig.receiver.set_link(0, false);
    // Has to be taken off first, or exchange could return this notification in place of the
    // answer.
    rig.host.take_one(); // the connection notification
    EXPECT_EQ(rig.exchange(bytes("10 01 00 1a 00 00 5a")),
              std::vector<report>{bytes("10 01 8f 00 1a 09 00")});
}

TEST(ReceiverRegisters, InjectedRegisterFaultsFailTheirCountThenClear) {
    receiver_description d = receiver_with_mouse(receiver_kind::varrow);
    // Sub-id, register, error code and count: the next two reads of register 02 fail with code 7.
    d.faults.registers.push_back({0x81, 0x02, 0x07, 2});
    receiver_rig rig(std::move(d));
    const report read = bytes("10 ff 81 02 00 00 00");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(rig.exchange(read), std::vector<report>{bytes("10 ff 8f 81 02 07 00")});
    // The third read gets the real connection state again, one device connected and five slots
    // free, so the failures changed nothing in the register.
    EXPECT_EQ(rig.exchange(read), std::vector<report>{bytes("10 ff 81 02 00 01 05")});
}

TEST(ReceiverRegisters, MalformedReportsAreDroppedWithoutAnswer) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    // An empty report, one cut off after two bytes and one with an unknown first byte. write still
    // returns true for each, so a caller can't tell from its result that a report was dropped.
    for (const report& r : {report{}, report{0x10, 0xFF}, bytes("12 ff 81 00 00 00 00")})
        EXPECT_TRUE(rig.receiver.write(r));
    // The next good request is answered first: nothing was queued for the bad ones.
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 00 00 00 00")),
              std::vector<report>{bytes("10 ff 81 00 00 00 00")});
    // The total also rules out a late answer to a dropped report arriving behind the good one.
    EXPECT_EQ(rig.host.size(), 1u);
}

} // namespace
