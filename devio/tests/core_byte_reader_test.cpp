/*
 * Checks a reader that takes big-endian fields, bits and runs from a byte sequence at given
 * offsets. A read that does not fit returns zero, false or an empty run and marks the reader as
 * failed, and that mark stays. A decoder can therefore read a whole layout first and ask ok() once
 * at the end, and the tests use a new reader wherever an earlier failure would blur the result.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "devio/core/byte_reader.h"

namespace {

using devio::ByteReader;
using devio::Bytes;

// Five bytes, so offset 5 is the first one outside. The last byte has its top bit set, which lets
// it serve as a negative signed value.
const Bytes k_byte_reader_bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};

enum class reader_field { u8, u16, u24, u32, s8, s16, s32 };

struct reader_row {
    const char* what;
    reader_field field;
    std::size_t offset;
    // Sixty-four bits hold both the full unsigned 32-bit range and negative values, so one column
    // serves each field type.
    std::int64_t expected; // 0 for a refused read
    bool ok;
};

// Turns a table row into the matching call; the result widens to 64 bits without changing its
// value or sign.
std::int64_t read_field(ByteReader& in, reader_field field, std::size_t offset) {
    switch (field) {
    case reader_field::u8: return in.u8(offset);
    case reader_field::u16: return in.u16(offset);
    case reader_field::u24: return in.u24(offset);
    case reader_field::u32: return in.u32(offset);
    case reader_field::s8: return in.s8(offset);
    case reader_field::s16: return in.s16(offset);
    case reader_field::s32: return in.s32(offset);
    }
    // Reached only with a value outside the enumeration, as each enumerator returns above.
    return -1;
}

TEST(ByteReader, FieldsAreBigEndianAndNeverReadPastTheEnd) {
    // Adding a field's width to such an offset wraps: the top value plus 2 gives 1, and one below
    // it plus 4 gives 2. Both are less than 5, so a bounds check written as offset + width <= size
    // would let them through.
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    const reader_row rows[] = {
        {"u8 first", reader_field::u8, 0, 0x12, true},
        {"u8 last", reader_field::u8, 4, 0x9A, true},
        {"u8 just past", reader_field::u8, 5, 0, false},
        {"u16 high byte first", reader_field::u16, 0, 0x1234, true},
        {"u16 ending on the last byte", reader_field::u16, 3, 0x789A, true},
        {"u16 half past the end", reader_field::u16, 4, 0, false},
        {"u24", reader_field::u24, 2, 0x56789A, true},
        {"u24 one past", reader_field::u24, 3, 0, false},
        {"u32", reader_field::u32, 1, 0x3456789A, true},
        {"u32 one past", reader_field::u32, 2, 0, false},
        {"s8 negative", reader_field::s8, 4, -0x66, true},
        {"s16", reader_field::s16, 3, 0x789A, true},
        {"s16 half past the end", reader_field::s16, 4, 0, false},
        {"s32", reader_field::s32, 1, 0x3456789A, true},
        {"s32 one past", reader_field::s32, 2, 0, false},
        // An offset near the top of size_t must not wrap around to a small one.
        {"an offset that would wrap", reader_field::u16, huge, 0, false},
        {"an offset one below the top", reader_field::u32, huge - 1, 0, false},
    };
    for (const reader_row& row : rows) {
        SCOPED_TRACE(row.what);
        // New for each row, because a refusal would otherwise carry over into the rows that expect
        // success.
        ByteReader in(k_byte_reader_bytes);
        // For the negative row, 0x9A is 154, and 154 - 256 = -102, which is -0x66.
        EXPECT_EQ(read_field(in, row.field, row.offset), row.expected);
        EXPECT_EQ(in.ok(), row.ok);
    }
}

TEST(ByteReader, SignedFieldsAreTwosComplement) {
    const Bytes bytes = {0xFF, 0xFE, 0x80, 0x00, 0x00, 0x01};
    ByteReader in(bytes);
    EXPECT_EQ(in.s8(0), -1);
    EXPECT_EQ(in.s16(0), -2);
    EXPECT_EQ(in.s16(2), -32768);
    // The bytes 80 00 00 01 form the smallest 32-bit value plus one, so the sign has to come from
    // the first byte and the one from the last.
    EXPECT_EQ(in.s32(2), std::numeric_limits<std::int32_t>::min() + 1);
    EXPECT_TRUE(in.ok());
}

TEST(ByteReader, OneRefusedReadFailsTheWholeDecode) {
    // A layout read field by field: a later read inside the bytes does not clear the failure.
    ByteReader in(k_byte_reader_bytes);
    // Needs bytes 3 to 6 of a sequence that ends at 4.
    in.u32(3);
    EXPECT_EQ(in.u8(0), 0x12);
    EXPECT_FALSE(in.ok());
}

TEST(ByteReader, BitsAndRuns) {
    ByteReader in(k_byte_reader_bytes);
    // Bits are numbered from the lowest: bit 1 of this byte is set, bit 0 is clear and bit 7 is
    // set.
    EXPECT_TRUE(in.bit(4, 1)); // 0x9A = 1001 1010
    EXPECT_FALSE(in.bit(4, 0));
    EXPECT_TRUE(in.bit(4, 7));
    EXPECT_EQ(in.bytes(1, 3), (Bytes{0x34, 0x56, 0x78}));
    // An empty run starting exactly at the end is still inside, and so is the rest from there;
    // neither marks a failure.
    EXPECT_EQ(in.bytes(5, 0), Bytes{});
    EXPECT_EQ(in.rest(3), (Bytes{0x78, 0x9A}));
    EXPECT_EQ(in.rest(5), Bytes{});
    EXPECT_TRUE(in.ok());
    // 2 + 3 = 5 just reaches the end, while one byte more does not fit.
    EXPECT_TRUE(in.has(2, 3));
    EXPECT_FALSE(in.has(2, 4));

    ByteReader past(k_byte_reader_bytes);
    // A run that fits only in part gives nothing, not the two bytes that were there.
    EXPECT_EQ(past.bytes(3, 3), Bytes{});
    EXPECT_FALSE(past.ok());
    ByteReader beyond(k_byte_reader_bytes);
    // One past the end is refused, unlike offset 5 above, though both return an empty run; only
    // ok() tells them apart.
    EXPECT_EQ(beyond.rest(6), Bytes{});
    EXPECT_FALSE(beyond.ok());
    ByteReader bit(k_byte_reader_bytes);
    EXPECT_FALSE(bit.bit(5, 0));
    EXPECT_FALSE(bit.ok());
}

TEST(ByteReader, AnEmptyPayloadRefusesEveryField) {
    const Bytes none;
    ByteReader in(none);
    // Zero is also a legitimate field value, so the refusal has to be read from ok().
    EXPECT_EQ(in.u8(0), 0);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.size(), 0u);
}

} // namespace
