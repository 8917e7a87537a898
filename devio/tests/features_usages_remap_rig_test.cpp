// Report HID usages (0x1BC0) and persistent remappable action (0x1C00) on the feature rig: the
// byte examples as call and event rows, the chunking of usage packages and its refusal.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_1bc0_report_hid_usages.h"
#include "devio/features/ifeature_1c00_persistent_remappable_action.h"
#include "devio/features/persistent_remappable_action_codec.h"
#include "devio/features/report_hid_usages_codec.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::IIFeature1BC0ReportHIDUsages;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::sync_text;
using UsagePackage = IIFeature1BC0ReportHIDUsages::UsagePackage;

// Writes a usage event as text in decimal, so the 0xE9 of a payload is found as 233 in the
// expected string.
class usages_rig_listener : public devio::Subscriber<IIFeature1BC0ReportHIDUsages::Report> {
public:
    void OnUsageEvent(const UsagePackage& p) override {
        std::string text = "page=" + std::to_string(p.page) + " usages=";
        // The comma goes in front of all usages but the first, so an empty list leaves the text
        // ending in "usages=", which one event row expects.
        for (std::size_t i = 0; i < p.usages.size(); ++i)
            text += (i ? "," : "") + std::to_string(p.usages[i]);
        heard_.add(text);
    }
    // The event rows call this after each report, including those that expect nothing, so it has
    // to hand over the text and leave none behind.
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

// Makes n consecutive usages from 0xE0 up, so a row's bytes show which usage landed in which
// chunk: with n = 8 the list is E0 to E7. An n of 0 gives a page with an empty list.
UsagePackage usages_of(std::uint32_t page, std::size_t n) {
    UsagePackage p{page, {}};
    for (std::size_t i = 0; i < n; ++i)
        p.usages.push_back(static_cast<unsigned int>(0xE0 + i));
    return p;
}

// GoogleTest builds a new fixture for each test, so no state passes from one to the next. The rig
// must stay the first member: the two features below are initialized from it in declaration order.
struct UsagesRemapRig : ::testing::Test {
    feature_rig rig{{0x1BC0, 0x1C00}};
    std::shared_ptr<devio::IFeature1BC0ReportHIDUsages> usages =
        rig.get<devio::IFeature1BC0ReportHIDUsages>();
    std::shared_ptr<devio::IFeature1C00PersistentRemappableAction> remap =
        rig.get<devio::IFeature1C00PersistentRemappableAction>();

