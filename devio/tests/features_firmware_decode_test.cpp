/*
 * Feeds byte vectors straight to the firmware information decoders and text builders, with no
 * device involved. Most tests are tables: a loop runs each row through one function and compares
 * the fields, with the row's name or input in the trace. The rows share a pattern, in which
 * missing bytes read as zero and surplus bytes change nothing. Two pieces of state outlive a call,
 * the last error and the list of product ids without a unit id, so the tests that touch them set
 * them before they check and the list is emptied at the end.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/firmware_info_codec.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;
namespace fw = devio::firmware_info;

// Brings a payload to a fixed length: a short one is filled with zeros, a longer one would be cut.
// The head is taken by value, so the caller's vector is unchanged.
Bytes full(Bytes head, std::size_t length = 16) {
    head.resize(length, 0);
    return head;
}

TEST(FirmwareDecodeEntityCount, FieldsOfShortExactAndLongAnswers) {
    // By position: the count 03, the unit id 1A 2B 3C 4D, the transport word 00 02, three model
    // words 6A 82, 6B 23 and 00 00, and the extended model id 01. The two EE bytes at the end
    // belong to no field checked here.
    const Bytes exact = {0x03, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x02, 0x6A,
                         0x82, 0x6B, 0x23, 0x00, 0x00, 0x01, 0xEE, 0xEE};
    Bytes oversized = exact;
    // The surplus is 0xFF and not zero, so that a decoder reading a field from the wrong end would
    // show it.
    oversized.insert(oversized.end(), 40, 0xFF);
    struct row {
        const char* what;
        Bytes payload;
        int count;
        std::uint32_t unit;
        int transport, pid1, pid2, pid3, extended;
    };
    // A field cut in the middle keeps the bytes that arrived in their high places. AA BB of the
    // unit id gives 0xAABB0000, and eight bytes of the exact answer leave just 6A of the first
    // model word, hence 0x6A00.
    const std::vector<row> rows = {
        {"exact", exact, 3, 0x1A2B3C4D, 0x0002, 0x6A82, 0x6B23, 0, 1},
        {"oversized", oversized, 3, 0x1A2B3C4D, 0x0002, 0x6A82, 0x6B23, 0, 1},
        {"empty", {}, 0, 0, 0, 0, 0, 0, 0},
        {"cut inside the unit id", {0x02, 0xAA, 0xBB}, 2, 0xAABB0000u, 0, 0, 0, 0, 0},
        {"cut inside a model word", Bytes(exact.begin(), exact.begin() + 8), 3, 0x1A2B3C4D, 2,
         0x6A00, 0, 0, 0},
        {"all ones", Bytes(16, 0xFF), 255, 0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 255},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto d = fw::decodeEntityCount(r.payload);
        EXPECT_EQ(d.count, r.count);
        EXPECT_EQ(d.unitId, r.unit);
        EXPECT_EQ(d.transport, r.transport);
        EXPECT_EQ(d.pid1, r.pid1);
        EXPECT_EQ(d.pid2, r.pid2);
        EXPECT_EQ(d.pid3, r.pid3);
        EXPECT_EQ(d.extendedModelId, r.extended);
    }
}

TEST(FirmwareDecodeFwInfo, FieldsOfShortExactAndLongAnswers) {
    // Byte 0 holds the type in its low nibble, bytes 1 to 3 the prefix, 4 and 5 the version, 6 and
    // 7 the build, byte 8 the flags, and 9 to 15 the seven extra bytes. Version and build are
    // stored high byte first.
    const Bytes mpm = {0xF0, 'M', 'P', 'M', 0x12, 0x05, 0x00, 0x49, 0x03, 1, 2, 3, 4, 5, 6, 7};
    Bytes oversized = mpm;
    oversized.insert(oversized.end(), 30, 0x41);
    struct row {
        const char* what;
        Bytes payload;
        int type;
        std::string prefix;
        std::uint16_t version, build;
        std::string version_text, build_text;
        bool active;
        Bytes extra;
    };
    // Prefix bytes outside the printable range 0x20 to 0x7E become spaces, so the prefix keeps its
    // three characters even for an empty payload. In the non-printable row the flags byte is 0x02:
    // non-zero, but with bit 0 clear, and so not active.
    const std::vector<row> rows = {
        // The high nibble of byte 0 is not part of the type; byte 8 = 3 is active (bit 0).
        {"exact", mpm, 0, "MPM", 0x1205, 0x0049, "1205", "0049", true, {1, 2, 3, 4, 5, 6, 7}},
        {"oversized",
         oversized,
         0,
         "MPM",
         0x1205,
         0x0049,
         "1205",
         "0049",
         true,
         {1, 2, 3, 4, 5, 6, 7}},
        {"empty", {}, 0, "   ", 0, 0, "0000", "0000", false, Bytes(7, 0)},
        {"cut after the prefix",
         {0x05, 'B', 'O', 'T'},
         5,
         "BOT",
         0,
         0,
         "0000",
         "0000",
         false,
         Bytes(7, 0)},
        {"non-printable prefix", full({0x01, 0x00, 0x7F, ' ', 0x1A, 0x05, 0x01, 0x23, 0x02}), 1,
         "   ", 0x1A05, 0x0123, "1A05", "0123", false, Bytes(7, 0)},
        {"prefix byte above 0x7E", full({0x0F, 'U', 0x80, 'x'}), 15, "U x", 0, 0, "0000", "0000",
         false, Bytes(7, 0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The entity number is not in the payload. The caller passes it in and gets it back in the
        // record, which is why it is 4 for each row.
        const auto d = fw::decodeFwInfo(4, r.payload);
        EXPECT_EQ(d.entity, 4);
        EXPECT_EQ(d.type, r.type);
        EXPECT_EQ(d.prefix, r.prefix);
        EXPECT_EQ(d.bcdVersion, r.version);
        EXPECT_EQ(d.bcdBuild, r.build);
        EXPECT_EQ(d.version, r.version_text);
        EXPECT_EQ(d.build, r.build_text);
        EXPECT_EQ(d.active, r.active);
        EXPECT_EQ(d.extra_data, r.extra);
    }
}

TEST(FirmwareDecodeSerial, TextAndBytes) {
    // The serial number is the first twelve bytes; the two 0xEE bytes after it must reach neither
    // the text nor the bytes.
    const Bytes serial = {'2', '1', '3', '1', 'L', 'Z', '0', 'A', '1', 'B', '2', 'C', 0xEE, 0xEE};
    struct row {
        const char* what;
        Bytes payload;
        std::string text;
        Bytes bytes;
    };
    // Twelve zeros give an empty text, but one non-zero byte is enough to give all twelve
    // characters, with zeros and control bytes shown as spaces: "A", "B" and ten spaces. The byte
    // form keeps the raw values, so 0x09 and 0x7F survive there.
    const std::vector<row> rows = {
        {"printable", serial, "2131LZ0A1B2C", Bytes(serial.begin(), serial.begin() + 12)},
        {"all zero", Bytes(16, 0), "", Bytes(12, 0)},
        {"A and B, then zeros", {'A', 'B'}, "AB          ", full({'A', 'B'}, 12)},
        {"empty", {}, "", Bytes(12, 0)},
        {"control bytes become spaces",
         {'A', 0x09, 'B', 0x7F},
         "A B         ",
         full({'A', 0x09, 'B', 0x7F}, 12)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto d = fw::decodeSerialNumber(r.payload);
        EXPECT_EQ(d.serialNumber, r.text);
        EXPECT_EQ(d.serialNumberBytes, r.bytes);
    }
}

TEST(FirmwareText, FromPayload) {
    // The two payloads differ in bit 0 of byte 8: 0x01 is active, 0x02 is not.
    const Bytes active = full({0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45, 0x01});
    const Bytes inactive = full({0x02, 'B', 'O', 'T', 0x01, 0x02, 0x00, 0x07, 0x02});
    struct row {
        const char* what;
        Bytes payload;
        bool require_active, with_unit;
        std::string text;
        devio::ErrorCode error;
    };
    // The text is the type in decimal, the prefix, the version and build as four hex digits each,
    // and on request the unit id as eight. Thus 0, ABC, 1203, 0045 and 00001234 join to
    // "0ABC1203004500001234", and type 0x0C starts with "12". An empty payload has no active bit,
    // so it is refused only when an active entity is required.
    const std::vector<row> rows = {
        {"active, with unit", active, true, true, "0ABC1203004500001234",
         devio::ErrorCode::Success},
        {"active, without unit", active, true, false, "0ABC12030045", devio::ErrorCode::Success},
        {"inactive refused", inactive, true, true, "", devio::ErrorCode::NotActive},
        {"inactive accepted", inactive, false, true, "2BOT0102000700001234",
         devio::ErrorCode::Success},
        {"empty payload refused", {}, true, true, "", devio::ErrorCode::NotActive},
        {"empty payload accepted", {}, false, false, "0   00000000", devio::ErrorCode::Success},
        {"oversized", full(active, 64), true, false, "0ABC12030045", devio::ErrorCode::Success},
        {"two-digit type", full({0x0C, 'X', 'Y', 'Z', 0, 1, 0, 2, 1}), false, true,
         "12XYZ0001000200001234", devio::ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reset for each row, so that the NotActive of a refused row cannot be mistaken for the
        // outcome of the next.
        devio::set_last_error(devio::ErrorCode::Success);
        EXPECT_EQ(fw::fwInfoStringFromPayload(r.payload, r.require_active, r.with_unit, 0x1234),
                  r.text);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
    }
    // The record path gives the same text as the raw path.
    const auto record = fw::decodeFwInfo(0, active);
    EXPECT_EQ(fw::fwInfoText(record.type, record.prefix, record.bcdVersion, record.bcdBuild, true,
                             0x1234),
              fw::fwInfoStringFromPayload(active, true, true, 0x1234));
}

TEST(FirmwareFormattedVersion, BcdNormalisationAndPrefix) {
    struct row {
        std::uint16_t in, out;
    };
    // A word whose four digits are all decimal stays as it is. Otherwise the whole word is read as
    // a binary number and rewritten in decimal digits: 0x12AB is 4779 and becomes 0x4779. Numbers
    // above 9999 are capped, so 0xFFFF, which is 65535, becomes 0x9999.
    for (const row& r :
         {row{0x1234, 0x1234}, row{0x12AB, 0x4779}, row{0x00FF, 0x0255}, row{0xFFFF, 0x9999},
          row{0x0000, 0x0000}, row{0x270F, 0x9999 /* 9999 */}}) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(fw::normaliseBcd(r.in), r.out);
    }
    struct text_row {
        std::string prefix;
        std::uint16_t version, build;
        std::string text;
    };
    // The version's two bytes and the build are normalised and then printed without leading zeros,
    // so 0x0102 and 0x0034 give "1.2.34". Only a prefix of U, a digit and a space changes the
    // major number: "U3 " puts 3 before the two digits 01, giving 301.
    const std::vector<text_row> texts = {
        {"MPM", 0x0102, 0x0034, "1.2.34"},    {"U3 ", 0x0102, 0x0034, "301.2.34"},
        {"U  ", 0x0102, 0x0034, "1.2.34"},    {"UX ", 0x0102, 0x0034, "1.2.34"},
        {"U3x", 0x0102, 0x0034, "1.2.34"},    {"MPM", 0x1234, 0x0000, "12.34.0"},
        {"MPM", 0x12AB, 0x00FF, "47.79.255"}, {"", 0xFFFF, 0xFFFF, "99.99.9999"},
    };
    for (const text_row& r : texts) {
        SCOPED_TRACE(r.prefix + " " + std::to_string(r.version));
        EXPECT_EQ(fw::formattedVersion(r.prefix, r.version, r.build), r.text);
    }
}

