// The RPM indicators (0x807A, 0x807B) and the per-key lighting classes (0x8080, 0x8081) on the
// feature rig: the packed LED values on the wire, 0x8080's 14-key chunks on a device whose
// reports hold 64 bytes (and their refusal by a 20-byte one), its pages of keys, its model
// quirks, the supersede of a queued colour, and 0x8081's 16-byte blocks and reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/feature_8080_per_key_lighting.h"
#include "devio/features/ifeature_807a_rpm_indicator.h"
#include "devio/features/ifeature_807b_rpm_led_pattern.h"
#include "devio/features/ifeature_8080_per_key_lighting.h"
#include "devio/features/ifeature_8081_per_key_lighting.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::IFeature8080PerKeyLighting;
using devio::IFeature8081PerKeyLighting;
using devio::IIFeature807ARpmIndicator;
using devio::IIFeature807BRpmLedPattern;
using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::rig_bytes;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using Bytes = std::vector<Byte>;

// A failed call yields only the error text, so the values left in the vector are not compared
// then. An empty list gives "ok values=", and {1, 0} gives "ok values=1,0".
std::string keys_values_text(bool ok, const std::vector<unsigned>& values) {
    if (!ok)
        return sync_text(false);
    std::string text = "ok values=";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

TEST(RpmIndicatorOnRig, CallRowsEventsAndForeignAnswers) {
    feature_rig rig({0x807A});
    auto rpm = rig.get<devio::IFeature807ARpmIndicator>();
    ASSERT_TRUE(rpm);
    // The 7 is there to be lost: the first row expects an empty list, so GetLeds must clear the
    // vector even when it decodes nothing.
    std::vector<unsigned> values{7};
    std::vector<Byte> data;
    // A row gives its name, the exchanges expected (function, parameters, answer, error), the call
    // and its expected text. The rows share one feature object and depend on their order: the
    // format and count learned by the info row are used by the rows after it. An empty exchange
    // list means the call must be refused before anything is sent.
    rig.run_calls(
        0x807A,
        {
            {"leds on a device whose info fails: nothing decoded",
             {{4, "00 05", "00 02 FF FF"}, {0, "", "", 5}},
             [&] { return keys_values_text(rpm->GetLeds(0, 5, &values), values); },
             "ok values="},
            {"info: the format is learned",
             {{0, "", "03 01 0A"}},
             [&] {
                 // The answer 03 01 0A fills the three outputs in order. Format 3 drives the
                 // packing rows below, and count 10 sets the length of the data row.
                 std::uint8_t format = 0;
                 int second = -1, count = -1;
                 const bool ok = rpm->GetInfo(&format, &second, &count);
                 return sync_text(ok, {{"format", format}, {"second", second}, {"count", count}});
             },
             "ok format=3 second=1 count=10"},
            {"format 3 packs a bit per value",
             {{5, "00 0A 0D 03", ""}},
             [&] {
                 // The first value goes to the lowest bit: 1,0,1,1,0,0,0,0 is 1 + 4 + 8 = 0x0D,
                 // and the remaining 1,1 is 0x03. The first led and the number of values go before
                 // the packed bytes.
                 return sync_text(rpm->SetLeds(0, 10, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
             },
             "ok"},
            {"format 3 unpacks the bits, at most len values",
             {{4, "02 03", "00 0A 0D 03"}},
             [&] { return keys_values_text(rpm->GetLeds(2, 3, &values), values); },
             "ok values=1,0,1,1,0,0,0,0,1,1"},
            {"a first led beyond a byte",
             {},
             [&] { return sync_text(rpm->SetLeds(256, 1, {1})); },
             "fail err=46"},
            {"data: the count bytes",
             {{1, "", "01 02 03 04 05 06 07 08 09 0A 0B 0C"}},
             [&] {
                 // The device answers with twelve bytes, but the learned count is 10, so 0B and 0C
                 // must be left out and the last byte is 0x0A.
                 const bool ok = rpm->GetData(&data);
                 return sync_text(
                     ok, {{"n", static_cast<long long>(data.size())}, {"last", data.back()}});
             },
             "ok n=10 last=10"},
            {"mode",
             {{2, "", "04"}, {3, "05", "05"}},
             [&] {
                 // SetMode is sent only if the read succeeded. Its result comes from the answer
                 // and not from the argument, though both are 5 here.
                 std::uint8_t mode = 0, result = 0;
                 const bool ok = rpm->GetMode(&mode) && rpm->SetMode(5, &result);
                 return sync_text(ok, {{"mode", mode}, {"result", result}});
             },
             "ok mode=4 result=5"},
            {"mode without an output",
             {},
             [&] { return sync_text(rpm->GetMode(nullptr)); },
             "fail err=0"},
            {"rpm values",
             {{6, "01 02 03 04 05 06", ""}, {7, "", "00 0A 00 0B 01 00"}},
             [&] {
                 // Each value travels as two bytes, high byte first: 0x0102 goes out as 01 02, and
                 // 01 00 comes back as 256.
                 int a = 0, b = 0, c = 0;
                 const bool ok =
                     rpm->SetRpmValues(0x0102, 0x0304, 0x0506) && rpm->GetRpmValues(&a, &b, &c);
                 return sync_text(ok, {{"a", a}, {"b", b}, {"c", c}});
             },
             "ok a=10 b=11 c=256"},
        });

    // A device that told count 0 is asked again before its data is read.
    feature_rig fresh({0x807A});
    // A second rig is needed because the first object already holds format 3 and count 10, which
    // would hide the repeated info requests expected here.
    auto other = fresh.get<devio::IFeature807ARpmIndicator>();
    ASSERT_TRUE(other);
    fresh.run_calls(0x807A,
                    {
                        {"count 0 told",
                         {{0, "", "02 00 00"}},
                         [&] { return sync_text(other->GetInfo(nullptr, nullptr, nullptr)); },
                         "ok"},
                        {"asked again, then the data",
                         {{0, "", "02 00 02"}, {1, "", "0A 0B"}},
                         [&] {
                             // The count of 0 told before is treated as not known, so the info
                             // goes out again and its count of 2 decides how many bytes are
                             // returned.
                             const bool ok = other->GetData(&data);
                             return sync_text(ok, {{"n", static_cast<long long>(data.size())}});
                         },
                         "ok n=2"},
                        {"the format is learned only through an output; format 0 packs nothing",
                         {{0, "", "00 00 02"}, {5, "01 02", ""}},
                         [&] {
                             // The earlier GetInfo had no format output, so the info is asked for
                             // once more. With format 0 the request ends after the first led and
                             // the number of values; 0x11 and 0x22 do not reach the wire.
                             return sync_text(other->SetLeds(1, 2, {0x11, 0x22}));
                         },
                         "ok"},
                    });

    // Turns each mode report into text, so that the event rows can compare it and an event that
    // must be ignored shows up as an empty text.
    struct listener : devio::Subscriber<IIFeature807ARpmIndicator::Report> {
        void OnRPMModeChanged(IIFeature807ARpmIndicator::mode m) override {
            heard.add("mode=" + std::to_string(static_cast<int>(m)));
        }
        rig_heard heard;
    } events;
    // The listener is declared after the rig and the feature, so it is destroyed before both of
    // them.
    events.subscribe(rpm, devio::immediate_executor());
    const auto heard = [&] { return events.heard.take(); };
    // Only event 0 is a mode change. Event 1 carries the same byte 07 and must still not reach the
    // listener.
    rig.run_events(0x807A,
                   {
                       {"mode changed", 0, "07", "mode=7"},
                       {"event 1", 1, "07", ""},
                   },
                   heard);
    // A mode carried by an answer to some other program's request must not be reported as a
    // change.
    rig.run_foreign(0x807A, {{"another program's mode", 2, 3, "07", ""}}, heard);
}

TEST(RpmLedPatternOnRig, PatternsAndNamesWithinTheInfosBounds) {
    feature_rig rig({0x807B});
    auto pattern = rig.get<devio::IFeature807BRpmLedPattern>();
    ASSERT_TRUE(pattern);
    // Base 2, span 3: indexes up to 5; names up to 4 bytes; format 2 with 3 values.
    const devio::testing::rig_exchange info{0, "", "02 03 04 02 03"};
    // The 9 must survive: GetPattern appends to the vector, unlike GetLeds of 0x807A, which
    // replaces its contents.
    std::vector<unsigned> values{9};
    std::uint8_t attribute = 0;
    std::string name;
    // The order matters, since the first row is the one that expects the info exchange and the
    // later ones rely on its cached bounds. Index 261 is 256 + 5, so cutting it to a byte before
    // the check would turn it into the valid pattern 5.
    rig.run_calls(
        0x807B, {
                    {"pattern 5 is the last accepted; format 2 takes the first three",
                     {info, {2, "05 01 11 22 33", ""}},
                     [&] {
                         // Each value is cut to its low byte, so 0x111 goes out as 11. The fourth
                         // value is dropped because the info allows three.
                         return sync_text(pattern->SetPattern(5, 1, {0x111, 0x122, 0x133, 0x144}));
                     },
                     "ok"},
                    // The information read is cached: the device is asked for it once.
                    {"pattern 6 is refused",
                     {},
                     [&] { return sync_text(pattern->SetPattern(6, 1, {1})); },
                     "fail err=0"},
                    {"an index beyond a byte",
                     {},
                     [&] { return sync_text(pattern->SetPattern(261, 1, {1})); },
                     "fail err=46"},
                    {"pattern read appends",
                     {{1, "04", "04 09 0A 0B 0C 0D"}},
                     [&] {
                         // The answer is the index 04, the attribute 09 and then the values. Three
                         // of them are taken, 0A 0B 0C, and the 0D after them is ignored.
                         const bool ok = pattern->GetPattern(4, &attribute, &values);
                         return keys_values_text(ok, values) +
                                " attribute=" + std::to_string(attribute);
                     },
                     "ok values=9,10,11,12 attribute=9"},
                    {"a name of the longest length",
                     {{4, "03 41 42 43 44 00", ""}},
                     [&] { return sync_text(pattern->SetPatternName(3, "ABCD")); },
                     "ok"},
                    {"one byte longer",
                     {},
                     [&] { return sync_text(pattern->SetPatternName(3, "ABCDE")); },
                     "fail err=0"},
                    {"name read",
                     {{3, "02", "02 03 58 59 5A 5B"}},
                     [&] {
                         // The second byte of the answer is the length: 3 takes 58 59 5A as XYZ
                         // and leaves out 5B.
                         const bool ok = pattern->GetPatternName(2, &name);
                         return sync_text(ok) + " " + name;
                     },
                     "ok XYZ"},
                    {"a name longer than the payload is cut at its end",
                     {{3, "02", "02 FF 41"}},
                     [&] {
                         // The length byte claims 255, but a 20-byte report has 16 parameter
                         // bytes, and the index and length take two, so 14 remain. The old XYZ is
                         // replaced; appending would give 17.
                         const bool ok = pattern->GetPatternName(2, &name);
                         return sync_text(ok, {{"n", static_cast<long long>(name.size())}});
                     },
                     "ok n=14"},
                });
}

// A keyboard whose reports hold 64 bytes, as 14-key chunks need.
ombi::sim::device_description keys_wide_description() {
    ombi::sim::device_description d = devio::testing::sim_description();
    // A full chunk just fits the longest report: 4 header bytes, 4 for key type and count, and 14
    // keys of 4 bytes make 64.
    d.report_lengths = {7, 20, 64};
    return d;
}

// The ids run from 1 to n and the colour is the same for all, so a chunk can be recognised by its
// first and last id. The id is one byte, so ids stay distinct only up to n = 255.
std::vector<IFeature8080PerKeyLighting::KeyColor> keys_colors(std::size_t n) {
    std::vector<IFeature8080PerKeyLighting::KeyColor> out;
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back({static_cast<std::uint8_t>(i), 0x10, 0x20, 0x30});
    return out;
}

// The requests to the feature as "fn: count first-key..last-key (parameter bytes)".
std::vector<std::string> keys_chunks(feature_rig& rig) {
    std::vector<std::string> out;
    const Byte index = rig.index_of(0x8080);
    for (const auto& r : rig.model().requests()) {
        // Requests to other features are skipped, and so are reports too short to hold the count
        // in bytes 6 and 7.
        if (r.size() < 8 || r[2] != index)
            continue;
        // Bytes 4 and 5 hold the key type and bytes 6 and 7 the count, high byte first.
        const std::size_t count = static_cast<std::size_t>(r[6] << 8 | r[7]);
        std::string text = std::to_string(r[3] >> 4) + ": " + std::to_string(count);
        // An entry is four bytes with the key id first, so the last of 14 ids is at 8 + 4 * 13 =
        // 60. The size check keeps a count larger than the report from reading past its end.
        if (count > 0 && r.size() >= 8 + 4 * count)
            text += " " + std::to_string(r[8]) + ".." + std::to_string(r[8 + 4 * (count - 1)]);
        // The size is worked out from the count and not measured on the report: 14 keys give 4 +
        // 56 = 60.
        text += " (" + std::to_string(4 + 4 * count) + ")";
        out.push_back(text);
    }
    return out;
}

// The parameters need only match the start of a request: "00 01 00 02" picks a colour chunk by its
// type and count, and an empty text matches whatever the function is sent. With times = -1 the
// entry serves repeated requests.
ombi::sim::script_entry keys_answer(int function, const std::string& params,
                                    const std::string& answer, int error = 0, int times = 1) {
    ombi::sim::script_entry e;
    e.function = static_cast<std::uint8_t>(function);
    e.params = rig_bytes(params);
    // With an error code the entry answers with that error, and the answer text is not used.
    if (error) {
        e.kind = ombi::sim::script_entry::outcome::error;
        e.error = static_cast<std::uint8_t>(error);
    } else {
        e.answer = rig_bytes(answer);
    }
    e.times = times;
    return e;
}

struct PerKeyRig : ::testing::Test {
    feature_rig rig{{0x8080}, ombi::platform::real_clock(), keys_wide_description()};
    // Initialised from the rig, so it must stay declared after it; this also releases the feature
    // before the rig is destroyed.
    std::shared_ptr<IFeature8080PerKeyLighting> keys = rig.get<IFeature8080PerKeyLighting>();

    // Accepts every colour request, however many chunks a call makes. A test that wants one chunk
    // refused scripts the refusal before calling this.
    void answer_colors() { rig.model().script(0x8080, keys_answer(3, "", "", 0, -1)); }
};

TEST_F(PerKeyRig, ColoursGoInChunksOfFourteenKeys) {
    ASSERT_TRUE(keys);
    answer_colors();
    // Drops whatever was sent while the rig was set up, so that the list holds only the requests
    // of the call under test.
    rig.model().clear_requests();
    // 30 keys split into 14 + 14 + 2, and the synchronous call sends them in key order.
    ASSERT_TRUE(keys->SetKeyColors(0x0001, keys_colors(30)));
    EXPECT_EQ(keys_chunks(rig), (std::vector<std::string>{"3: 14 1..14 (60)", "3: 14 15..28 (60)",
                                                          "3: 2 29..30 (12)"}));

    rig.model().clear_requests();
    // One key over a full chunk gives a second request that holds just that key.
    ASSERT_TRUE(keys->SetKeyColors(0x0001, keys_colors(15)));
    EXPECT_EQ(keys_chunks(rig), (std::vector<std::string>{"3: 14 1..14 (60)", "3: 1 15..15 (8)"}));

    rig.model().clear_requests();
    // An empty list is not skipped: one request goes out with the type 0x0102 and a count of 0.
    ASSERT_TRUE(keys->SetKeyColors(0x0102, {}));
    const auto empty = rig.model().requests();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(rig_hex(Bytes(empty[0].begin() + 4, empty[0].begin() + 8)), "01 02 00 00");

    // Asynchronously the last chunk is queued first; the future stands for all of them.
    rig.model().clear_requests();
    EXPECT_EQ(future_text(keys->SetKeyColorsAsync(0x0001, keys_colors(30))), "ok");
    EXPECT_EQ(keys_chunks(rig), (std::vector<std::string>{"3: 2 29..30 (12)", "3: 14 15..28 (60)",
                                                          "3: 14 1..14 (60)"}));
}

TEST_F(PerKeyRig, TheAsynchronousColoursFailWhenAnyChunkFails) {
    ASSERT_TRUE(keys);
    // The chunk of keys 29 and 30 is refused; the first fourteen go through.
    rig.model().script(0x8080, keys_answer(3, "00 01 00 02", "", 5));
    // Comes after the specific refusal, since this catch-all matches that chunk too.
    answer_colors();
    rig.model().clear_requests();
    // The refused chunk is the first one queued, so the other two must go out although a failure
    // comes ahead of them. The device's error 5 reaches the caller as 49.
    EXPECT_EQ(future_text(keys->SetKeyColorsAsync(0x0001, keys_colors(30))), "fail err=49");
    EXPECT_EQ(keys_chunks(rig).size(), 3u) << "every chunk was still sent";

    // Synchronously the first failure stops the rest.
    rig.model().clear_script(0x8080);
    // The first two chunks both have a count of 14, so the pattern goes on to the first key id: 0F
    // is key 15, which selects the second chunk.
    rig.model().script(0x8080, keys_answer(3, "00 01 00 0E 0F", "", 5));
    answer_colors();
    rig.model().clear_requests();
    EXPECT_EQ(sync_text(keys->SetKeyColors(0x0001, keys_colors(30))), "fail err=49");
    // Keys 29 and 30 are missing because the call ended at the refused second chunk.
    EXPECT_EQ(keys_chunks(rig),
              (std::vector<std::string>{"3: 14 1..14 (60)", "3: 14 15..28 (60)"}));
}

TEST_F(PerKeyRig, KeysAreListedFourteenAPage) {
    ASSERT_TRUE(keys);
    // A page answer repeats the key type and the index of its first key, followed by four bytes
    // per key: the id and three data bytes.
    std::string first_page = "00 05 00 00";
    for (int k = 1; k <= 14; ++k)
        first_page += " " + rig_hex({static_cast<Byte>(k), 0xA0, 0xB0, 0xC0});
    // The second page starts at index 0x0E, which is 14, the number of keys on the first.
    std::string second_page = "00 05 00 0E";
    for (int k = 15; k <= 20; ++k)
        second_page += " " + rig_hex({static_cast<Byte>(k), 0xA0, 0xB0, 0xC0});
    second_page += " 00 00 00 00"; // an unused slot
    // The count 0x0014 says there are 20 keys, which makes two pages. It is scripted to repeat
    // because each GetKeys below needs it again.
    rig.model().script(0x8080, keys_answer(1, "00 05", "00 14 01 02 03", 0, -1));
    // The request holds the type, the start index and the second argument, 7. The page entries
    // serve one request each, so that the later calls can be given other answers.
    rig.model().script(0x8080, keys_answer(2, "00 05 00 00 07", first_page));
    rig.model().script(0x8080, keys_answer(2, "00 05 00 0E 07", second_page));
    rig.model().clear_requests();
    std::vector<IFeature8080PerKeyLighting::KeyEntry> listed;
    ASSERT_TRUE(keys->GetKeys(5, 7, &listed)) << devio::get_last_error().to_string();
    // The zero slot at the end of the second page must not appear as a 21st key.
    ASSERT_EQ(listed.size(), 20u);
    EXPECT_EQ(listed.back().keyId, 20);
    EXPECT_EQ(listed.back().data[2], 0xC0);
    const auto requests = rig.model().requests();
    std::size_t pages = 0;
    // The comparison adds 1 for each page request; the function 1 request for the count is left
    // out.
    for (const auto& r : requests)
        pages += r[2] == rig.index_of(0x8080) && (r[3] >> 4) == 2;
    EXPECT_EQ(pages, 2u) << "20 keys: one request per 14";

    // The second page refused: the first page's keys stay.
    rig.model().script(0x8080, keys_answer(2, "00 05 00 00 07", first_page));
    rig.model().script(0x8080, keys_answer(2, "00 05 00 0E 07", "", 5));
    // The list came in with 20 keys and ends with 14, so the call replaces the old contents before
    // it adds the pages it could read.
    EXPECT_EQ(sync_text(keys->GetKeys(5, 7, &listed)), "fail err=49");
    EXPECT_EQ(listed.size(), 14u);
    // A page shorter than its keys.
    rig.model().script(0x8080, keys_answer(2, "00 05 00 00 07", "00 05 00 00 01 02 03 04"));
    // The answer has one key where a page of fourteen is due, and the call fails instead of
    // returning a short list.
    EXPECT_EQ(sync_text(keys->GetKeys(5, 7, &listed)), "fail err=2");
}

TEST_F(PerKeyRig, TheDeploymentsModelsFilterKeysAndClearAFlag) {
    ASSERT_TRUE(keys);
    // The model ids are set through the concrete class, while the calls under test still go
    // through the interface.
    auto* concrete = dynamic_cast<devio::Feature8080PerKeyLighting*>(keys.get());
    ASSERT_NE(concrete, nullptr);
    const auto pid = static_cast<std::uint16_t>(rig.device().pid());
    answer_colors();
    // The flags are the first two bytes. The third byte belongs to none of the values checked
    // below: infoWordA is bytes 3 and 4, infoWordB bytes 5 and 6.
    rig.model().script(0x8080, keys_answer(0, "", "00 07 00 01 02 03 04", 0, -1));
    IFeature8080PerKeyLighting::PerKeyLightingInfo info;
    ASSERT_TRUE(keys->GetInfo(&info));
    EXPECT_EQ(info.flags, 0x0007) << "no model named";
    EXPECT_EQ(info.infoWordA, 0x0102);
    EXPECT_EQ(info.infoWordB, 0x0304);

    // Both ids are set to the rig's own product id, so the flag change and the key filter apply to
    // the same device.
    concrete->set_model_ids({pid, pid});
    ASSERT_TRUE(keys->GetInfo(&info));
    // 0x0007 becomes 0x0005: the bit of value 2 is cleared and the other two stay.
    EXPECT_EQ(info.flags, 0x0005);
    rig.model().clear_requests();
    const std::vector<IFeature8080PerKeyLighting::KeyColor> three{
        {1, 1, 1, 1}, {5, 5, 5, 5}, {2, 2, 2, 2}};
    // Key 5 is dropped for type 64 and kept for type 63. It sits in the middle, so both requests
    // read 1..2 and the count tells them apart; that count must be taken after the filtering.
    ASSERT_TRUE(keys->SetKeyColors(64, three));
    ASSERT_TRUE(keys->SetKeyColors(63, three));
    EXPECT_EQ(keys_chunks(rig), (std::vector<std::string>{"3: 2 1..2 (12)", "3: 3 1..2 (16)"}));
}

TEST_F(PerKeyRig, WholeTypesAndFlushes) {
    ASSERT_TRUE(keys);
    rig.run_calls(
        0x8080,
        {
            {"all keys",
             {{4, "00 40 0A 0B 0C", ""}},
             [&] { return sync_text(keys->SetAllKeysToColor(64, 10, 11, 12)); },
             "ok"},
            {"flush without a byte", {{5, "", ""}}, [&] { return sync_text(keys->Flush()); }, "ok"},
            {"flush with persistence",
             {{5, "01", ""}},
             [&] { return sync_text(keys->Flush(1)); },
             "ok"},
            {"asynchronous flushes",
             {{5, "02", ""}, {5, "", "", 5}},
             [&] {
                 // The first future is read before the second flush is started, which keeps the
                 // two requests in the order of the exchanges. The one without an argument sends
                 // no parameter byte and is the one refused.
                 const std::string a = future_text(keys->FlushAsync(2));
                 return a + " " + future_text(keys->FlushAsync());
             },
             "ok fail err=49"},
            {"key type info",
             {{1, "00 40", "00 14 01 02 03"}},
             [&] {
                 // The first two bytes are the key count, 0x0014 = 20, and infoByte4 is the byte
                 // at offset 4 of the answer.
                 IFeature8080PerKeyLighting::KeyTypeInfo t;
                 const bool ok = keys->GetKeyTypeInfo(64, &t);
                 return sync_text(ok, {{"count", t.keyCount}, {"b4", t.infoByte4}});
             },
             "ok count=20 b4=3"},
        });
}

TEST(PerKeyOnRig, ANarrowDeviceRefusesAFullChunk) {
    feature_rig rig({0x8080});
    auto keys = rig.get<IFeature8080PerKeyLighting>();
    ASSERT_TRUE(keys);
    // The device would accept every colour, so the failures below come from the size check on this
    // side.
    rig.model().script(0x8080, keys_answer(3, "", "", 0, -1));
    rig.model().clear_requests();
    // 14 keys need 60 parameter bytes, and a 20-byte report holds 16. Both calls give the same
    // code and send nothing.
    EXPECT_EQ(sync_text(keys->SetKeyColors(1, keys_colors(14))), "fail err=25");
    EXPECT_EQ(future_text(keys->SetKeyColorsAsync(1, keys_colors(14))), "fail err=25");
    EXPECT_TRUE(keys_chunks(rig).empty());
    // Three keys fit a long report.
    EXPECT_EQ(sync_text(keys->SetKeyColors(1, keys_colors(3))), "ok");
}

TEST(PerKeyOnRig, AQueuedColourOfTheSameKeyTypeTakesTheNewest) {
    // Declared before the rig, so it outlives it. Time moves only when the test advances it, which
    // keeps the first request waiting while the others are queued.
    ombi::platform::manual_clock clock;
    feature_rig rig({0x8080}, clock, keys_wide_description());
    auto keys = rig.get<IFeature8080PerKeyLighting>();
    ASSERT_TRUE(keys);
    rig.model().script(0x8080, keys_answer(4, "", "", 0, -1));
    rig.model().clear_requests();
    const auto late = std::chrono::milliseconds(50);
    rig.model().set_extra_delay(late);
    auto first = keys->SetAllKeysToColorAsync(0x0100, 0x0A, 0, 0);
    // The first colour must be on the wire before the next calls are made; while still queued, it
    // could itself take a newer colour.
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.model().requests().size() == 1; }));
    auto older = keys->SetAllKeysToColorAsync(0x0100, 0x0B, 0, 0);
    auto other = keys->SetAllKeysToColorAsync(0x0200, 0x0C, 0, 0);
    auto newest = keys->SetAllKeysToColorAsync(0x0100, 0x0D, 0, 0);
    // The delay is removed for the requests still to come, and the clock is then moved by the 50
    // ms that hold back the first answer.
    rig.model().set_extra_delay(std::chrono::milliseconds(0));
    clock.advance(late);
    EXPECT_EQ(future_text(std::move(first)), "ok");
    EXPECT_EQ(future_text(std::move(older)), "ok");
    EXPECT_EQ(future_text(std::move(other)), "ok");
    EXPECT_EQ(future_text(std::move(newest)), "ok");
    std::vector<std::string> wire;
    for (const auto& r : rig.model().requests())
        wire.push_back(rig_hex(Bytes(r.begin() + 4, r.begin() + 7)));
    // The older request keeps its place in the queue but goes out with 0x0D, so 0x0B is never
    // sent. The newest still sends its own request, and type 0x0200 is not affected by the colours
    // of 0x0100.
    EXPECT_EQ(wire, (std::vector<std::string>{"01 00 0A", "01 00 0D", "02 00 0C", "01 00 0D"}));
}

