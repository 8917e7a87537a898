// Feature 0x6500 on the feature rig: its calls, the record chains of its report with the
// swipe, zoom and rotate state they step, the standard-output traces, and the malformed
// chains a device may send.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/gestures_6500_codec.h"
#include "devio/features/ifeature_6500_gestures.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::IFeature6500Gestures;
using devio::IIFeature6500Gestures;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::sync_text;
using Gestures6500Report = IIFeature6500Gestures::Report;

// Drives a gesture feature with scripted bytes and compares what comes out as text. Calls go
// through the rig as rows of request and answer bytes, reports go in as record chains, and the
// last test feeds the decoders alone. The listener turns each callback into one line of text,
// which take() hands over and empties, so a row sees only its own events. The swipe, zoom and
// rotate state lives in the feature, so rows within a test depend on their order, while each
// fixture test starts with a fresh rig.
class gestures6500_listener : public devio::Subscriber<Gestures6500Report> {
public:
    void OnGestureScrollEvent(GestureId id, EventType t, std::int32_t a, std::int32_t b,
                              std::int32_t c) override {
        line("scroll", id, t, {a, b, c});
    }
    void OnGestureZoomEvent(GestureId id, EventType t, std::int32_t a, std::int32_t b,
                            std::int32_t s, std::int32_t total) override {
        line("zoom", id, t, {a, b, s, total});
    }
    void OnGestureTapEvent(GestureId id, EventType t) override { line("tap", id, t, {}); }
    void OnGestureSwipeEvent(GestureId id, EventType t, std::int32_t dx, std::int32_t dy,
                             std::int32_t v, Direction d) override {
        // The direction goes in last as a plain number; in the rows below 2 is down, 3 left and 4
        // right.
        line("swipe", id, t, {dx, dy, v, d});
    }
    void OnGestureRotateEvent(GestureId id, EventType t, std::int32_t a, std::int32_t b,
                              std::int32_t s, std::int32_t total) override {
        line("rotate", id, t, {a, b, s, total});
    }
    std::string take() { return heard_.take(); }

private:
    // Builds the text the rows spell out: name, id as at least four hex digits, event type, then
    // the values in callback order, as in "swipe 0x7902 t=1 -5 5 0 3".
    void line(const char* what, GestureId id, EventType t, std::vector<std::int32_t> values) {
        // The longest name has 6 letters; with 8 hex digits and an 11-character type the head
        // takes 31 characters, so 48 holds it with its terminator.
        char head[48];
        std::snprintf(head, sizeof head, "%s 0x%04X t=%d", what, static_cast<unsigned>(id),
                      static_cast<int>(t));
        std::string text = head;
        for (std::int32_t v : values)
            text += " " + std::to_string(v);
        heard_.add(text);
    }
    devio::testing::rig_heard heard_;
};

struct Gestures6500Rig : ::testing::Test {
    // Must stay above gestures: members are initialised in declaration order, and gestures is
    // fetched from the rig.
    feature_rig rig{{0x6500}};
    std::shared_ptr<IFeature6500Gestures> gestures = rig.get<IFeature6500Gestures>();
};

