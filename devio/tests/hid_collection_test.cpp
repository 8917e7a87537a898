/*
 * Checks the pure rules for HID collections, with no backend, thread or clock involved. Most tests
 * walk a table of rows: capabilities go into classifyHidCollection together with an identity
 * configuration, and the verdict gives either an error with its reason or a bit, a mask, a
 * protocol and the report lengths. The bit and the mask then decide the key under which
 * collections are combined. The later tests cover the two byte formats, the padding of output
 * reports and the product id query with its answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devio/hid/hid_collection.h"

namespace devio {
namespace {

constexpr std::uint16_t kMaker = 0x7A50;
constexpr int kSecondOnly = 0x5B10;
constexpr int kBrennicPid = 0xAB12;

// Names one maker, one product that counts only as a second collection, and one Brennic product
// bound to a page and usage pair. Rows reach the special cases by taking one of these product ids.
HidIdentityConfig config() {
    HidIdentityConfig c;
    c.vendor_id = kMaker;
    c.second_collection_product_id = kSecondOnly;
    c.brennic[kBrennicPid] = {0xFF0B, 0x0104};
    return c;
}

// A collection of the maker's with one 20-byte report each way; rows change what they test.
HidCollectionCaps caps(std::uint16_t page, std::uint16_t usage) {
    HidCollectionCaps c;
    c.vendor_id = kMaker;
    c.product_id = 0x5A07;
    c.version = 0x1201;
    c.usage_page = page;
    c.usage = usage;
    c.input_report_length = 20;
    c.output_report_length = 20;
    c.input_reports = 1;
    c.output_reports = 1;
    // An accepted verdict pairs the first id here with the output length, so the default
    // collection gives the single entry 0x11 to 20.
    c.output_report_ids = {0x11};
    return c;
}

// Vendor, product and version must all be 0 for a collection to count as anonymous; the rest stays
// as in caps(), with 20-byte reports under id 0x11.
HidCollectionCaps anonymous(std::uint16_t page, std::uint16_t usage) {
    HidCollectionCaps c = caps(page, usage);
    c.vendor_id = c.product_id = c.version = 0;
    return c;
}

// Refusal rows stop after `reason`. The defaults of the other fields are not compared for them.
struct CollectionRow {
    const char* name;
    HidCollectionCaps caps;
    ErrorCode error;
    const char* reason = ""; // for refusals
    int bit = 0;             // for acceptances
    int mask = 0;
    ProtocolType protocol = ProtocolUnknown;
};

// Edits its own copy. The edit is a plain function pointer, so the lambdas passed in cannot
// capture anything.
HidCollectionCaps with(HidCollectionCaps c, void (*edit)(HidCollectionCaps&)) {
    edit(c);
    return c;
}

// On page 0xFF43 the low byte must be a single bit that is also set in the high byte. 0x0602 gives
// bit 2 in group 6 and passes; 0x0303 has two bits, 0x0402 has a bit outside group 4, and 0x0600
// has none. On page 0xFF00 usages 1 and 2 are the bits themselves, and the mask is 3.
TEST(HidCollectionRules, AcceptanceBitsAndMasks) {
    // For the second-collection product the mask becomes 2 whatever the usage says: usage 1 on
    // page 0xFF00 gives bit 1 with mask 2, and 0x0602 gives mask 2 instead of 6. The bit therefore
    // need not lie in the mask.
    const std::vector<CollectionRow> rows = {
        // Usage page 0xFF00: the short (1) and long (2) Vexil collections of one device.
        {"vexil usage 1", caps(0xFF00, 1), Success, "", 1, 3, ProtocolVexil20},
        {"vexil usage 2", caps(0xFF00, 2), Success, "", 2, 3, ProtocolVexil20},
        {"vexil usage 3", caps(0xFF00, 3), NotVexilUsageCode, "not a vexil collection usage code"},
        {"vexil usage 0", caps(0xFF00, 0), NotVexilUsageCode, "not a vexil collection usage code"},
        // Usage page 0xFF43: low byte this collection's bit, high byte the group.
        {"grouped 0x0602", caps(0xFF43, 0x0602), Success, "", 2, 6, ProtocolVexil20},
        {"grouped 0x0101 whole device", caps(0xFF43, 0x0101), Success, "", 1, 1, ProtocolVexil20},
        {"grouped 0x8080 bit 7", caps(0xFF43, 0x8080), Success, "", 0x80, 0x80, ProtocolVexil20},
        {"grouped 0x0303 two bits", caps(0xFF43, 0x0303), NotVexilUsageCode,
         "not a vexil collection usage code"},
        {"grouped 0x0402 bit not in group", caps(0xFF43, 0x0402), NotVexilUsageCode,
         "not a vexil collection usage code"},
        {"grouped 0x0600 no bit", caps(0xFF43, 0x0600), NotVexilUsageCode,
         "not a vexil collection usage code"},
        // Other pages are not the maker's channels.
        {"keyboard page", caps(0x0001, 6), NonVendorUsagePage, "not vendor usage page"},
        {"other vendor page", caps(0xFF01, 1), NonVendorUsagePage, "not vendor usage page"},
        // The vendor check comes first.
        {"foreign vendor",
         with(caps(0xFF00, 1), [](HidCollectionCaps& c) { c.vendor_id = 0x1234; }),
         NotOmbriskVendorId, "ignoring non ombrisk device"},
        {"vendor 0 with a product id",
         with(anonymous(0xFF43, 0x0202), [](HidCollectionCaps& c) { c.product_id = 0x5A07; }),
         NotOmbriskVendorId, "ignoring non ombrisk device"},
        {"vendor 0 with a version",
         with(anonymous(0xFF43, 0x0202), [](HidCollectionCaps& c) { c.version = 1; }),
         NotOmbriskVendorId, "ignoring non ombrisk device"},
        // A collection that names nobody must look exactly like the long Vexil channel.
        {"anonymous long channel", anonymous(0xFF43, 0x0202), Success, "", 2, 2, ProtocolVexil20},
        {"anonymous on page 0xFF00", anonymous(0xFF00, 2), NonVendorUsagePage,
         "not vendor usage page"},
        {"anonymous usage 0x0602", anonymous(0xFF43, 0x0602), NotVexilUsageCode,
         "not a vexil collection usage code"},
        {"anonymous short reports",
         with(anonymous(0xFF43, 0x0202),
              [](HidCollectionCaps& c) { c.input_report_length = c.output_report_length = 7; }),
         NotVexilUsageCode, "not a vexil collection usage code"},
        {"anonymous report id 0x10",
         with(anonymous(0xFF43, 0x0202),
              [](HidCollectionCaps& c) { c.output_report_ids = {0x10}; }),
         NotVexilUsageCode, "unexpected report ID"},
        {"anonymous without report id",
         with(anonymous(0xFF43, 0x0202), [](HidCollectionCaps& c) { c.output_report_ids = {}; }),
         NotVexilUsageCode, "unexpected report ID"},
        // The report shape: one report each way, of one size.
        {"two output reports",
         with(caps(0xFF00, 2), [](HidCollectionCaps& c) { c.output_reports = 2; }),
         NotVexilUsageCode, "not just a single button or value cap"},
        {"no input report",
         with(caps(0xFF00, 2), [](HidCollectionCaps& c) { c.input_reports = 0; }),
         NotVexilUsageCode, "not just a single button or value cap"},
        {"input longer than output",
         with(caps(0xFF00, 2), [](HidCollectionCaps& c) { c.input_report_length = 64; }),
         NotVexilUsageCode, "mismatched input and output report sizes"},
        // Brennic: the product and both usage values must match its configuration.
        {"brennic match",
         with(caps(0xFF0B, 0x0104), [](HidCollectionCaps& c) { c.product_id = kBrennicPid; }),
         Success, "", 1, 1, ProtocolBrennicPlusPlus},
        {"brennic pid, other usage goes the vexil way",
         with(caps(0xFF00, 2), [](HidCollectionCaps& c) { c.product_id = kBrennicPid; }), Success,
         "", 2, 3, ProtocolVexil20},
        {"brennic pid, other page refused",
         with(caps(0xFF0B, 0x0105), [](HidCollectionCaps& c) { c.product_id = kBrennicPid; }),
         NonVendorUsagePage, "not vendor usage page"},
        {"brennic match still needs one report each way",
         with(caps(0xFF0B, 0x0104),
              [](HidCollectionCaps& c) {
                  // Product, page and usage match the Brennic entry, so the refusal comes from the
                  // two output reports alone: a match does not excuse a collection from the shape
                  // rules.
                  c.product_id = kBrennicPid;
                  c.output_reports = 2;
              }),
         NotVexilUsageCode, "not just a single button or value cap"},
        // The product whose collections count only as the second one.
        {"second-collection product",
         with(caps(0xFF00, 1), [](HidCollectionCaps& c) { c.product_id = kSecondOnly; }), Success,
         "", 1, 2, ProtocolVexil20},
        {"second-collection product, grouped page",
         with(caps(0xFF43, 0x0602), [](HidCollectionCaps& c) { c.product_id = kSecondOnly; }),
         Success, "", 2, 2, ProtocolVexil20},
    };
    for (const CollectionRow& row : rows) {
        SCOPED_TRACE(row.name);
        HidCollectionVerdict v = classifyHidCollection(row.caps, config());
        EXPECT_EQ(v.error, row.error);
        if (row.error != Success) {
            // Compares the text; comparing the two char pointers would only say whether they are
            // the same literal.
            EXPECT_STREQ(v.reason, row.reason);
            continue;
        }
        EXPECT_EQ(v.collection_bit, row.bit);
        EXPECT_EQ(v.collection_mask, row.mask);
        EXPECT_EQ(v.protocol, row.protocol);
        // Must hold before the next lines dereference begin().
        ASSERT_EQ(v.report_lengths.size(), 1u);
        EXPECT_EQ(v.report_lengths.begin()->first, row.caps.output_report_ids.front());
        EXPECT_EQ(v.report_lengths.begin()->second, row.caps.output_report_length);
    }
}

// The refused vendor id travels in `sys`, so whoever gets the error can tell which vendor it was.
TEST(HidCollectionRules, ForeignVendorCarriesItsIdAsSystemValue) {
    HidCollectionCaps c = caps(0xFF00, 1);
    c.vendor_id = 0x1234;
    EXPECT_EQ(classifyHidCollection(c, config()).sys, 0x1234u);
}

// With vendor id 0 configured, even the collection other tests accept is refused, as its id
// differs. An anonymous one still passes, because it is recognised by its shape and not by the
// configured id.
TEST(HidCollectionRules, NoConfiguredVendorAcceptsOnlyAnonymousCollections) {
    HidIdentityConfig unset; // vendor id 0: nothing names the maker
    EXPECT_EQ(classifyHidCollection(caps(0xFF00, 1), unset).error, NotOmbriskVendorId);
    EXPECT_TRUE(classifyHidCollection(anonymous(0xFF43, 0x0202), unset).accepted());
}

// A bit smaller than its mask means that other collections complete the device, so the key is the
// parent's id: bit 1 of mask 3, or bit 2 of mask 6. When bit and mask are equal, as with 1 and 1,
// the collection stands alone under its own path.
TEST(HidCollectionRules, CombineKey) {
    struct Row {
        const char* name;
        HidCollectionCaps caps;
        const char* key;
    };
    HidCollectionCaps brennic = caps(0xFF0B, 0x0104);
    brennic.product_id = kBrennicPid;
    const std::vector<Row> rows = {
        // The two collections of one device meet under their parent's id.
        {"vexil short", caps(0xFF00, 1), "parent"},
        {"vexil long", caps(0xFF00, 2), "parent"},
        {"grouped part", caps(0xFF43, 0x0602), "parent"},
        // A collection that is a whole device keeps its own path.
        {"grouped whole", caps(0xFF43, 0x0101), "/path"},
        {"brennic", brennic, "/path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HidCollectionVerdict v = classifyHidCollection(row.caps, config());
        ASSERT_TRUE(v.accepted());
        EXPECT_EQ(hidCombineKey(v.collection_bit, v.collection_mask, "/path", "parent"), row.key);
    }
}

// The second-collection id needs a value for "none", since 0 in the file names no product. It
// becomes -1, which the product id 0 of a collection cannot equal.
TEST(HidCollectionRules, IdentityFromTheDeploymentFile) {
    ombi::platform::deployment_config::hardware_ids ids;
    ids.vendor_id = 0x7A50;
    ids.second_collection_only_product_id = 0x5B10;
    HidIdentityConfig c = hidIdentityFromDeployment(ids);
    EXPECT_EQ(c.vendor_id, 0x7A50);
    EXPECT_EQ(c.second_collection_product_id, 0x5B10);
    EXPECT_TRUE(c.brennic.empty());

    // 0 names no product: a collection with product id 0 is not the second-collection one.
    ids.second_collection_only_product_id = 0;
    c = hidIdentityFromDeployment(ids);
    EXPECT_EQ(c.second_collection_product_id, -1);
    HidCollectionCaps no_product = caps(0xFF00, 1);
    no_product.vendor_id = 0x7A50;
    // Had the 0 been kept, this collection would count as the second-collection product and get
    // mask 2 instead of 3.
    no_product.product_id = 0;
    HidCollectionVerdict v = classifyHidCollection(no_product, c);
    ASSERT_TRUE(v.accepted());
    EXPECT_EQ(v.collection_mask, 3);

    // The shipped file describes the simulated hardware; its ids make a usable identity.
    c = hidIdentityFromDeployment(ombi::platform::deployment_config::simulated_hardware());
    EXPECT_NE(c.vendor_id, 0);
}

// The table is walked in ascending id order, and the first entry long enough for the data supplies
// byte 0. With entries 0x10 of 7 and 0x11 of 20, eight bytes get 0x11 and two bytes get 0x10. The
// padding goes by the collection's output length and not by the entry, so the two bytes also grow
// to 20.
TEST(HidOutputReport, ChoosesReportIdAndPads) {
    struct Row {
        const char* name;
        std::map<int, int> table;
        std::uint16_t output_length;
        std::vector<Byte> data;
        ErrorCode code;
        // What `data` holds after the call. For a refusal it equals the input, as nothing may be
        // changed then.
        std::vector<Byte> sent;
    };
    const std::vector<Row> rows = {
        {"short report padded",
         {{0x10, 7}},
         7,
         {0x00, 0xFF, 0x81},
         Success,
         {0x10, 0xFF, 0x81, 0, 0, 0, 0}},
        {"report id overwrites byte 0",
         {{0x11, 20}},
         20,
         {0x10, 1, 2, 3},
         Success,
         {0x11, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"exact length",
         {{0x10, 7}},
         7,
         {0x55, 1, 2, 3, 4, 5, 6},
         Success,
         {0x10, 1, 2, 3, 4, 5, 6}},
        {"first id long enough wins",
         {{0x10, 7}, {0x11, 20}},
         20,
         {0, 1, 2, 3, 4, 5, 6, 7},
         Success,
         {0x11, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"lowest id when both fit",
         {{0x10, 7}, {0x11, 20}},
         20,
         {0, 1},
         Success,
         {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no entry fits: byte 0 stays",
         {{0x10, 7}},
         20,
         {0x42, 1, 2, 3, 4, 5, 6, 7},
         Success,
         {0x42, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", {{0x10, 7}}, 7, {}, WriteTooShort, {}},
        {"20 bytes to a 7-byte collection",
         {{0x10, 7}},
         7,
         std::vector<Byte>(20, 0x11),
         WriteExceedsCollectionSize,
         std::vector<Byte>(20, 0x11)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The function edits its argument in place, so each row works on a copy.
        std::vector<Byte> data = row.data;
        EXPECT_EQ(prepareHidOutputReport(row.table, row.output_length, data), row.code);
        EXPECT_EQ(data, row.sent);
    }
}

TEST(HidProductIdQuery, QueryAndAnswer) {
    const std::vector<Byte> query = hidProductIdQuery();
    // Guards the iterator arithmetic below, which needs at least four bytes.
    ASSERT_EQ(query.size(), 20u);
    EXPECT_EQ((std::vector<Byte>(query.begin(), query.begin() + 4)),
              (std::vector<Byte>{0x11, 0xFF, 0x02, 0x0F}));
    for (std::size_t i = 4; i < query.size(); ++i)
        EXPECT_EQ(query[i], 0) << i;

    // Builds an answer that repeats the first four bytes of the query. The product id sits in
    // bytes 11 and 12, high byte first: 0x5A and 0x07 read as 0x5A07.
    auto answer = [](Byte transport, Byte hi, Byte lo) {
        std::vector<Byte> r(20, 0);
        r[0] = 0x11;
        r[1] = 0xFF;
        r[2] = 0x02;
        r[3] = 0x0F;
        r[10] = transport;
        r[11] = hi;
        r[12] = lo;
        return r;
    };
    struct Row {
        const char* name;
        std::vector<Byte> report;
        int pid;
    };
    // Bytes 10 to 12 are still there after the cut, so only the length can be what refuses it.
    std::vector<Byte> short_one = answer(1, 0x5A, 0x07);
    short_one.resize(19);
    std::vector<Byte> other_function = answer(1, 0x5A, 0x07);
    // Each of these two changes one byte of the repeated header, which shows that bytes 2 and 3
    // are both compared.
    other_function[3] = 0x1F;
    std::vector<Byte> other_index = answer(1, 0x5A, 0x07);
    other_index[2] = 0x03;
    // In these rows a transport byte with bit 0 or bit 1 set is accepted, also beside other bits
    // as in 0x0F, while 0x04 alone gives -1, the value for no product.
    const std::vector<Row> rows = {
        {"usb transport", answer(0x01, 0x5A, 0x07), 0x5A07},
        {"receiver transport", answer(0x02, 0x5B, 0x10), 0x5B10},
        {"both and more", answer(0x0F, 0x6A, 0x82), 0x6A82},
        {"no usable transport", answer(0x04, 0x5A, 0x07), -1},
        {"19 bytes", short_one, -1},
        {"other function", other_function, -1},
        {"other feature index", other_index, -1},
        {"empty", {}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hidProductIdFromAnswer(row.report), row.pid);
    }
}

} // namespace
} // namespace devio
