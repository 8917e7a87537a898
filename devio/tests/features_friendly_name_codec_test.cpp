// The friendly name's values: how much of a name fits a device's room without splitting a
// UTF-8 character, and how a name is gathered from the chunks a device answers.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/device_friendly_name_codec.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::Byte;
namespace name_codec = devio::device_friendly_name;

// Checks the steps a friendly name goes through in both directions, as plain functions without a
// device. For writing, one function finds how many bytes may go out and another cuts them into
// fixed chunks up to that count. For reading, a callback stands in for the device, and the name is
// put together from its answers until the length is reached or the name ends early.
TEST(FriendlyNameCodec, ANameIsCutAtACharacterBoundary) {
    struct row {
        const char* what;
        std::string name;
        std::uint16_t max;
        std::size_t count;
    };
    // Fifteen letters put the first byte of the next character at offset 15, so a room of 16
    // splits a two-byte character and the count falls back to 15.
    const std::string letters15 = "abcdefghijklmno";
    // The end is examined when the name fills or exceeds the room: "ab" and a lone lead byte in a
    // room of 3 gives 2. A shorter name passes unexamined, broken end included. With no lead byte
    // to go back to, the count stays at the room.
    const row rows[] = {
        {"an empty name", "", 32, 0},
        {"no room", "abc", 0, 0},
        {"fits", "Desk", 32, 4},
        {"ASCII cut at the room", "abcdefghijkl", 10, 10},
        {"two bytes that do not fit", letters15 + "\xC3\xA9", 16, 15},
        {"two bytes that just fit", letters15 + "\xC3\xA9", 17, 17},
        {"three bytes with one left out", "abcdefghijklmn\xE2\x82\xAC", 16, 14},
        {"three bytes whole", "abcdefghijklmn\xE2\x82\xAC", 17, 17},
        {"four bytes with two left out", "ab\xF0\x9F\x98\x80", 4, 2},
        {"a lead byte last", std::string("ab\xC3", 3), 3, 2},
        {"a name shorter than the room keeps its broken end", std::string("ab\xE2\x82", 4), 8, 4},
        {"only continuation bytes", "\x82\x82\x82", 2, 2},
        {"a six-byte lead pattern", std::string("a\xFC\x80\x80", 4), 4, 1},
        {"a multi-byte character before an ASCII end",
         "\xC3\xA9"
         "abc",
         4, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(name_codec::writableLength(r.name, r.max), r.count);
    }
}

TEST(FriendlyNameCodec, ChunksAreFifteenBytesZeroPadded) {
    // The name has 21 bytes: one full chunk, then six bytes and nine zeros.
    const std::string name = "Schreibtisch-Tastatur";
    EXPECT_EQ(name_codec::writeChunk(name, 0, name.size()),
              std::vector<Byte>(name.begin(), name.begin() + 15));
    std::vector<Byte> tail(name.begin() + 15, name.end());
    tail.resize(15, 0);
    EXPECT_EQ(name_codec::writeChunk(name, 15, name.size()), tail);
    // Only up to the cut: the bytes behind it never go out.
    std::vector<Byte> cut(name.begin() + 15, name.begin() + 17);
    cut.resize(15, 0);
    EXPECT_EQ(name_codec::writeChunk(name, 15, 17), cut);
    // Both the offset and the end lie past the 21 bytes, and the result is still a full chunk of
    // zeros.
    EXPECT_EQ(name_codec::writeChunk(name, 30, 99), std::vector<Byte>(15, 0));
}

TEST(FriendlyNameCodec, ANameIsGatheredUpToItsLength) {
    struct row {
        const char* what;
        std::uint16_t length;
        std::vector<std::string> chunks; // answered in turn; "!" fails the request
        bool ok;
        std::string name;
        std::vector<std::uint16_t> asked;
    };
    // The next index grows by the size of the chunk received, so a 20-byte chunk completes a
    // 20-byte name in one request. The length is an upper limit: a NUL or an empty chunk ends the
    // name sooner and still counts as success.
    const row rows[] = {
        {"no name", 0, {}, true, "", {}},
        {"one chunk cut to the length",
         4,
         {std::string("Desk\0\0\0\0\0\0\0\0\0\0\0", 15)},
         true,
         "Desk",
         {0}},
        {"two chunks",
         20,
         {"Ombrisk Wave Ke", std::string("ys K5\0\0\0\0\0\0\0\0\0\0", 15)},
         true,
         "Ombrisk Wave Keys K5",
         {0, 15}},
        {"a NUL inside the length",
         10,
         {std::string("Desk\0top\0\0\0\0\0\0\0", 15)},
         true,
         "Desk",
         {0}},
        {"a chunk starting with NUL ends early",
         30,
         {"abcdefghijklmno", std::string(15, '\0')},
         true,
         "abcdefghijklmno",
         {0, 15}},
        {"an empty chunk ends early",
         30,
         {"abcdefghijklmno", ""},
         true,
         "abcdefghijklmno",
         {0, 15}},
        {"a failing second chunk keeps the first",
         20,
         {"abcdefghijklmno", "!"},
         false,
         "abcdefghijklmno",
         {0, 15}},
        {"longer chunks move further",
         20,
         {"abcdefghijklmnopqrst"},
         true,
         "abcdefghijklmnopqrst",
         {0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint16_t> asked;
        std::size_t next = 0;
        // A text that no row expects shows that the name is overwritten even when its length is 0
        // and nothing is asked.
        std::string name = "untouched";
        const bool ok = name_codec::assembleName(
            r.length,
            [&](std::uint16_t charIndex, std::vector<Byte>& chunk) {
                asked.push_back(charIndex);
                // Asking for more chunks than the row holds makes at() throw, so a gathering that
                // does not stop fails the test.
                const std::string& c = r.chunks.at(next++);
                if (c == "!") {
                    devio::set_last_error(devio::ErrorCode::NoResponse);
                    return false;
                }
                // The chunk takes the answer's own size, which is what lets the rows try empty and
                // overlong answers.
                chunk.assign(c.begin(), c.end());
                return true;
            },
            name);
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(asked, r.asked);
    }
}

} // namespace
