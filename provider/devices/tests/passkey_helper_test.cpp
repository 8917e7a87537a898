/*
 * Checks how passkey_helper turns passkey bytes into a number and walks a cursor over its low
 * bits. The click count given to the constructor sets where rewind() puts the cursor, step_back()
 * moves it towards bit 0 and then to the end, and current_bit() reads the bit under it, which
 * clicks() spells as R for 1 and L for 0.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ombi/devices/passkey_helper.h"

namespace ombi::devices {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The clicks a device without keys is asked for after a START: the bits from the last click
// down, then both buttons.
std::string clicks(passkey_helper& helper) {
    std::string out;
    // The walk has to begin at the highest click bit, wherever the cursor stood before.
    helper.rewind();
    while (!helper.at_end()) {
        out += helper.current_bit() ? 'R' : 'L';
        helper.step_back();
    }
    return out;
}

TEST(PasskeyHelper, TheDigitsBecomeTheClicksOfTheirLowBits) {
    struct row {
        const char* what;
        std::string passkey;
        int clicks;
        std::uint32_t value;
        const char* sequence;
    };
    // For 123456 the low ten bits are 123456 - 120 * 1024 = 576, binary 1001000000, hence
    // RLLRLLLLLL. 1048577 is 2^20 + 1, so 1 is left of it. A passkey that is not digits throughout
    // counts as 0 as a whole: "12 456" does not yield 12.
    const row rows[] = {
        {"six digits, ten clicks", "123456", 10, 123456, "RLLRLLLLLL"},
        {"wider than 20 bits keeps the low bits", "1048577", 10, 1, "LLLLLLLLLR"},
        {"twenty clicks", "000001", 20, 1, "LLLLLLLLLLLLLLLLLLLR"},
        {"not starting with a digit", "a12345", 10, 0, "LLLLLLLLLL"},
        {"a digit run broken by another byte", "12 456", 10, 0, "LLLLLLLLLL"},
        {"a sign is no digit", "-12345", 10, 0, "LLLLLLLLLL"},
        {"empty", "", 10, 0, "LLLLLLLLLL"},
        {"more digits than any integer holds", "99999999999999999999999999", 4, 1048575, "RRRR"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        passkey_helper helper(bytes(r.passkey), r.clicks);
        EXPECT_EQ(helper.value(), r.value);
        EXPECT_EQ(clicks(helper), r.sequence);
    }
}

TEST(PasskeyHelper, TheCursorStopsAtBothEnds) {
    passkey_helper helper(bytes("123456"), 10);
    EXPECT_FALSE(helper.at_end());
    EXPECT_EQ(helper.rewind(), 9);
    // Nine steps lead from bit 9 to bit 0; the tenth returns false and leaves the cursor at the
    // end.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(helper.step_back()) << i;
    EXPECT_FALSE(helper.step_back());
    EXPECT_TRUE(helper.at_end());
    EXPECT_THROW((void)helper.current_bit(), std::out_of_range);

    // Forward steps count against the number of digits, not the clicks.
    passkey_helper forward(bytes("123456"), 10);
    // Five of the six digits still leave one to come; the sixth step returns false.
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(forward.step_forward()) << i;
    EXPECT_FALSE(forward.step_forward());

    // Twenty-five clicks put the cursor on bit 24, but the value has bits 0 to 19, so the read
    // itself must throw.
    passkey_helper wide(bytes("123456"), 25);
    wide.rewind();
    try {
        (void)wide.current_bit();
        ADD_FAILURE() << "bit 24 of a 20-bit value";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid bitset position");
    }
}

} // namespace
} // namespace ombi::devices
