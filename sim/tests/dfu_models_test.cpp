// The models of the update road: the DFU-control features keep what a guarded write sets, and
// the firmware update takes images packet by packet in the order of the function cycle.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/dfu_models.h"
#include "ombi/sim/device_description.h"

namespace {

namespace m = ombi::sim::dfu_models;
using ombi::sim::report;

// The three bytes that must directly follow the settings of a DFU-control write. The tests hand
// the same value to dfu_control as the guard to expect.
const m::guard k_model_guard = {0xD0, 0xF6, 0xA5};

// Takes the settings by value and appends the guard, so {1, 2, 3, 4} becomes the seven bytes 01 02
// 03 04 D0 F6 A5. Empty settings give the bare guard, which is what entering DFU through 0x00C0
// needs.
report dfu_model_guarded(report settings) {
    settings.insert(settings.end(), k_model_guard.begin(), k_model_guard.end());
    return settings;
}

// The rows run in order on one state, so a read row checks what the write rows before it left
// behind. Moving or dropping a write changes the answers expected further down.
TEST(DfuControlModel, AGuardedWriteIsReadBackAndAnUnguardedOneIgnored) {
    ombi::sim::dfu_control_state s;
    const struct {
        const char* what;
        std::uint16_t id;
        std::uint8_t function;
        report params;
        report answer; // or an error number in `error`
        // Zero means the call succeeds and its payload is compared. An ignored write also has zero
        // here, because a wrong guard is not reported as an error.
        std::uint8_t error;
    } rows[] = {
        {"0x00C1 reads zeros", 0x00C1, 0, {}, {0, 0, 0, 0}, 0},
        {"0x00C1 write", 0x00C1, 1, dfu_model_guarded({1, 2, 3, 4}), {}, 0},
        {"0x00C1 reads it back", 0x00C1, 0, {}, {1, 2, 3, 4}, 0},
        {"0x00C1 write with another guard", 0x00C1, 1, {9, 9, 9, 9, 0xD0, 0xF6, 0xA4}, {}, 0},
        {"0x00C1 keeps the first", 0x00C1, 0, {}, {1, 2, 3, 4}, 0},
        {"0x00C2 write", 0x00C2, 1, dfu_model_guarded({5, 7, 0, 0}), {}, 0},
        {"0x00C2 reads the flag byte at 2", 0x00C2, 0, {}, {0, 0, 5, 7}, 0},
        {"0x00C3 write", 0x00C3, 1, dfu_model_guarded({3, 0x0A, 0, 0}), {}, 0},
        {"0x00C3 reads flag and first value", 0x00C3, 0, {}, {3, 0x0A, 0, 0, 0, 0, 0}, 0},
        {"0x00C3 short write lacks the guard", 0x00C3, 1, {1, 2, 0}, {}, 0},
        {"0x00C3 unchanged", 0x00C3, 0, {}, {3, 0x0A, 0, 0, 0, 0, 0}, 0},
        {"0x00C3 function 2", 0x00C3, 2, {}, {}, 7},
        {"0x00C0 enter without the guard", 0x00C0, 0, {1, 2, 3}, {}, 0},
        {"0x00C0 function 1", 0x00C0, 1, {}, {}, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const m::outcome o = m::dfu_control(s, row.id, row.function, row.params, k_model_guard);
        EXPECT_EQ(o.error, row.error);
        if (row.error == 0)
            EXPECT_EQ(o.payload, row.answer);
    }
    // The three are the 0x00C1 write ending in A4, the short 0x00C3 write and the 0x00C0 call
    // without the guard. The two calls refused with error 7 are not counted.
    EXPECT_EQ(s.ignored_writes, 3);
    // The unguarded 0x00C0 call returned no error, so only the state can show that it did not
    // enter DFU.
    EXPECT_FALSE(s.in_dfu);
    (void)m::dfu_control(s, 0x00C0, 0, dfu_model_guarded({}), k_model_guard);
    EXPECT_TRUE(s.in_dfu);
}

// An image of `size` bytes counting up from `first`.
std::vector<std::uint8_t> dfu_model_image(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(first + i));
    return out;
}

// Bytes `from` to `from + 16` of an image, padded with zeros as a long report carries them.
report dfu_model_packet(const std::vector<std::uint8_t>& image, std::size_t from) {
    report r(16, 0);
    // Stops at whichever ends first, the packet or the image. From offset 32 of a 40-byte image it
    // copies 8 bytes and leaves 8 zeros.
    for (std::size_t i = 0; i < 16 && from + i < image.size(); ++i)
        r[i] = image[from + i];
    return r;
}

// Function 4 starts a transfer and already carries the first 16 bytes, so the 40-byte image ends
// with packet 2. The second image needs no new start: its 20 bytes go out as packets 1 and 2. The
// rows share one state, and each depends on those before it.
TEST(DfuModel, PacketsFollowTheFunctionCycleAndEachImageIsChecked) {
    ombi::sim::dfu_state s;
    const auto a = dfu_model_image(40, 0x10), b = dfu_model_image(20, 0x80);
    s.images = {a, b};
    auto bad = dfu_model_packet(a, 32);
    // Changes the first byte from 0x30 to 0x31. That byte belongs to the image and not to the
    // padding, so the check at the end of the image has to fail.
    bad[0] ^= 1;
    const struct {
        const char* what;
        std::uint8_t function;
        report params;
        // The number expected in the first four payload bytes. It stays the same for a resend and
        // for a packet refused with status 16.
        std::uint32_t next;
        std::uint8_t status;
    } rows[] = {
        {"a packet before any start", 1, dfu_model_packet(a, 0), 0, 16},
        {"start", 4, dfu_model_packet(a, 0), 1, 1},
        {"packet 1", 1, dfu_model_packet(a, 16), 2, 1},
        {"packet 1 again is a resend", 1, dfu_model_packet(a, 16), 2, 1},
        {"packet 2 with 8 bytes and padding ends image one", 2, dfu_model_packet(a, 32), 1, 2},
        {"packet 1 begins image two", 1, dfu_model_packet(b, 0), 2, 1},
        {"packet 2 ends image two", 2, dfu_model_packet(b, 16), 1, 2},
        {"after the last image nothing is taken", 1, dfu_model_packet(b, 0), 1, 16},
        {"a new start", 4, dfu_model_packet(a, 0), 1, 1},
        {"packet 3 out of order", 3, dfu_model_packet(a, 16), 1, 16},
        {"the transfer has ended", 1, dfu_model_packet(a, 16), 1, 16},
        {"start once more", 4, dfu_model_packet(a, 0), 1, 1},
        {"packet 1", 1, dfu_model_packet(a, 16), 2, 1},
        {"a corrupt last packet", 2, bad, 3, 34},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const m::outcome o = m::dfu(s, row.function, row.params);
        ASSERT_EQ(o.error, 0);
        // Guards the indexing below, and ends the test at once because the later rows need the
        // state this row should have left.
        ASSERT_EQ(o.payload.size(), 5u);
        EXPECT_EQ((std::uint32_t{o.payload[0]} << 24) | (std::uint32_t{o.payload[1]} << 16) |
                      (std::uint32_t{o.payload[2]} << 8) | o.payload[3],
                  row.next);
        EXPECT_EQ(o.payload[4], row.status);
        EXPECT_FALSE(o.later);
    }
    // Two images completed earlier in the rows, but the transfer started last failed, so nothing
    // counts as verified.
    EXPECT_FALSE(s.verified);
}

TEST(DfuModel, KnobsAndTheRestart) {
    ombi::sim::dfu_state s;
    const auto a = dfu_model_image(40, 0x10);
    s.images = {a};
    s.start_status = 17;
    // The parentheses around the report keep the preprocessor from splitting the macro arguments
    // at the commas inside the braces.
    EXPECT_EQ(m::dfu(s, 4, dfu_model_packet(a, 0)).payload, (report{0, 0, 0, 0, 17}));
    EXPECT_FALSE(s.active);
    s.start_status = 0;

    // Status 3 for packet 2; the real status follows as a notification.
    s.wait_packet = 2;
    s.wait_ms = 40;
    EXPECT_EQ(m::dfu(s, 4, dfu_model_packet(a, 0)).payload[4], 1);
    EXPECT_EQ(m::dfu(s, 1, dfu_model_packet(a, 16)).payload[4], 1);
    const m::outcome waited = m::dfu(s, 2, dfu_model_packet(a, 32));
    EXPECT_EQ(waited.payload, (report{0, 0, 0, 1, 3}));
    // Must hold before `later` is dereferenced below.
    ASSERT_TRUE(waited.later);
    EXPECT_EQ(*waited.later, (report{0, 0, 0, 1, 2}));
    EXPECT_EQ(waited.later_ms, 40u);
    // Already set when the call returns, although the final status is still due 40 ms later.
    EXPECT_TRUE(s.verified);

    const m::outcome restart = m::dfu(s, 5, {1});
    EXPECT_TRUE(restart.silent);
    EXPECT_TRUE(restart.restart);
    EXPECT_TRUE(restart.upgraded);
    EXPECT_EQ(restart.restart_entity, 1);
    // The first restart used up the verified transfer, so the same call now restarts without an
    // upgrade.
    const m::outcome again = m::dfu(s, 5, {1});
    EXPECT_TRUE(again.restart);
    EXPECT_FALSE(again.upgraded) << "without a verified transfer the old firmware stays";
    EXPECT_EQ(m::dfu(s, 6, {}).error, 7);
}

} // namespace