TEST(FirmwareFormattedVersion, PrefixKinds) {
    struct row {
        int kind;
        const char* prefix;
        bool match;
    };
    // Kind 0 takes the three prefixes MPO, MPK and MPM; kind 1 takes BOT, or BL with a digit from
    // 1 to 9. The match covers the whole string, so "MPM " with a trailing space fails.
    const std::vector<row> rows = {
        {0, "MPO", true},  {0, "MPK", true},  {0, "MPM", true},  {0, "BOT", false},
        {1, "BOT", true},  {1, "BL1", true},  {1, "BL9", true},  {1, "BL0", false},
        {1, "BLA", false}, {1, "MPM", false}, {2, "MPM", false}, {0, "MPM ", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + r.prefix);
        EXPECT_EQ(fw::prefixOfKind(r.kind, r.prefix), r.match);
    }
}

TEST(FirmwareUnitIdList, ConfiguredProductIds) {
    // Each call replaces the whole list. The empty set below therefore both tests removal and
    // keeps these ids from affecting tests that run later in the same process.
    fw::setProductIdsWithoutUnitId({0x5A01, 0x6A82});
    EXPECT_TRUE(fw::zeroesUnitId(0x6A82));
    EXPECT_FALSE(fw::zeroesUnitId(0x6A83));
    fw::setProductIdsWithoutUnitId({});
    EXPECT_FALSE(fw::zeroesUnitId(0x6A82));
}

} // namespace
