// The root's and the feature set's answers as bytes in, records out: what a device may send,
// short, long or odd, and what the library makes of it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"

namespace {

using devio::Byte;
using devio::Feature0000Root;
using devio::Feature0001FeatureSet;
using devio::ProtocolBrennicPlusPlus;
using devio::ProtocolType;
using devio::ProtocolVexil20;
using Bytes = std::vector<Byte>;

// Fills up to the 16 payload bytes of a full report. The filler is 0xFF and not zero, so a decoder
// that reads beyond its own fields gives visibly wrong values. A head longer than 16 bytes would
// be cut.
Bytes sixteen(Bytes head) {
    head.resize(16, 0xFF);
    return head;
}

// Rows are filled by position. The three flags stand in the order of their bits, 7, 6 and 5;
// swapping two of them would still compile and quietly change what a row expects.
struct get_feature_row {
    const char* what;
    Bytes payload;
    int index;
    bool obsolete, hidden, engineering;
    int version;
};

// Bytes the answer doesn't have decode as zero, so no length is an error. In the flags byte just
// the top three bits count: 0xE0 sets all three flags, while 0x1F sets none. An index of 0 doesn't
// wipe the flags or the version.
TEST(RootDecoderTest, GetFeatureAnswers) {
    const get_feature_row rows[] = {
        {"empty answer reads as absent", {}, 0, false, false, false, 0},
        {"index alone", {0x05}, 5, false, false, false, 0},
        {"index and flags, no version", {0x05, 0x80}, 5, true, false, false, 0},
        {"all three flags", {0x05, 0xE0, 0x02}, 5, true, true, true, 2},
        {"engineering alone", {0x05, 0x20, 0x02}, 5, false, false, true, 2},
        {"hidden alone", {0x05, 0x40, 0x02}, 5, false, true, false, 2},
        {"low flag bits mean nothing", {0x09, 0x1F, 0x01}, 9, false, false, false, 1},
        {"index 0 keeps flags and version as sent", {0x00, 0x40, 0x03}, 0, false, true, false, 3},
        {"padded answer of a full report", sixteen({0x07, 0xA0, 0x09}), 7, true, false, true, 9},
        {"oversized answer", Bytes(64, 0xFF), 255, true, true, true, 255},
    };
    for (const get_feature_row& row : rows) {
        // EXPECT checks let the loop go on after a failure, so the trace is what ties a message to
        // its row.
        SCOPED_TRACE(row.what);
        // The decoder is static and takes plain bytes, so odd lengths can be tried without a
        // device or a request.
        const auto r = Feature0000Root::DecodeGetFeature(row.payload);
        EXPECT_EQ(r.index, row.index);
        EXPECT_EQ(r.obsolete, row.obsolete);
        EXPECT_EQ(r.hidden, row.hidden);
        EXPECT_EQ(r.engineering, row.engineering);
        EXPECT_EQ(r.version, row.version);
    }
}

// Byte 0 is the protocol and byte 1 the target; a missing one reads as 0. The echo in byte 2 and
// any padding play no part in the result.
TEST(RootDecoderTest, TargetSwAnswers) {
    struct row {
        const char* what;
        Bytes payload;
        int protocol, targetsw;
    } rows[] = {
        {"empty", {}, 0, 0},
        {"protocol only", {4}, 4, 0},
        {"protocol, target and echo", {4, 2, 0x5A}, 4, 2},
        {"padded", sixteen({2, 7}), 2, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto decoded = Feature0000Root::DecodeTargetSw(r.payload);
        EXPECT_EQ(decoded.protocol, r.protocol);
        EXPECT_EQ(decoded.targetsw, r.targetsw);
    }
}

TEST(RootDecoderTest, PingLayoutFollowsTheProtocol) {
    // Both layouts are three bytes long and differ in where the value goes: last for Vexil 2.0,
    // first for Brennic++.
    EXPECT_EQ(Feature0000Root::PingParams(ProtocolVexil20, 0x5A), (Bytes{0x00, 0x00, 0x5A}));
    EXPECT_EQ(Feature0000Root::PingParams(ProtocolBrennicPlusPlus, 0x5A),
              (Bytes{0x5A, 0x00, 0x00}));
}

// The slot is the low nibble of the third byte: 0x15 and 0xA5 share 5, but 0x16 has 6. If either
// payload is shorter than three bytes there is nothing to compare and the answer is false, even
// for two empty payloads that are equal as vectors.
TEST(RootDecoderTest, QueuedPingTakesANewOneOnlyForTheSameLowNibble) {
    struct row {
        const char* what;
        Bytes queued, fresh;
        bool same;
    } rows[] = {
        {"same value", {0, 0, 0x15}, {0, 0, 0x15}, true},
        {"same low nibble", {0, 0, 0x15}, {0, 0, 0xA5}, true},
        {"other low nibble", {0, 0, 0x15}, {0, 0, 0x16}, false},
        {"queued too short", {0, 0}, {0, 0, 0x15}, false},
        {"new too short", {0, 0, 0x15}, {0}, false},
        {"both empty", {}, {}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Feature0000Root::SamePingSlot(r.queued, r.fresh), r.same);
    }
}

// For Brennic++ one is taken off for the root, but not from zero: 5 becomes 4, while 0 and an
// empty answer stay 0 and don't turn into -1.
TEST(FeatureSetDecoderTest, CountAnswers) {
    struct row {
        const char* what;
        Bytes payload;
        ProtocolType protocol;
        int count;
    } rows[] = {
        {"Vexil 2.0 counts without the root", {5}, ProtocolVexil20, 5},
        {"Brennic++ counts the root too", {5}, ProtocolBrennicPlusPlus, 4},
        {"zero stays zero, Brennic++", {0}, ProtocolBrennicPlusPlus, 0},
        {"zero, Vexil 2.0", {0}, ProtocolVexil20, 0},
        {"empty answer, Vexil 2.0", {}, ProtocolVexil20, 0},
        {"empty answer, Brennic++", {}, ProtocolBrennicPlusPlus, 0},
        {"largest count in a padded answer", sixteen({0xFF}), ProtocolVexil20, 255},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Feature0001FeatureSet::DecodeGetCount(r.payload, r.protocol).count, r.count);
    }
}

// The expected form of one decoded record, filled by position. The flags come from bits 5, 6 and 7
// of the third record byte, in that order: 0x20 sets engineering, and 0xC0 sets software and
// obsolete.
struct record {
    std::uint32_t id;
    bool engineering, software, obsolete;
    std::uint32_t version;
};

// Compares field by field without stopping, so one run shows every field that differs.
void expect_record(const devio::IFeature0001FeatureSet::GetFeatureIdResponse& got,
                   const record& want) {
    EXPECT_EQ(got.featureId, want.id);
    EXPECT_EQ(got.engineeringHidden, want.engineering);
    EXPECT_EQ(got.swHidden, want.software);
    EXPECT_EQ(got.obsolete, want.obsolete);
    EXPECT_EQ(got.version, want.version);
}

// A Vexil 2.0 record starts at byte 0, a Brennic++ one at byte 1 after the count. A cut first
// record is filled with zeros, a cut later one is dropped. A count of 0xC8, 200, in 16 bytes
// leaves 15 for records: three whole ones are taken and the last three bytes ignored.
TEST(FeatureSetDecoderTest, FeatureIdAnswers) {
    struct row {
        const char* what;
        Bytes payload;
        ProtocolType protocol;
        record first;
        // Holds what comes after the first record, so a batch of three gives two entries. The
        // first record is compared on its own since it exists even for an empty answer, as all
        // zeros. A count of 1 keeps this empty although more bytes follow.
        std::vector<record> following;
    } rows[] = {
        {"one record",
         {0x01, 0x00, 0x20, 0x04},
         ProtocolVexil20,
         {0x0100, true, false, false, 4},
         {}},
        {"flags, software hidden and obsolete",
         {0x1E, 0x00, 0xC0, 0x00},
         ProtocolVexil20,
         {0x1E00, false, true, true, 0},
         {}},
        {"empty answer", {}, ProtocolVexil20, {0, false, false, false, 0}, {}},
        {"truncated record", {0x10, 0x00}, ProtocolVexil20, {0x1000, false, false, false, 0}, {}},
        {"Vexil 2.0 never reads a record count",
         sixteen({0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02}),
         ProtocolVexil20,
         {0x0300, false, false, false, 0},
         {}},
        {"Brennic++ batch of three",
         {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02, 0x10, 0x00, 0x00, 0x03},
         ProtocolBrennicPlusPlus,
         {0x0001, false, false, false, 1},
         {{0x0003, false, false, false, 2}, {0x1000, false, false, false, 3}}},
        {"Brennic++ count 0 still answers",
         {0x00, 0x00, 0x05, 0x00, 0x01},
         ProtocolBrennicPlusPlus,
         {0x0005, false, false, false, 1},
         {}},
        {"Brennic++ count 1",
         {0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01},
         ProtocolBrennicPlusPlus,
         {0x0005, false, false, false, 1},
         {}},
        {"Brennic++ count beyond the payload takes the whole records present",
         sixteen({0xC8, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01}),
         ProtocolBrennicPlusPlus,
         {0x0001, false, false, false, 1},
         {{0x0002, false, false, false, 1}, {0x0003, false, false, false, 1}}},
        {"Brennic++ partial second record is dropped",
         {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03},
         ProtocolBrennicPlusPlus,
         {0x0001, false, false, false, 1},
         {}},
        {"Brennic++ empty answer", {}, ProtocolBrennicPlusPlus, {0, false, false, false, 0}, {}},
        {"Brennic++ count alone", {0x04}, ProtocolBrennicPlusPlus, {0, false, false, false, 0}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto decoded = Feature0001FeatureSet::DecodeGetFeatureId(r.payload, r.protocol);
        expect_record(decoded.first, r.first);
        // This has to be an ASSERT: the loop below indexes both vectors by the expected size and
        // would read past the end of a shorter result.
        ASSERT_EQ(decoded.following.size(), r.following.size());
        for (std::size_t i = 0; i < r.following.size(); ++i) {
            // Nested inside the row's trace, so a failure names both the row and the position in
            // the batch.
            SCOPED_TRACE("following record " + std::to_string(i));
            expect_record(decoded.following[i], r.following[i]);
        }
    }
}

} // namespace