TEST(PerZoneOnRig, BlocksChecksAndReports) {
    feature_rig rig({0x8081});
    auto zones = rig.get<IFeature8081PerKeyLighting>();
    ASSERT_TRUE(zones);
    using Z = IFeature8081PerKeyLighting;
    const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    // The limits come from a 16-byte block: four zones of 4 bytes, an id and five groups of 3,
    // three ranges of 5, or a colour and thirteen zone ids. The synchronous calls compare the
    // first answer byte with the first byte sent and fail with 87 if they differ, except where the
    // first zone is 0xFF.
    rig.run_calls(
        0x8081,
        {
            {"no zones: sixteen zero bytes",
             {{1, zeros16, ""}},
             [&] { return sync_text(zones->SetIndividualRgbZones({})); },
             "ok"},
            {"an unchecked first zone",
             {{1, "FF 01 02 03 04 05 06 07", "09"}},
             [&] {
                 return sync_text(zones->SetIndividualRgbZones({{0xFF, 1, 2, 3}, {4, 5, 6, 7}}));
             },
             "ok"},
            {"a first zone not echoed",
             {{1, "03 01 02 03", "04"}},
             [&] {
                 return sync_text(zones->SetIndividualRgbZones({{3, 1, 2, 3}}));
             },
             "fail err=87"},
            {"five individual zones are too many",
             {},
             [&] { return sync_text(zones->SetIndividualRgbZones(std::vector<Z::RgbZone>(5))); },
             "fail err=59"},
            {"two consecutive groups",
             {{2, "07 01 02 03 04 05 06 00 00 00 00 00 00 00 00 00", "07"}},
             [&] {
                 // Two groups use 7 of the 16 bytes, and the rest must go out as zeros.
                 return sync_text(zones->SetConsecutiveRgbZones({7, {{1, 2, 3}, {4, 5, 6}}}));
             },
             "ok"},
            {"six groups are too many",
             {},
             [&] {
                 return sync_text(zones->SetConsecutiveRgbZonesDeltaCompression_4bit(
                     {1, std::vector<std::array<Byte, 3>>(6)}));
             },
             "fail err=59"},
            {"the 5-bit block as it is",
             {{3, "09 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "08"}},
             [&] {
                 // All sixteen bytes go out unchanged. The answer starts with 08 instead of 09, so
                 // the echo check covers this call as well.
                 return sync_text(zones->SetConsecutiveRgbZonesDeltaCompression_5bit(
                     {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
             },
             "fail err=87"},
            {"an unchecked range",
             {{5, "FF 02 01 01 01 03 04 02 02 02", "00"}},
             [&] {
                 return sync_text(zones->SetRangeRgbZones({{0xFF, 2, 1, 1, 1}, {3, 4, 2, 2, 2}}));
             },
             "ok"},
            {"four ranges are too many",
             {},
             [&] { return sync_text(zones->SetRangeRgbZones(std::vector<Z::RgbZoneRange>(4))); },
             "fail err=59"},
            {"one colour for zones",
             {{6, "0A 0B 0C 05 06", "0A 0B 0C 05"}},
             [&] {
                 return sync_text(zones->SetRgbZonesSingleValue({{10, 11, 12}, {5, 6}}));
             },
             "ok"},
            {"fourteen zone ids are too many",
             {},
             [&] {
                 return sync_text(zones->SetRgbZonesSingleValue({{1, 1, 1}, Bytes(14, 1)}));
             },
             "fail err=59"},
            {"frame end",
             {{7, "01 01 02 03 04", ""}},
             [&] { return sync_text(zones->FrameEnd(1, 0x0102, 0x0304)); },
             "ok"},
            {"asynchronous, the answer not checked",
             {{1, "03 01 02 03", "04"}},
             [&] {
                 // The same answer makes the synchronous call fail with 87; here the future
                 // succeeds, so a caller does not learn of a wrong echo.
                 return future_text(zones->SetIndividualRgbZones_Async({{3, 1, 2, 3}}));
             },
             "ok"},
            {"asynchronous, too many",
             {},
             [&] {
                 // The number of ranges is still checked, and the refusal arrives through the
                 // future.
                 return future_text(zones->SetRangeRgbZones_Async(std::vector<Z::RgbZoneRange>(4)));
             },
             "fail err=59"},
            {"the info block",
             {{0, "05 06", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"}},
             [&] {
                 // The block is both input and output: its first two bytes are sent as parameters,
                 // and the answer then overwrites all sixteen.
                 Z::PerKeyInfoBlock block{};
                 block[0] = 5;
                 block[1] = 6;
                 const bool ok = zones->GetInfo(block);
                 return sync_text(ok, {{"b0", block[0]}, {"b15", block[15]}});
             },
             "ok b0=1 b15=16"},
        });

    // Reports are built, not sent.
    rig.model().clear_requests();
    const Bytes frame = zones->FrameEnd_Report(1, 0x0102, 0x0304);
    // 4 header bytes and 5 parameter bytes: this report is not padded to the full 20.
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame[0], 0x11);
    EXPECT_EQ(rig_hex(Bytes(frame.begin() + 4, frame.end())), "01 01 02 03 04");
    const Bytes block = zones->SetRangeRgbZones_Report({{1, 2, 3, 4, 5}});
    // A block report has its full size even for a single range: 4 header bytes and the 16-byte
    // block.
    ASSERT_EQ(block.size(), 20u);
    EXPECT_EQ(block[0], 0x11);
    EXPECT_EQ(block[3] >> 4, 5);
    // Too many zone ids give an empty report, and the reason is left in the last error, which must
    // be read before another call can change it.
    EXPECT_TRUE(zones->SetRgbZonesSingleValue_Report({{1, 1, 1}, Bytes(14, 1)}).empty());
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WrongSize);
    EXPECT_TRUE(rig.model().requests().empty());
}

} // namespace