TEST_F(Gestures6500Rig, Calls) {
    ASSERT_TRUE(gestures);
    int a = 0, b = 0, c = 0;
    std::int16_t enabled = 0;
    // Twenty filler bytes, more than the answer yields, so that bytes left over from before would
    // show in the size or the first value.
    std::vector<Byte> data = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // A row holds a name, the scripted exchanges (function, request, answer, optional device
    // error), the call and the expected text. Calls refused before sending script no exchange.
    rig.run_calls(0x6500,
                  {
                      {"count",
                       {{0, "", "07"}},
                       [&] {
                           const bool ok = gestures->GetGestureCount(&a);
                           return sync_text(ok, {{"count", a}});
                       },
                       "ok count=7"},
                      {"count needs its output",
                       {},
                       [&] { return sync_text(gestures->GetGestureCount(nullptr)); },
                       "fail err=0"},
                      {"id info sign-extends its 16-bit fields",
                       {{1, "02 00", "79 02 FF FE 05"}},
                       [&] {
                           // The answer splits into 79 02 = 30978, FF FE = -2 and the single byte
                           // 05.
                           const bool ok = gestures->GetGestureIDInfo(2, &a, &b, &c);
                           return sync_text(ok, {{"id", a}, {"task", b}, {"flags", c}});
                       },
                       "ok id=30978 task=-2 flags=5"},
                      {"an index the request's byte cannot carry",
                       {},
                       [&] { return sync_text(gestures->GetGestureIDInfo(256, &a, &b, &c)); },
                       "fail err=46"},
                      {"is enabled",
                       {{2, "7B 02", "7B 02 01"}},
                       [&] {
                           const bool ok = gestures->IsEnabled(0x7B02, &enabled);
                           return sync_text(ok, {{"on", enabled}});
                       },
                       "ok on=1"},
                      {"is enabled without an output",
                       {{2, "7B 02", "7B 02 00"}},
                       [&] { return sync_text(gestures->IsEnabled(0x7B02, nullptr)); },
                       "ok"},
                      {"enable",
                       {{3, "71 01 01", ""}},
                       [&] { return sync_text(gestures->Enable(0x7101, 1)); },
                       "ok"},
                      {"the device refuses an enable",
                       {{3, "71 01 00", "", 2}},
                       [&] { return sync_text(gestures->Enable(0x7101, 0)); },
                       "fail err=46"},
                      // The output is replaced by the bytes from offset 4 on, whatever it held.
                      {"gesture data replaces the caller's bytes",
                       {{4, "00 01 00 02", "AA BB CC DD 01 02 03"}},
                       [&] {
                           const bool ok = gestures->ReadGestureData(1, 2, &data);
                           // The empty check keeps a failed read from indexing an empty vector.
                           // Size 12 is a 16-byte payload less its first four bytes, so AA to DD
                           // are gone and 01 comes first.
                           return sync_text(ok, {{"size", static_cast<long long>(data.size())},
                                                 {"first", data.empty() ? -1 : data[0]}});
                       },
                       "ok size=12 first=1"},
                      {"gesture data needs its output",
                       {},
                       [&] { return sync_text(gestures->ReadGestureData(1, 2, nullptr)); },
                       "fail err=0"},
                  });
    // The row just run failed for want of an output, yet the error stays Success: here the false
    // result alone tells the caller.
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::Success);
    // With the 256 row above, this pins both ends: an index must lie in 0 to 255.
    EXPECT_FALSE(gestures->GetGestureIDInfo(-1, &a, &b, &c));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::Vxl20InvalidArgument);
    EXPECT_TRUE(gestures->ReservedA());
    EXPECT_TRUE(gestures->ReservedB());
}

