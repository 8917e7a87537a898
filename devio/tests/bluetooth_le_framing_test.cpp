/*
 * Checks the byte-level conversion between reports and the values of a GATT characteristic, in
 * both directions, with plain vectors and no backend or device. Reports to be written go through
 * `frameOut`, which picks one of three framings; received values go through `reportFromFixedValue`
 * or `reportFromValue`. Both tests are tables whose rows are checked with EXPECT under a trace, so
 * a failing row is named and the later ones still run. A refused write has to leave both the value
 * and the completion's report empty beside its error code.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/bluetooth/gatt_framing.h"
#include "support/byte_parts.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::cat;
using Bytes = std::vector<Byte>;
using namespace devio::bluetooth;

// n bytes counting up from `first`.
Bytes run(int first, std::size_t n) {
    // Neighbouring bytes differ, so a value cut or shifted by one place does not compare equal.
    // The cast would wrap past 0xFF; the highest byte used here is 0x34.
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<Byte>(first + static_cast<int>(i)));
    return out;
}
Bytes zeros(std::size_t n) {
    // The parentheses pick the count-and-value constructor; braces would mean a list of two bytes.
    return Bytes(n, 0);
}

// The three write framings. Le sends 18 bytes whatever the report's length, Variable drops the two
// header bytes and the trailing zeros, and Fixed drops only the first byte and sends 19.
enum class Form { Le, Variable, Fixed };

const char* formName(Form f) {
    switch (f) {
    case Form::Le: return "LE device";
    case Form::Variable: return "variable length";
    case Form::Fixed: return "fixed length";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

GattOutput frameOut(Form f, const Bytes& report) {
    switch (f) {
    case Form::Le: return leValueFromReport(report);
    case Form::Variable: return variableValueFromReport(report);
    case Form::Fixed: return fixedValueFromReport(report);
    }
    return {};
}

TEST(GattFraming, WrittenReportsBecomeValues) {
    struct row {
        const char* what;
        Form form;
        Bytes report;
        ErrorCode refused;
        Bytes value;
        // Le and Variable carry the report as it was given, even where the value was cut: 27 bytes
        // in, 27 back. Fixed carries the padded one: 7 bytes in, 20 back.
        Bytes eventReport; // what the write's completion carries
    };
    const Bytes longReport = cat({{0x11, 0xFF}, run(0x20, 18)});
    const Bytes shortReport = cat({{0x10, 0xFF}, run(0x30, 5)});
    const Bytes sparse = cat({{0x11, 0xFF, 0x05, 0x1A, 0x01}, zeros(15)});
    // Lengths count the two header bytes. `sparse` is 20 bytes: without its header and its 15
    // trailing zeros, 3 remain. Variable and Fixed refuse 21 bytes, while Le takes 27 and cuts the
    // payload from 25 to 18.
    const std::vector<row> rows = {
        {"a long report: its last 18 bytes", Form::Le, longReport, ErrorCode::Success,
         run(0x20, 18), longReport},
        {"a short report: 5 payload bytes and 13 zeros", Form::Le, shortReport, ErrorCode::Success,
         cat({run(0x30, 5), zeros(13)}), shortReport},
        {"another length: cut to 18", Form::Le, cat({{0x11, 0xFF}, run(1, 25)}), ErrorCode::Success,
         run(1, 18), cat({{0x11, 0xFF}, run(1, 25)})},
        {"another length: padded to 18",
         Form::Le,
         {0x11, 0xFF, 0x07},
         ErrorCode::Success,
         cat({{0x07}, zeros(17)}),
         {0x11, 0xFF, 0x07}},
        {"only the header: 18 zeros",
         Form::Le,
         {0x10, 0xFF},
         ErrorCode::Success,
         zeros(18),
         {0x10, 0xFF}},
        {"one byte is no report", Form::Le, {0x11}, ErrorCode::WriteTooShort, {}, {}},
        {"nothing is no report", Form::Le, {}, ErrorCode::WriteTooShort, {}, {}},

        {"trailing zeros dropped",
         Form::Variable,
         sparse,
         ErrorCode::Success,
         {0x05, 0x1A, 0x01},
         sparse},
        {"only the header: an empty value",
         Form::Variable,
         {0x10, 0xFF},
         ErrorCode::Success,
         {},
         {0x10, 0xFF}},
        {"all zeros: one byte kept",
         Form::Variable,
         cat({{0x11, 0xFF}, zeros(18)}),
         ErrorCode::Success,
         {0x00},
         cat({{0x11, 0xFF}, zeros(18)})},
        {"a full long report as it is", Form::Variable, longReport, ErrorCode::Success,
         run(0x20, 18), longReport},
        {"one byte too short", Form::Variable, {0x11}, ErrorCode::WriteTooShort, {}, {}},
        {"21 bytes too long",
         Form::Variable,
         run(0, 21),
         ErrorCode::WriteExceedsCollectionSize,
         {},
         {}},

        {"a short report: padded, bytes 1 to 19", Form::Fixed, shortReport, ErrorCode::Success,
         cat({{0xFF}, run(0x30, 5), zeros(13)}), cat({shortReport, zeros(13)})},
        {"a long report: bytes 1 to 19", Form::Fixed, longReport, ErrorCode::Success,
         cat({{0xFF}, run(0x20, 18)}), longReport},
        {"one byte too short", Form::Fixed, {0x10}, ErrorCode::WriteTooShort, {}, {}},
        {"21 bytes too long",
         Form::Fixed,
         run(0, 21),
         ErrorCode::WriteExceedsCollectionSize,
         {},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(formName(r.form)) + ": " + r.what);
        const GattOutput out = frameOut(r.form, r.report);
        EXPECT_EQ(out.refused, r.refused);
        EXPECT_EQ(out.ok(), r.refused == ErrorCode::Success);
        EXPECT_EQ(out.value, r.value);
        EXPECT_EQ(out.report, r.eventReport);
    }
}

TEST(GattFraming, ReceivedValuesBecomeReports) {
    struct row {
        const char* what;
        bool fixed;
        Bytes value;
        Bytes report;
        // Bytes before any cut or padding, with what the framing put in front: 25 + 2 = 27 for a
        // plain value, 30 + 1 = 31 for a fixed one.
        unsigned length;
    };
    // The value's size picks the report id: 7 bytes still give 0x10, 8 give 0x11. A plain value
    // gets the id and 0xFF in front; a fixed one gets only the id, as its own first byte fills the
    // second place.
    const std::vector<row> rows = {
        {"18 bytes: a long report", false, run(1, 18), cat({{0x11, 0xFF}, run(1, 18)}), 20},
        {"5 bytes: a short id, padded to 20", false, run(1, 5),
         cat({{0x10, 0xFF}, run(1, 5), zeros(13)}), 7},
        {"4 bytes", false, run(1, 4), cat({{0x10, 0xFF}, run(1, 4), zeros(14)}), 6},
        {"7 bytes is still short", false, run(1, 7), cat({{0x10, 0xFF}, run(1, 7), zeros(11)}), 9},
        {"8 bytes is long", false, run(1, 8), cat({{0x11, 0xFF}, run(1, 8), zeros(10)}), 10},
        {"25 bytes: cut, the length still tells 27", false, run(1, 25),
         cat({{0x11, 0xFF}, run(1, 18)}), 27},
        {"an empty value", false, {}, cat({{0x10, 0xFF}, zeros(18)}), 2},
        {"fixed, 19 bytes: the value carries the index", true, cat({{0xFF}, run(1, 18)}),
         cat({{0x11, 0xFF}, run(1, 18)}), 20},
        {"fixed, 4 bytes", true, run(1, 4), cat({{0x10}, run(1, 4), zeros(15)}), 5},
        {"fixed, 30 bytes: cut, the length tells 31", true, run(1, 30), cat({{0x11}, run(1, 19)}),
         31},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const GattInput in = r.fixed ? reportFromFixedValue(r.value) : reportFromValue(r.value);
        EXPECT_EQ(in.report, r.report);
        EXPECT_EQ(in.report.size(), gattReportLength);
        EXPECT_EQ(in.length, r.length);
    }
}

} // namespace