    // The 0x01 is the first byte of each chunk in the rows; the page and the usages follow it.
    std::string send(const UsagePackage& p) {
        // Packages of one or no usage fail without setting an error, and their rows expect err=0.
        // Without this reset they would show the 46 left by the refused package before them.
        devio::set_last_error(devio::ErrorCode::Success);
        return sync_text(usages->SendUsagePackage(0x01, p));
    }
};

TEST_F(UsagesRemapRig, UsagePackages) {
    ASSERT_TRUE(usages);
    // A chunk is the 01, the page and at most six usages, 15 bytes in all. Eight usages split into
    // 6 and 2, twelve into 6 and 6; seven and thirteen would leave a single usage over and are
    // refused with no exchange listed. When the first chunk fails, the second is not sent, so that
    // row lists one exchange.
    rig.run_calls(
        0x1BC0,
        {
            {"no-op", {}, [&] { return sync_text(usages->NoOp()); }, "ok"},
            {"two usages",
             {{1, "01 00 0C 00 E9 00 EA", ""}},
             [&] {
                 return send({0x000C, {0xE9, 0xEA}});
             },
             "ok"},
            {"the low 16 bits travel",
             {{1, "01 00 0C 00 E9 00 EA", ""}},
             [&] {
                 // Both numbers are wider than 16 bits: 0x1000C is sent as 00 0C and 0x100E9 as 00
                 // E9, the same bytes as in the row above.
                 return send({0x1000C, {0x100E9, 0xEA}});
             },
             "ok"},
            {"eight usages in two chunks",
             {{1, "01 00 0C 00 E0 00 E1 00 E2 00 E3 00 E4 00 E5", ""},
              {1, "01 00 0C 00 E6 00 E7", ""}},
             [&] { return send(usages_of(0x0C, 8)); },
             "ok"},
            {"twelve usages in two chunks",
             {{1, "01 00 0C 00 E0 00 E1 00 E2 00 E3 00 E4 00 E5", ""},
              {1, "01 00 0C 00 E6 00 E7 00 E8 00 E9 00 EA 00 EB", ""}},
             [&] { return send(usages_of(0x0C, 12)); },
             "ok"},
            // The seventh would go alone: refused before the first six leave.
            {"seven usages are refused",
             {},
             [&] { return send(usages_of(0x0C, 7)); },
             "fail err=46"},
            {"thirteen usages are refused",
             {},
             [&] { return send(usages_of(0x0C, 13)); },
             "fail err=46"},
            {"one usage", {}, [&] { return send(usages_of(0x0C, 1)); }, "fail err=0"},
            {"no usage", {}, [&] { return send(usages_of(0x0C, 0)); }, "fail err=0"},
            {"a failed chunk ends the package",
             {{1, "01 00 0C 00 E0 00 E1 00 E2 00 E3 00 E4 00 E5", "", 5}},
             [&] { return send(usages_of(0x0C, 8)); },
             "fail err=49"},
            {"function 2", {{2, "", ""}}, [&] { return sync_text(usages->SendFunction2()); }, "ok"},
        });
}

TEST_F(UsagesRemapRig, UsageEvents) {
    ASSERT_TRUE(usages);
    usages_rig_listener listener;
    listener.subscribe(usages, devio::immediate_executor());
    // The page comes first, then pairs, high byte first. A zero pair is skipped without ending the
    // list, so the EA after it is still reported. A page with no usage still raises an event, with
    // an empty list.
    rig.run_events(
        0x1BC0,
        {
            {"zero pairs are skipped", 0, "00 0C 00 E9 00 00 00 EA", "page=12 usages=233,234"},
            {"all pairs zero", 0, "00 0C", "page=12 usages="},
            {"event 1", 1, "00 0C 00 E9", ""},
        },
        [&] { return listener.take(); });
}

// Runs the seven functions in order, with outputs shared between rows so that a failed call shows
// what it wrote.
TEST_F(UsagesRemapRig, RemappableAction) {
    ASSERT_TRUE(remap);
    // Not reset between rows on purpose of the checks: after the first row a is 258, so the v=0 of
    // the unanswered row must have been written by the call itself. In the same way -1 replaces
    // the 5 and 128 of function 1.
    std::int32_t a = 7, b = 7;
    devio::IFeature1C00PersistentRemappableAction::Function3Record r;
    // The call is made in the argument, so r is filled before this body reads it. The preset mark
    // is 1 when word0 is all ones and byte7 is 0xFF, the state in which a refused read leaves the
    // record. It stands outside the fields because sync_text omits those on failure.
    const auto record = [&](bool ok) {
        return sync_text(ok, {{"w0", r.word0},
                              {"b2", r.byte2},
                              {"b3", r.byte3},
                              {"w4", r.word4},
                              {"b6", r.byte6},
                              {"b7", r.byte7}}) +
               " preset=" + std::to_string(r.word0 == 0xFFFFFFFFu && r.byte7 == 0xFF);
    };
    // Words are high byte first: 01 02 is 258 and 00 C3 is 195. Function 2 cuts its arguments to
    // bytes, so 0x101 goes out as 01. Device codes 5 and 2 both end as err=1, unlike the usage
    // calls above, where code 5 gives 49.
    rig.run_calls(
        0x1C00,
        {
            {"function 0",
             {{0, "", "01 02"}},
             [&] {
                 const bool ok = remap->GetFunction0(&a);
                 return sync_text(ok, {{"v", a}});
             },
             "ok v=258"},
            // Whatever the request's failure, the code is Failure; the output keeps its preset.
            {"function 0 unanswered",
             {{0, "", "", 5}},
             [&] {
                 // The value is added by hand, since the field list would vanish from the text of
                 // a failed call.
                 const bool ok = remap->GetFunction0(&a);
                 return sync_text(ok) + " v=" + std::to_string(a);
             },
             "fail err=1 v=0"},
            {"function 1",
             {{1, "", "05 80"}},
             [&] {
                 const bool ok = remap->GetFunction1(&a, &b);
                 return sync_text(ok, {{"a", a}, {"b", b}});
             },
             "ok a=5 b=128"},
            {"function 1 refused",
             {{1, "", "", 2}},
             [&] {
                 const bool ok = remap->GetFunction1(&a, &b);
                 return sync_text(ok) + " a=" + std::to_string(a) + " b=" + std::to_string(b);
             },
             "fail err=1 a=-1 b=-1"},
            {"function 2 sends low bytes",
             {{2, "01 02", "00 09"}},
             [&] {
                 const bool ok = remap->GetFunction2(0x101, 0x02, &a);
                 return sync_text(ok, {{"v", a}});
             },
             "ok v=9"},
            {"function 3",
             {{3, "00 C3 02", "00 C3 02 01 00 C4 00 05"}},
             [&] { return record(remap->GetFunction3(0xC3, 0x02, &r)); },
             "ok w0=195 b2=2 b3=1 w4=196 b6=0 b7=5 preset=0"},
            {"function 3 refused",
             {{3, "00 C3 02", "", 2}},
             [&] { return record(remap->GetFunction3(0xC3, 0x02, &r)); },
             "fail err=1 preset=1"},
            {"function 4",
             {{4, "00 C3 02 01 00 C4 00", ""}},
             [&] { return sync_text(remap->SetFunction4(0xC3, 2, 1, 0xC4, 0)); },
             "ok"},
            {"function 5",
             {{5, "00 C3 02", ""}},
             [&] { return sync_text(remap->SetFunction5(0xC3, 2)); },
             "ok"},
            {"function 6",
             {{6, "02", ""}},
             [&] { return sync_text(remap->SetFunction6(2)); },
             "ok"},
            {"function 6 refused",
             {{6, "02", "", 5}},
             [&] { return sync_text(remap->SetFunction6(2)); },
             "fail err=1"},
        });
}

// Calls the decoders directly, because payloads this short or of odd length need no device to be
// checked.
TEST(UsagesRemapCodecs, MalformedPayloads) {
    namespace u = devio::report_hid_usages;
    namespace p = devio::persistent_remappable_action;
    // The four flags say whether the matching decoder returns a value at all; count is compared
    // just where usages is true.
    struct row {
        const char* name;
        std::string payload;
        bool usages, word, pair, record;
        std::size_t count;
    };
    // The usage, word and pair decoders need two bytes, the record decoder eight. Usages are the
    // whole pairs after the page: five bytes hold one, seven hold two, eight hold three.
    const std::vector<row> rows = {
        {"empty", "", false, false, false, false, 0},
        {"one byte", "00", false, false, false, false, 0},
        {"the page alone", "00 0C", true, true, true, false, 0},
        // An odd byte at the end is no pair.
        {"an odd byte", "00 0C 00 E9 01", true, true, true, false, 1},
        {"seven bytes", "00 0C 00 E9 00 EA 01", true, true, true, false, 2},
        {"eight bytes", "00 0C 00 E9 00 EA 00 EB", true, true, true, true, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto bytes = rig_bytes(r.payload);
        const auto decoded = u::decodeUsages(bytes);
        EXPECT_EQ(decoded.has_value(), r.usages);
        // An empty optional must not be dereferenced, and the first two rows produce one.
        if (decoded)
            EXPECT_EQ(decoded->usages.size(), r.count);
        EXPECT_EQ(p::decodeWord(bytes).has_value(), r.word);
        EXPECT_EQ(p::decodePair(bytes).has_value(), r.pair);
        EXPECT_EQ(p::decodeRecord(bytes).has_value(), r.record);
    }
    // Seven would split into 6 and 1, and the refusal appears as an empty list of chunks. Fourteen
    // splits into 6, 6 and 2, so three chunks are allowed and it is the lone last usage that is
    // refused, not the length.
    EXPECT_TRUE(u::usageChunks(1, 0x0C, std::vector<unsigned int>(7, 1)).empty());
    EXPECT_EQ(u::usageChunks(1, 0x0C, std::vector<unsigned int>(14, 1)).size(), 3u);
}

} // namespace