TEST_F(Gestures6500Rig, RecordChains) {
    ASSERT_TRUE(gestures);
    gestures6500_listener listener;
    listener.subscribe(gestures, devio::immediate_executor());
    ::testing::internal::CaptureStdout();
    // A record is a big-endian id, a byte with the event type in its high half and the data length
    // in its low half, then the data: 25 means type 2 with 5 bytes. The rows share state and
    // cannot be reordered. The swipe that goes on keeps direction 2 from another id's start, and
    // the zoom steps 100, 90, 80, its end leaving the total alone although it carries 5.
    rig.run_events(
        0x6500,
        {
            {"a tap", 0, "71 01 10", "tap 0x7101 t=1"},
            {"a scroll", 0, "78 01 25 00 10 FF F0 07", "scroll 0x7801 t=2 16 -16 7"},
            {"a scroll without values", 0, "78 02 30 00 10 FF F0 07", "scroll 0x7802 t=3 0 0 0"},
            // Equal sizes: the horizontal axis wins.
            {"a left swipe", 0, "79 02 15 FF FB 00 05 00", "swipe 0x7902 t=1 -5 5 0 3"},
            {"a down swipe", 0, "79 03 15 00 05 FF FA 00", "swipe 0x7903 t=1 5 -6 0 2"},
            {"a swipe goes on with the remembered direction", 0, "7A 41 25 00 01 00 09 00",
             "swipe 0x7A41 t=2 1 9 0 2"},
            {"a zoom starts", 0, "7B 02 12 00 64", "zoom 0x7B02 t=1 0 0 100 100"},
            {"a zoom goes on", 0, "7B 02 22 FF F6", "zoom 0x7B02 t=2 0 0 100 90"},
            {"and on", 0, "7B 02 22 FF F6", "zoom 0x7B02 t=2 0 0 100 80"},
            {"a zoom ends unchanged", 0, "7B 02 32 00 05", "zoom 0x7B02 t=3 0 0 100 80"},
            {"a rotation and a tap chained", 0, "7C 02 12 00 2D 71 01 10",
             "rotate 0x7C02 t=1 0 0 45 45; tap 0x7101 t=1"},
            {"an id outside the ranges is skipped by its length", 0,
             "79 01 15 01 02 03 04 05 71 01 10", "tap 0x7101 t=1"},
            {"a record at offset 16 is not read", 0,
             "71 01 1D 00 00 00 00 00 00 00 00 00 00 00 00 00 71 01 10", "tap 0x7101 t=1"},
            {"a zero byte ends the chain", 0, "71 01 10 00 71 01 10", "tap 0x7101 t=1"},
        },
        [&] { return listener.take(); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Only a swipe's start prints its direction. The packet line comes once for each further
    // record read: the rotation with a tap and the skipped id with a tap, but not the records
    // behind offset 16 or a zero byte.
    EXPECT_EQ(out, "=> starting a left swipe\n"
                   "=> starting a down swipe\n"
                   "additional uncompressed packet coming up!\n"
                   "additional uncompressed packet coming up!\n");
}

TEST_F(Gestures6500Rig, ParseReportReachesTheParser) {
    ASSERT_TRUE(gestures);
    gestures6500_listener listener;
    // The immediate executor matters here: take() is read straight after ParseReport, so the
    // callback must have run by then.
    listener.subscribe(gestures, devio::immediate_executor());
    ::testing::internal::CaptureStdout();
    gestures->ParseReport(7, rig_bytes("79 04 15 00 09 00 01 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "=> starting a right swipe\n");
    EXPECT_EQ(listener.take(), "swipe 0x7904 t=1 9 1 0 4");
}

// Records that do not fit their report end the chain, and a record shorter than what its
// gesture reads gives 0 for the missing fields: before, the parser read each record's fields
// at fixed places whatever its length.
TEST_F(Gestures6500Rig, RecordsThatDoNotFitTheirReport) {
    // The fresh fixture matters: no swipe has started, so the swipe of no data reports direction
    // 0.
    ASSERT_TRUE(gestures);
    gestures6500_listener listener;
    listener.subscribe(gestures, devio::immediate_executor());
    // These payloads reach the parser at exactly the length written. Three bytes give nothing even
    // though they spell a whole tap, while four give the tap. In the one-byte scroll, 7F is the
    // high byte of the first value, 0x7F00 = 32512; the bytes after it parse as records with ids
    // outside the ranges and stay silent.
    const struct {
        const char* name;
        const char* payload;
        const char* heard;
    } rows[] = {
        {"shorter than a record", "71 01 10", ""},
        {"a scroll with one value byte", "78 01 21 7F 11 22 33 44 55 66 77 00 00 00 00 00",
         "scroll 0x7801 t=2 32512 0 0"},
        {"a swipe of no data", "79 02 20 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "swipe 0x7902 t=2 0 0 0 0"},
        // 13 + 3 bytes of head: the data would end at offset 18.
        {"a second record whose data runs past the payload",
         "71 01 10 78 01 2F 01 02 03 04 05 06 07 08 09 0A", "tap 0x7101 t=1"},
        {"a record head cut by the payload's end", "71 01 10 78", "tap 0x7101 t=1"},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gestures->ParseReport(0, rig_bytes(row.payload));
        EXPECT_EQ(listener.take(), row.heard);
    }
    ::testing::internal::GetCapturedStdout();
}

TEST(Gestures6500Codec, ChainsAndAnswers) {
    namespace c = devio::gestures_6500;
    EXPECT_FALSE(c::decodeCount({}));
    // An id answer needs five bytes: two of id, two of task and one of flags.
    EXPECT_FALSE(c::decodeIdInfo(rig_bytes("01 02 03 04")));
    EXPECT_FALSE(c::decodeEnabled(rig_bytes("01 02")));
    EXPECT_FALSE(c::decodeGestureData({}));
    // Unlike the empty answer above, a short one decodes, to no bytes, since the data begins at
    // offset 4.
    EXPECT_EQ(c::decodeGestureData(rig_bytes("01 02 03")), std::vector<Byte>{});
    // The second record starts at offset 3 and claims 3 data bytes, but only one is left. The
    // chain keeps the tap before it, and cutAt gives the offset of the failing record's head.
    const c::Chain cut = c::decodeRecords(rig_bytes("71 01 10 78 01 23 01"));
    ASSERT_EQ(cut.records.size(), 1u);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.cutAt, 3u);
    const c::Chain whole = c::decodeRecords(rig_bytes("71 01 10 71 01 11 09"));
    ASSERT_EQ(whole.records.size(), 2u);
    // The last record ends exactly at the payload's end, 3 + 3 + 1 = 7, which does not count as a
    // cut.
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.records[1].data, std::vector<Byte>{0x09});
    // Reading past a record's data gives 0, the same value short records show for their missing
    // fields.
    EXPECT_EQ(whole.records[1].at(1), 0);
}

} // namespace
