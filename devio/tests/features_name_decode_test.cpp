/*
 * Tests how a device name is put together from raw answers, with no device behind it. A table of
 * rows scripts the chunks that a reader callback hands out one after another, and the assembler
 * decides which offsets to ask for. A row then checks the return value, the name, the requested
 * offsets and the last error together. The last error outlives a call, so it is reset before each
 * row.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/device_name_type_codec.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A chunk as long answers carry it: the text, then zero bytes up to 16.
Bytes padded_text(const std::string& s) {
    Bytes b = text(s);
    // resize also cuts, so a text of more than 16 bytes would lose its end. "use M" becomes five
    // characters and eleven zeros.
    b.resize(16, 0);
    return b;
}

TEST(NameDecodeFirstByte, CountAndType) {
    // No bytes gives no value, which a caller can tell apart from a count of 0.
    EXPECT_FALSE(devio::device_name_type::decodeFirstByte({}));
    EXPECT_EQ(devio::device_name_type::decodeFirstByte({0x14}), 0x14u);
    EXPECT_EQ(devio::device_name_type::decodeFirstByte({0xFF, 0x01, 0x02}), 0xFFu);
}

// The name feature hands out its name in chunks from an offset; a device decides how long
// each chunk is, so the gathering must neither trust nor run past what it says.
TEST(NameDecodeAssemble, ChunkSequences) {
    struct row {
        const char* what;
        std::uint32_t count;
        std::vector<Bytes> chunks; // the answers, in order; a missing one is a failed request
        bool ok;
        std::string name;
        std::vector<Byte> offsets; // requested
        devio::ErrorCode error;
    };
    // Exactly 16 characters, a full chunk without padding. With a count of 20 the next request is
    // at 16, and only "use " of the second chunk is taken; its "M" lies past the count.
    const Bytes sixteen = text("Ombrisk Glide Mo");
    const std::vector<row> rows = {
        {"no name", 0, {}, true, "", {}, devio::ErrorCode::Success},
        {"one chunk, padded",
         5,
         {padded_text("Mouse")},
         true,
         "Mouse",
         {0},
         devio::ErrorCode::Success},
        {"twenty bytes in two chunks",
         20,
         {sixteen, padded_text("use M")},
         true,
         "Ombrisk Glide Mouse ",
         {0, 16},
         devio::ErrorCode::Success},
        {"NUL before the count",
         10,
         {text(std::string("Ab\0cdefghijklmn", 15))},
         true,
         "Ab",
         {0},
         devio::ErrorCode::Success},
        {"short chunks",
         4,
         {text("ab"), text("c"), text("d")},
         true,
         "abcd",
         {0, 2, 3},
         devio::ErrorCode::Success},
        {"oversized chunk", 3, {Bytes(64, 'x')}, true, "xxx", {0}, devio::ErrorCode::Success},
        {"first chunk empty", 5, {{}}, false, "", {0}, devio::ErrorCode::NameTruncated},
        {"second chunk empty",
         20,
         {sixteen, {}},
         false,
         "",
         {0, 16},
         devio::ErrorCode::NameTruncated},
        {"request fails", 20, {sixteen}, false, "", {0, 16}, devio::ErrorCode::NoResponse},
        {"a byte at a time", 255, std::vector<Bytes>(255, Bytes{'z'}), true, std::string(255, 'z'),
         [] {
             std::vector<Byte> o;
             // 255 is the largest count one byte can carry; the last offset asked for is then 254,
             // which still fits a Byte.
             for (int i = 0; i < 255; ++i)
                 o.push_back(static_cast<Byte>(i));
             return o;
         }(),
         devio::ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<Byte> offsets;
        std::size_t next = 0;
        auto read = [&](Byte offset, Bytes& chunk) {
            offsets.push_back(offset);
            // Running out of chunks fails the request, so an assembler that asks once too often
            // shows up as a wrong result and not as a read past the vector.
            if (next == r.chunks.size()) {
                devio::set_last_error(devio::ErrorCode::NoResponse);
                return false;
            }
            chunk = r.chunks[next++];
            return true;
        };
        devio::set_last_error(devio::ErrorCode::Success);
        std::string name = "untouched";
        EXPECT_EQ(devio::device_name_type::assembleDeviceName(r.count, read, name), r.ok);
        // A failure must leave the caller's string alone, even when a first chunk had already
        // arrived.
        EXPECT_EQ(name, r.ok ? r.name : "untouched");
        EXPECT_EQ(offsets, r.offsets);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
    }
}

} // namespace
