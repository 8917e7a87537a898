/*
 * Sends raw reports to a simulated device and compares what comes back byte for byte. The two
 * parameterised suites take one request and answer each from a table and use a new device for
 * every pair, so the pairs do not affect each other. The FeatureState tests instead send several
 * reports to one device to see what it keeps, refuses or drops. In each test a collector is
 * attached before the first write, and the answers are then read from it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

namespace {

using ombi::sim::report;
using ombi::sim::testing::long_answer;

// One request and the complete answer expected for it. The tables below hold these, and each entry
// becomes a test of its own.
struct exchange {
    // Also the source of the test's name, so it has to stay distinct within its table even after
    // spaces and punctuation have become underscores.
    const char* what;
    // Byte 0 is 0x10 for a short report or 0x11 for a long one, followed by device index, feature
    // index and a byte with the function in its high half and the software id in its low half.
    // Thus 0x1A is function 1 from software id 0xA.
    report request;
    // A refusal is a short report with 0xFF in the place of the feature index, followed by the
    // request's feature index, its function byte and the error number. Root function 2 therefore
    // gives 10 FF FF 00 2A 07 00. The register command gets 0x8F in that place instead.
    report answer;
};

// Every request is a short report from software id 0xA; answers echo device index, feature
// index and the function/software id byte.
const exchange k_exchanges[] = {
    // Root 0x0000.
    {"root finds the feature set",
     {0x10, 0xFF, 0x00, 0x0A, 0x00, 0x01, 0x00},
     long_answer({0x11, 0xFF, 0x00, 0x0A}, {0x01, 0x00, 0x01})},
    {"root finds a feature with flags",
     {0x10, 0xFF, 0x00, 0x0A, 0x1E, 0x00, 0x00},
     long_answer({0x11, 0xFF, 0x00, 0x0A}, {0x09, 0xE0, 0x00})},
    {"root finds itself",
     {0x10, 0xFF, 0x00, 0x0A, 0x00, 0x00, 0x00},
     long_answer({0x11, 0xFF, 0x00, 0x0A}, {0x00, 0x00, 0x00})},
    {"root does not hold a feature",
     {0x10, 0xFF, 0x00, 0x0A, 0x22, 0x01, 0x00},
     long_answer({0x11, 0xFF, 0x00, 0x0A}, {0x00, 0x00, 0x00})},
    {"ping echoes its value",
     {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A},
     long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x5A})},
    {"ping in a long report", long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x00, 0x00, 0xC3}),
     long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0xC3})},
    {"a head without parameters reads them as zero",
     {0x10, 0xFF, 0x00, 0x1A},
     long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x00})},
    {"root function 2 is unknown",
     {0x10, 0xFF, 0x00, 0x2A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x00, 0x2A, 0x07, 0x00}},
    // Feature set 0x0001.
    {"feature count leaves out the root",
     {0x10, 0xFF, 0x01, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x01, 0x0A}, {0x09})},
    {"feature id at an index",
     {0x10, 0xFF, 0x01, 0x1A, 0x08, 0, 0},
     long_answer({0x11, 0xFF, 0x01, 0x1A}, {0x1B, 0x04, 0x40, 0x05})},
    {"feature id of the root",
     {0x10, 0xFF, 0x01, 0x1A, 0x00, 0, 0},
     long_answer({0x11, 0xFF, 0x01, 0x1A}, {0x00, 0x00, 0x00, 0x00})},
    {"feature id past the table",
     {0x10, 0xFF, 0x01, 0x1A, 0x0A, 0, 0},
     {0x10, 0xFF, 0xFF, 0x01, 0x1A, 0x02, 0x00}},
    // Firmware information 0x0003.
    {"entity count and ids",
     {0x10, 0xFF, 0x02, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x02, 0x0A}, {0x03, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x02, 0x6A, 0x82,
                                            0x6B, 0x23, 0x00, 0x00, 0x01})},
    {"firmware entity 0",
     {0x10, 0xFF, 0x02, 0x1A, 0x00, 0, 0},
     long_answer({0x11, 0xFF, 0x02, 0x1A},
                 {0x00, 'M', 'P', 'M', 0x12, 0x05, 0x00, 0x49, 0x01, 1, 2, 3, 4, 5, 6, 7})},
    {"firmware entity 2 keeps its whole active byte",
     {0x10, 0xFF, 0x02, 0x1A, 0x02, 0, 0},
     long_answer({0x11, 0xFF, 0x02, 0x1A},
                 {0x05, 'H', 'W', ' ', 0x00, 0x01, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0})},
    {"firmware entity past the list",
     {0x10, 0xFF, 0x02, 0x1A, 0x03, 0, 0},
     {0x10, 0xFF, 0xFF, 0x02, 0x1A, 0x02, 0x00}},
    {"serial number",
     {0x10, 0xFF, 0x02, 0x2A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x02, 0x2A},
                 {'2', '1', '3', '1', 'L', 'Z', '0', 'A', '1', 'B', '2', 'C'})},
    // Name and type 0x0005.
    {"name length", {0x10, 0xFF, 0x03, 0x0A, 0, 0, 0}, long_answer({0x11, 0xFF, 0x03, 0x0A}, {22})},
    {"first name chunk",
     {0x10, 0xFF, 0x03, 0x1A, 0x00, 0, 0},
     long_answer({0x11, 0xFF, 0x03, 0x1A},
                 {'O', 'm', 'b', 'r', 'i', 's', 'k', ' ', 'G', 'l', 'i', 'd', 'e', ' ', 'M', 'o'})},
    {"last name chunk",
     {0x10, 0xFF, 0x03, 0x1A, 0x10, 0, 0},
     long_answer({0x11, 0xFF, 0x03, 0x1A}, {'u', 's', 'e', ' ', 'M', '7'})},
    {"name chunk past the end",
     {0x10, 0xFF, 0x03, 0x1A, 0x16, 0, 0},
     {0x10, 0xFF, 0xFF, 0x03, 0x1A, 0x02, 0x00}},
    {"device type",
     {0x10, 0xFF, 0x03, 0x2A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x03, 0x2A}, {0x03})},
    // Configuration change 0x0020.
    {"cookie read",
     {0x10, 0xFF, 0x04, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x0A}, {0x00, 0x00})},
    {"cookie write echoes the cookie",
     {0x10, 0xFF, 0x04, 0x1A, 0xBE, 0xEF, 0},
     long_answer({0x11, 0xFF, 0x04, 0x1A}, {0xBE, 0xEF})},
    // Battery 0x1000.
    {"battery level status",
     {0x10, 0xFF, 0x05, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x05, 0x0A}, {50, 30, 0})},
    {"battery capability",
     {0x10, 0xFF, 0x05, 0x1A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x05, 0x1A}, {4, 0x05, 0x01, 0x2C, 5})},
    // Unified battery 0x1004.
    {"unified capabilities",
     {0x10, 0xFF, 0x06, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x06, 0x0A}, {0x0F, 0x03})},
    {"unified status",
     {0x10, 0xFF, 0x06, 0x1A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x06, 0x1A}, {80, 0x08, 1, 0})},
    {"show battery status",
     {0x10, 0xFF, 0x06, 0x2A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x06, 0x2A}, {})},
    // Features without functions, without code, and indexes without a feature.
    {"wireless status has no functions",
     {0x10, 0xFF, 0x07, 0x0A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x07, 0x0A, 0x07, 0x00}},
    {"a listed feature without simulator code",
     {0x10, 0xFF, 0x08, 0x0A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x08, 0x0A, 0x09, 0x00}},
    {"an index past the table",
     {0x10, 0xFF, 0x0A, 0x0A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x0A, 0x0A, 0x06, 0x00}},
    {"a register command",
     {0x10, 0xFF, 0x81, 0x02, 0, 0, 0},
     {0x10, 0xFF, 0x8F, 0x81, 0x02, 0x01, 0x00}},
    // The device index of the request comes back.
    {"device index echoed",
     {0x10, 0x02, 0x00, 0x1A, 0, 0, 0x11},
     long_answer({0x11, 0x02, 0x00, 0x1A}, {0x04, 0x02, 0x11})},
};

// Adds nothing to the gtest base. It exists as a separate type because a parameterised test is
// tied to its fixture, and this one always runs against the mouse.
class FeatureAnswers : public ::testing::TestWithParam<exchange> {};

// Builds a new mouse for each exchange. The cookie read can therefore expect zeros even though
// another entry writes 0xBEEF, and entries may be reordered or run singly.
TEST_P(FeatureAnswers, AnswersByteForByte) {
    const exchange& e = GetParam();
    // Declared before the device and so destroyed after it, which keeps the collector alive as
    // long as the device it is attached to.
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(ombi::sim::testing::mouse(), "sim:mouse");
    host.attach(device);
    // A refused write ends the test here, before it looks for an answer that nothing would have
    // caused.
    ASSERT_TRUE(device.write(e.request));
    // Compares whole vectors, so the length and the trailing zeros count too: a 7-byte error
    // cannot pass for a long answer with the same start.
    EXPECT_EQ(host.take_one(), e.answer);
}

INSTANTIATE_TEST_SUITE_P(Mouse, FeatureAnswers, ::testing::ValuesIn(k_exchanges),
                         [](const ::testing::TestParamInfo<exchange>& info) {
                             // Turns the description into a name gtest accepts, which may hold
                             // only letters, digits and underscores: "ping echoes its value"
                             // becomes "ping_echoes_its_value".
                             std::string name;
                             // Walks to the terminating zero. The cast to unsigned char matters
                             // where char is signed, since isalnum is undefined for negative
                             // values other than EOF.
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The keyboard with a friendly name (index 4: "Küchentisch Tastatur Nr 2", 26 bytes, room for
// 32; default "Ombrisk Wave Keys K5") and a layout (index 7: 0x12).
const exchange k_named_keyboard_exchanges[] = {
    {"friendly name lengths",
     {0x10, 0xFF, 0x04, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x0A}, {26, 32, 20})},
    {"friendly name chunk 0 behind its index",
     {0x10, 0xFF, 0x04, 0x1A, 0x00, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x1A}, {0x00, 'K', 0xC3, 0xBC, 'c', 'h', 'e', 'n', 't', 'i',
                                            's', 'c', 'h', ' ', 'T', 'a'})},
    {"friendly name chunk 15",
     {0x10, 0xFF, 0x04, 0x1A, 0x0F, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x1A},
                 {0x0F, 's', 't', 'a', 't', 'u', 'r', ' ', 'N', 'r', ' ', '2'})},
    {"friendly name chunk from an odd index",
     {0x10, 0xFF, 0x04, 0x1A, 0x19, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x1A}, {0x19, '2'})},
    {"friendly name chunk past the end",
     {0x10, 0xFF, 0x04, 0x1A, 0x1A, 0, 0},
     {0x10, 0xFF, 0xFF, 0x04, 0x1A, 0x02, 0x00}},
    {"default name chunk 0",
     {0x10, 0xFF, 0x04, 0x2A, 0x00, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x2A}, {0x00, 'O', 'm', 'b', 'r', 'i', 's', 'k', ' ', 'W', 'a',
                                            'v', 'e', ' ', 'K', 'e'})},
    {"default name chunk 15",
     {0x10, 0xFF, 0x04, 0x2A, 0x0F, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x2A}, {0x0F, 'y', 's', ' ', 'K', '5'})},
    {"default name chunk past the end",
     {0x10, 0xFF, 0x04, 0x2A, 0x14, 0, 0},
     {0x10, 0xFF, 0xFF, 0x04, 0x2A, 0x02, 0x00}},
    {"friendly name write echoes its index",
     long_answer({0x11, 0xFF, 0x04, 0x3A}, {0x00, 'D', 'e', 's', 'k'}),
     long_answer({0x11, 0xFF, 0x04, 0x3A}, {0x00})},
    {"friendly name write past the room",
     long_answer({0x11, 0xFF, 0x04, 0x3A}, {0x20, 'D'}),
     {0x10, 0xFF, 0xFF, 0x04, 0x3A, 0x02, 0x00}},
    {"friendly name reset answers empty",
     {0x10, 0xFF, 0x04, 0x4A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x04, 0x4A}, {})},
    {"friendly name function 5 is unknown",
     {0x10, 0xFF, 0x04, 0x5A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x04, 0x5A, 0x07, 0x00}},
    {"keyboard layout",
     {0x10, 0xFF, 0x07, 0x0A, 0, 0, 0},
     long_answer({0x11, 0xFF, 0x07, 0x0A}, {0x12})},
    {"keyboard layout function 1 is unknown",
     {0x10, 0xFF, 0x07, 0x1A, 0, 0, 0},
     {0x10, 0xFF, 0xFF, 0x07, 0x1A, 0x07, 0x00}},
};

// Separate from FeatureAnswers because feature indexes belong to a device: index 4 is the cookie
// on the mouse but the friendly name on this keyboard.
class NamedKeyboardAnswers : public ::testing::TestWithParam<exchange> {};

// Name chunks hold the index and up to 15 name bytes, and all lengths count bytes, so the "ü"
// takes two. With 26 bytes in the name, a read at 0 returns bytes 0 to 14, one at 15 the remaining
// 11, one at 0x19 only the last byte, and one at 0x1A is refused with error 2.
TEST_P(NamedKeyboardAnswers, AnswersByteForByte) {
    const exchange& e = GetParam();
    ombi::sim::testing::collector host;
    // Loaded anew for each exchange, so the entries that write or reset the name leave the stored
    // 26 bytes intact for the others.
    ombi::sim::simulated_device device(
        ombi::sim::load_description(ombi::sim::testing::data_file("named_keyboard.json")),
        "sim:keys");
    host.attach(device);
    ASSERT_TRUE(device.write(e.request));
    EXPECT_EQ(host.take_one(), e.answer);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, NamedKeyboardAnswers,
                         ::testing::ValuesIn(k_named_keyboard_exchanges),
                         [](const ::testing::TestParamInfo<exchange>& info) {
                             // Follows the same naming rule as the mouse suite. The names need to
                             // be unique only within this suite.
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Each row sends its writes, then the reset if it has one, then a request for the lengths. The
// result is checked twice, once through the device's own accessor and once through the length it
// reports.
TEST(FeatureState, FriendlyNameWritesAndResetAreKept) {
    // Each write is function 3 at (index, 15 bytes); the name is what stands before the first
    // zero of the device's room of 32 bytes.
    struct write {
        // Byte offset in the 32-byte room at which the chunk is stored.
        std::uint8_t index;
        // At most 15 bytes, because the request built below has 20 and the first five are taken. A
        // longer chunk would be written past the end of the vector.
        std::string chunk;
    };
    struct row {
        const char* what;
        // Sent in this order, so a later chunk overwrites an earlier one where they overlap.
        std::vector<write> writes;
        bool reset;
        // The name expected at the end. Its size also gives the expected length in the last
        // answer.
        std::string name;
    };
    // Exactly one full chunk. It leaves no zero in the request, so the name runs on into whatever
    // is stored from offset 15.
    const std::string fifteen = "Schreibtisch-Ta";
    // In the "Pad" over a long name case, the zero padding of the last write puts a zero at offset
    // 3, and the "x" still stored at 15 is no longer part of the name. In the cut case 15 + 15 + 2
    // fills the room of 32, so the "z", which would land at offset 32, is lost.
    const row rows[] = {
        {"a short name", {{0, "Desk"}}, false, "Desk"},
        {"two chunks", {{0, fifteen}, {15, "statur"}}, false, fifteen + "statur"},
        {"a short name over a long one ends at its zero",
         {{0, fifteen}, {15, "x"}, {0, "Pad"}},
         false,
         "Pad"},
        {"a chunk behind the name's end stays hidden", {{0, "Pad"}, {15, "tail"}}, false, "Pad"},
        {"the last chunk is cut at the room's end",
         {{0, fifteen}, {15, fifteen}, {30, "xyz"}},
         false,
         fifteen + fifteen + "xy"},
        {"an empty chunk clears the name", {{0, ""}}, false, ""},
        {"reset brings the default back", {{0, "Desk"}}, true, "Ombrisk Wave Keys K5"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new collector and device for each row, so no name or answer count carries over from
        // the row before.
        ombi::sim::testing::collector host;
        ombi::sim::simulated_device device(
            ombi::sim::load_description(ombi::sim::testing::data_file("named_keyboard.json")),
            "sim:keys");
        host.attach(device);
        // Counts the requests so far. Each of them is answered, so it is also the number of
        // answers to expect.
        std::size_t sent = 0;
        for (const write& w : r.writes) {
            // The zeros matter: the bytes behind a short chunk are stored as well and end the
            // name. For "Desk" the text fills bytes 5 to 8 and byte 9 is the first zero.
            report request(20, 0);
            request[0] = 0x11;
            request[1] = 0xFF;
            request[2] = 0x04;
            request[3] = 0x3A;
            request[4] = w.index;
            for (std::size_t i = 0; i < w.chunk.size(); ++i)
                request[5 + i] = static_cast<std::uint8_t>(w.chunk[i]);
            ASSERT_TRUE(device.write(request));
            ++sent;
        }
        if (r.reset) {
            // Function 4 of the friendly name feature. It comes after the writes so that the reset
            // has a changed name to undo.
            device.write({0x10, 0xFF, 0x04, 0x4A, 0, 0, 0});
            ++sent;
        }
        // Function 0 asks for the lengths. It has to be the last request, because its answer is
        // looked up as the last report.
        device.write({0x10, 0xFF, 0x04, 0x0A, 0, 0, 0});
        // Waits for the answers to all requests, including this last one. Reading the name or the
        // last report earlier could see the device halfway through the row.
        ASSERT_TRUE(host.wait_for(sent + 1));
        EXPECT_EQ(device.friendly_name(), r.name);
        // The three values are the current length, the room and the length of the default name.
        // After the two-chunk row they are 21, 32 and 20.
        EXPECT_EQ(host.reports().back(),
                  long_answer({0x11, 0xFF, 0x04, 0x0A},
                              {static_cast<std::uint8_t>(r.name.size()), 32, 20}));
    }
}

// Writes with function 1 and reads with function 0, this time from software id 0xB, which the
// answer has to echo. The cookie goes high byte first, so 0x12 0x34 is 0x1234 in the device.
TEST(FeatureState, AWrittenCookieIsReadBack) {
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(ombi::sim::testing::mouse(), "sim:mouse");
    host.attach(device);
    device.write({0x10, 0xFF, 0x04, 0x1B, 0x12, 0x34, 0x00});
    device.write({0x10, 0xFF, 0x04, 0x0B, 0x00, 0x00, 0x00});
    // Both answers must be there before index 1 is read. The first one is only the echo of the
    // write.
    ASSERT_TRUE(host.wait_for(2));
    EXPECT_EQ(host.reports()[1], long_answer({0x11, 0xFF, 0x04, 0x0B}, {0x12, 0x34}));
    EXPECT_EQ(device.cookie(), 0x1234);
}

// Sends the ping that the mouse answers with 0x04 0x02 and the echoed byte. Here it is answered
// like a register command: 0x8F, the request's bytes 0x00 and 0x1A, then error 1.
TEST(FeatureState, ARegisterOnlyDeviceRefusesEveryFeatureCall) {
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(
        ombi::sim::load_description(ombi::sim::testing::data_file("receiver_like.json")),
        "sim:receiver");
    host.attach(device);
    device.write({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A});
    // Vexil 1.0 error "invalid sub-id": the sign of a device that is not feature-based.
    EXPECT_EQ(host.take_one(), report({0x10, 0xFF, 0x8F, 0x00, 0x1A, 0x01, 0x00}));
}

TEST(FeatureState, MalformedReportsAreDroppedWithoutAnswer) {
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(ombi::sim::testing::mouse(), "sim:mouse");
    host.attach(device);
    // Three are shorter than the four-byte head, the least that gets an answer: the mouse table
    // has a ping of exactly four bytes. The last has full length but starts with neither 0x10 nor
    // 0x11.
    const report dropped[] = {{}, {0x10}, {0x10, 0xFF, 0x00}, {0x20, 0xFF, 0x00, 0x1A, 0, 0, 1}};
    // The write itself still succeeds, so the sender is not told that a report was dropped.
    for (const report& r : dropped)
        EXPECT_TRUE(device.write(r));
    // A good one after them is still answered, and is the only answer.
    device.write({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x77});
    // An answer to one of the dropped reports would have come first and would be taken here in
    // place of the ping's.
    EXPECT_EQ(host.take_one(), long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x77}));
    EXPECT_EQ(host.size(), 0u);
    // Dropped reports are counted as well: four malformed ones and the ping.
    EXPECT_EQ(device.reports_received(), 5u);
}

} // namespace
