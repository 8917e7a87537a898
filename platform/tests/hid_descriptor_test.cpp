/*
 * Runs parse_report_descriptor over hand-written HID report descriptors and compares the layout it
 * returns, collection by collection. Good descriptors go through a table of expected usages,
 * report lengths, report ids and capability counts; malformed ones through a table of error
 * fragments, where the layout must also come back empty. The last test parses each shorter prefix
 * of a long joined descriptor. Most inputs are put together with join from small pieces, so a row
 * shows just the bytes that matter to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid_test_descriptors.h"
#include "ombi/platform/hid_descriptor.h"

namespace {

using namespace ombi::platform::hid;
using test::bytes;
using test::join;

// Lengths are in bytes and count one for the report id, even where the descriptor declares no ids:
// a six-byte report has length 7. Where a collection has several reports of one type, the length
// is that of the longest. A collection without ids lists the single id 0.
struct collection_expectation {
    std::uint16_t usage_page;
    std::uint16_t usage;
    std::uint16_t input_length, output_length, feature_length;
    std::vector<std::uint8_t> input_ids, output_ids;
    std::uint16_t input_caps, output_caps;
};

struct good_case {
    const char* name;
    bytes descriptor;
    bool uses_ids;
    std::vector<collection_expectation> collections;
};

// A collection on page 0xFF43 named by a four-byte usage (page in the high half), with
// padding that counts no capability and a feature report.
bytes extended_usage_with_padding() {
    // Input is 19 data bytes, 2 of padding and the id, 22 in all: padding adds length but no
    // capability. Output is 19 + 1 = 20 and the feature report 4 + 1 = 5.
    return {0x0B, 0x02, 0x06, 0x43, 0xFF, // Usage (0xFF43:0x0602), page from the item itself
            0xA1, 0x01, 0x85, 0x11, 0x75, 0x08, 0x95, 0x13, 0x09, 0x02, 0x81, 0x00, 0x75,
            0x08, 0x95, 0x02, 0x81, 0x01, // constant: padding, no capability
            0x95, 0x13, 0x09, 0x02, 0x91, 0x00, 0x95, 0x04, 0x09, 0x03, 0xB1, 0x00, 0xC0};
}

// Three usages listed one by one on one output item give three capabilities; a usage range
// on an input item gives one. Bits that are not whole bytes round up.
bytes listed_usages_and_ranges() {
    // The input item is 3 fields of 1 bit, rounded up to one byte, so its length with the id byte
    // is 2. The output item is 3 fields of 8 bits, so 3 + 1 = 4.
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29,
            0x08, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x09, 0x01, 0x09,
            0x02, 0x09, 0x03, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02, 0xC0};
}

// Items inside a nested collection belong to the top-level one; a long item is skipped;
// Push and Pop bring the report size back.
bytes nested_long_item_and_push() {
    // Input adds up to 4 bytes before the pop and 3 in the nested collection, with the id 8. Had
    // the pop not restored size 8, the nested item would count 6 bytes and the total would be 11.
    // The two input items give the two capabilities.
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,       // top level
            0x85, 0x20, 0x75, 0x08, 0xA4,                   // push (size 8)
            0x75, 0x10, 0x95, 0x02, 0x09, 0x01, 0x81, 0x00, // 4 bytes
            0xB4,                                           // pop: size 8 again
            0xFE, 0x02, 0x42, 0xAA, 0xBB,                   // long item, 2 data bytes
            0x09, 0x02, 0xA1, 0x02, 0x95, 0x03, 0x09, 0x02, 0x81, 0x00, 0xC0, // nested: 3 bytes
            0x95, 0x01, 0x09, 0x03, 0x91, 0x00, 0xC0};
}

TEST(HidDescriptorParse, LayoutsOfWellFormedDescriptors) {
    // In the row with several report ids, id 5 has 2 output bytes and id 3 has 9, so the output
    // length is 9 + 1 = 10, the longer of the two. The ids are expected in ascending order
    // although 5 is declared first, and each output item adds its own capability.
    const std::vector<good_case> cases = {
        {"receiver with short and long collections",
         test::receiver_descriptor(),
         true,
         {{0xFF00, 0x0001, 7, 7, 0, {0x10}, {0x10}, 1, 1},
          {0xFF00, 0x0002, 20, 20, 0, {0x11}, {0x11}, 1, 1}}},
        {"keyboard without report ids",
         test::keyboard_descriptor(),
         false,
         {{0x0001, 0x0006, 3, 2, 0, {0x00}, {0x00}, 1, 1}}},
        {"four-byte usage, padding and a feature report",
         extended_usage_with_padding(),
         true,
         {{0xFF43, 0x0602, 22, 20, 5, {0x11}, {0x11}, 1, 1}}},
        {"listed usages and usage ranges",
         listed_usages_and_ranges(),
         false,
         {{0xFF00, 0x0001, 2, 4, 0, {0x00}, {0x00}, 1, 3}}},
        {"nested collection, long item, push and pop",
         nested_long_item_and_push(),
         true,
         {{0xFF00, 0x0001, 8, 2, 0, {0x20}, {0x20}, 2, 1}}},
        {"several report ids in one collection",
         join({{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01},
               {0x85, 0x05, 0x75, 0x08, 0x95, 0x02, 0x09, 0x01, 0x91, 0x00},
               {0x85, 0x03, 0x95, 0x09, 0x09, 0x01, 0x91, 0x00, 0x09, 0x01, 0x81, 0x00},
               {0xC0}}),
         true,
         {{0xFF00, 0x0001, 10, 10, 0, {0x03}, {0x03, 0x05}, 1, 2}}},
        {"zero bytes after the end, as some devices pad it",
         join({test::vendor_collection(0xFF00, 1, 0x10, 6), {0x00, 0x00}}),
         true,
         {{0xFF00, 0x0001, 7, 7, 0, {0x10}, {0x10}, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const descriptor_parse parsed = parse_report_descriptor(c.descriptor);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.layout.uses_report_ids, c.uses_ids);
        // This has to stop the test on a mismatch, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(parsed.layout.collections.size(), c.collections.size());
        for (std::size_t i = 0; i < c.collections.size(); ++i) {
            SCOPED_TRACE("collection " + std::to_string(i));
            const collection_layout& got = parsed.layout.collections[i];
            const collection_expectation& want = c.collections[i];
            EXPECT_EQ(got.usage_page, want.usage_page);
            EXPECT_EQ(got.usage, want.usage);
            EXPECT_EQ(got.input_report_length, want.input_length);
            EXPECT_EQ(got.output_report_length, want.output_length);
            EXPECT_EQ(got.feature_report_length, want.feature_length);
            EXPECT_EQ(got.input_report_ids, want.input_ids);
            EXPECT_EQ(got.output_report_ids, want.output_ids);
            EXPECT_EQ(got.input_capabilities, want.input_caps);
            EXPECT_EQ(got.output_capabilities, want.output_caps);
        }
    }
}

struct bad_case {
    const char* name;
    bytes descriptor;
    const char* reason; // a part of the error text
};

// Builds the nesting and growth cases, where the same short item has to follow itself many times.
bytes repeated(std::initializer_list<std::uint8_t> item, std::size_t times) {
    bytes all;
    for (std::size_t i = 0; i < times; ++i)
        all.insert(all.end(), item);
    return all;
}

// Usage page 0xFF00, usage 1 and the start of a collection, left open on purpose: a row either
// appends its faulty item to it or uses it alone as the descriptor that ends too early.
const bytes open_collection = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};

TEST(HidDescriptorParse, MalformedDescriptorsAreRefusedWithAReason) {
    // Multi-byte item data is little-endian, which gives the limit rows their numbers: 0x01 0x02
    // is a report size of 513, 0x01 0x10 a count of 4097, and 0x00 0x01 the report id 256. A count
    // of 4096 is itself accepted, but with 8-bit fields it makes the report too long. The
    // item-by-item row reaches the same error with three inputs of 2048 bytes, 6144 together, so
    // the length must be checked on the running sum and not per item.
    const std::vector<bad_case> cases = {
        {"empty", {}, "empty"},
        {"over the kernel's size limit",
         join({test::receiver_descriptor(), bytes(max_descriptor_size, 0x00)}), "limit"},
        {"item data cut off", {0x06, 0x00}, "runs past the end"},
        {"four-byte item cut off", join({open_collection, {0x97, 0x01, 0x00}}), "runs past"},
        {"long item without its size", {0xFE}, "cut off"},
        {"long item longer than what is left", {0xFE, 0x10, 0x00, 0x01, 0x02}, "runs past"},
        {"end of a collection never begun", {0xC0}, "not begun"},
        {"ends inside a collection", open_collection, "ends inside"},
        {"report item outside any collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x00}, "outside"},
        {"pop without push", join({open_collection, {0xB4, 0xC0}}), "pop without push"},
        {"push nested too deep", join({open_collection, repeated({0xA4}, 17)}), "push"},
        {"report id 0", join({open_collection, {0x85, 0x00, 0xC0}}), "report id 0"},
        {"report size over the limit", join({open_collection, {0x76, 0x01, 0x02, 0xC0}}), "size"},
        {"report count over the limit", join({open_collection, {0x96, 0x01, 0x10, 0xC0}}), "count"},
        {"report longer than the limit",
         join({open_collection, {0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x10, 0x81, 0x00, 0xC0}}),
         "longer than the limit"},
        {"report growing past the limit item by item",
         join({open_collection,
               {0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x08},
               repeated({0x81, 0x00}, 3),
               {0xC0}}),
         "longer than the limit"},
        {"usage page over 16 bits", {0x07, 0x00, 0x00, 0x01, 0x00}, "usage page"},
        {"collections nested too deep", join({open_collection, repeated({0xA1, 0x00}, 40)}),
         "nested deeper"},
        {"no top-level collection", {0x06, 0x00, 0xFF, 0x09, 0x01}, "no top-level collection"},
        {"one report id in two collections",
         join({test::vendor_collection(0xFF00, 1, 0x10, 6),
               test::vendor_collection(0xFF00, 2, 0x10, 19)}),
         "two top-level collections"},
        {"reports with and without an id",
         join({test::vendor_collection(0xFF00, 1, 0x00, 6),
               test::vendor_collection(0xFF00, 2, 0x11, 19)}),
         "both with and without"},
        {"report id over 255", join({open_collection, {0x86, 0x00, 0x01, 0xC0}}), "report id 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const descriptor_parse parsed = parse_report_descriptor(c.descriptor);
        EXPECT_FALSE(parsed.ok);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
        // A refused descriptor must not hand out the collections read before the error, or a
        // caller could use half a layout.
        EXPECT_TRUE(parsed.layout.collections.empty());
    }
}

// Every cut of a good descriptor is either refused or read, never read past its end (the
// sanitizer build sees an over-read; a copy in a buffer of its own size makes it visible).
TEST(HidDescriptorParse, EveryTruncationOfAGoodDescriptorIsSafe) {
    const bytes whole = join(
        {test::receiver_descriptor(), extended_usage_with_padding(), nested_long_item_and_push()});
    // Size 0 is included, where data() may be a null pointer. A cut can also fall right between
    // two collections and parse well, so success is allowed and a refusal only has to carry a
    // text.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
        const descriptor_parse parsed = parse_report_descriptor(cut.data(), cut.size());
        if (!parsed.ok) {
            EXPECT_FALSE(parsed.error.empty());
        }
    }
}

} // namespace
