// Illumination light (0x1990) on the feature rig: the byte examples as call and event rows,
// the paged level lists and their refusals of pages that do not fit the list.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_1990_illumination_light.h"
#include "devio/features/illumination_light_codec.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::IIFeature1990IlluminationLight;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::sync_text;
using IlluminationLevels = IIFeature1990IlluminationLight::ControlLevels;

// Writes each callback as a short line with its own prefix, so an expected string shows both which
// event came and its value. Values are in decimal: the bytes 01 F4 are heard as "brightness=500".
// The event test subscribes it and takes the text after an event.
class illumination_rig_listener : public devio::Subscriber<IIFeature1990IlluminationLight::Report> {
public:
    void onIlluminationChanged(bool on) override {
        heard_.add(std::string("on=") + (on ? "1" : "0"));
    }
    void onBrightnessChanged(unsigned short v) override {
        heard_.add("brightness=" + std::to_string(v));
    }
    void onColorTemperatureChanged(unsigned short v) override {
        heard_.add("temperature=" + std::to_string(v));
    }
    // Hands over what was heard so far and starts afresh, so an event that raises nothing reads as
    // "".
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

std::string illumination_levels_text(bool ok, const IlluminationLevels& l) {
    // After a failure the text holds the error alone. A test that needs the partly filled levels
    // looks at them itself, as LevelLists does with kept.
    if (!ok)
        return sync_text(false);
    std::string text = "ok type=" + std::to_string(l.levelType);
    // Type 1 carries three single values and no list. Other types are printed as a list, so an
    // empty one gives "ok type=2 levels=" with nothing behind it.
    if (l.levelType == 1)
        return text + " values=" + std::to_string(l.value1) + "," + std::to_string(l.value2) + "," +
               std::to_string(l.value3);
    text += " levels=";
    for (std::size_t i = 0; i < l.levels.size(); ++i)
        text += (i ? "," : "") + std::to_string(l.levels[i]);
    return text;
}

// Each test gets its own rig and interface. The rig is declared first because the interface is
// fetched from it during initialisation.
struct IlluminationRig : ::testing::Test {
    feature_rig rig{{0x1990}};
    std::shared_ptr<devio::IFeature1990IlluminationLight> light =
        rig.get<devio::IFeature1990IlluminationLight>();

    // Starts from fresh levels on each call, so entries read by an earlier row cannot appear in
    // the text.
    std::string brightness_levels() {
        IlluminationLevels l;
        const bool ok = light->GetBrightnessLevels(&l);
        return illumination_levels_text(ok, l);
    }
    // The caller owns the levels here, so that a row can still inspect them after a failed read.
    std::string temperature_levels(IlluminationLevels& l) {
        const bool ok = light->GetColorTemperatureLevels(&l);
        return illumination_levels_text(ok, l);
    }
    static IlluminationLevels list_of(std::size_t n) {
        IlluminationLevels l;
        l.levelType = 2;
        // Entry i is 0x0100 + i, so the entries differ and both bytes matter: entry 8 is 01 08 on
        // the wire. A wrong index or swapped bytes would show in the expected request.
        for (std::size_t i = 0; i < n; ++i)
            l.levels.push_back(static_cast<std::uint16_t>(0x0100 + i));
        return l;
    }
};

TEST_F(IlluminationRig, SingleRequests) {
    ASSERT_TRUE(light);
    // The rows share these outputs; each prints just what its own call filled.
    bool on = false;
    std::uint16_t v = 0;
    IIFeature1990IlluminationLight::ControlInfo info;
    // Two-byte values travel high byte first in both directions: 500 is 01 F4 and 4000 is 0F A0. A
    // device error of 2 comes out as 46. The two list flag rows send a whole block of 16 bytes, 02
    // and then zeros, with no entries in it.
    rig.run_calls(0x1990, {
                              {"any byte but 0 is on",
                               {{0, "", "02"}},
                               [&] {
                                   // The byte 02 counts as on here, while the change event takes 1
                                   // alone as on. The two rules differ on purpose in the tests, so
                                   // one shared conversion would break a row.
                                   const bool ok = light->GetIllumination(&on);
                                   return sync_text(ok, {{"on", on}});
                               },
                               "ok on=1"},
                              {"set illumination",
                               {{1, "01", ""}},
                               [&] { return sync_text(light->SetIllumination(true)); },
                               "ok"},
                              {"brightness",
                               {{3, "", "01 F4"}},
                               [&] {
                                   const bool ok = light->GetBrightness(&v);
                                   return sync_text(ok, {{"value", v}});
                               },
                               "ok value=500"},
                              {"colour temperature",
                               {{8, "", "17 70"}},
                               [&] {
                                   const bool ok = light->GetColorTemperature(&v);
                                   return sync_text(ok, {{"value", v}});
                               },
                               "ok value=6000"},
                              {"set brightness",
                               {{4, "01 F4", ""}},
                               [&] { return sync_text(light->SetBrightness(500)); },
                               "ok"},
                              {"set colour temperature",
                               {{9, "0F A0", ""}},
                               [&] { return sync_text(light->SetColorTemperature(4000)); },
                               "ok"},
                              {"brightness info",
                               {{2, "", "07 00 14 01 90 00 0A 3F"}},
                               [&] {
                                   // Bytes 1-6 hold three two-byte values: 00 14 is 20, 01 90 is
                                   // 400 and 00 0A is 10. The first byte, 07, gives 1 for all
                                   // three flags. The last byte is not taken whole: 3F is 63, but
                                   // v4 is 15.
                                   const bool ok = light->GetBrightnessInfo(&info);
                                   return sync_text(ok, {{"v1", info.value1},
                                                         {"v2", info.value2},
                                                         {"v3", info.value3},
                                                         {"v4", info.value4},
                                                         {"f1", info.flag1},
                                                         {"f2", info.flag2},
                                                         {"f3", info.flag3}});
                               },
                               "ok v1=20 v2=400 v3=10 v4=15 f1=1 f2=1 f3=1"},
                              {"colour temperature info refused",
                               {{7, "", "", 2}},
                               [&] { return sync_text(light->GetColorTemperatureInfo(&info)); },
                               "fail err=46"},
                              {"the brightness list flag",
                               {{6, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", ""}},
                               [&] { return sync_text(light->SetBrightnessLevelsFlag()); },
                               "ok"},
                              {"the colour temperature list flag",
                               {{11, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", ""}},
                               [&] { return sync_text(light->SetColorTemperatureLevelsFlag()); },
                               "ok"},
                          });
}

TEST_F(IlluminationRig, LevelLists) {
    ASSERT_TRUE(light);
    // Lives outside the rows so that its entries can be checked after the failed read.
    IlluminationLevels kept;
    // In a list page, bits 5-7 of byte 0 count the values in it, the high half of byte 1 is the
    // index of the first and the low half is the size of the whole list. So 60 7A means three
    // values from index 7 in a list of ten. The request names the next index in its high half: 70
    // asks from 7 and E0 from 14. Reading goes on until the list is full. A first byte of 01 marks
    // the three single values, which take one request.
    rig.run_calls(
        0x1990,
        {
            {"three values in one request",
             {{5, "00", "01 00 00 0A 00 64 00 05"}},
             [&] { return brightness_levels(); },
             "ok type=1 values=10,100,5"},
            {"ten entries in two pages",
             {{10, "00", "E0 0A 00 01 00 02 00 03 00 04 00 05 00 06 00 07"},
              {10, "70", "60 7A 00 08 00 09 00 0A"}},
             [&] {
                 IlluminationLevels l;
                 return temperature_levels(l);
             },
             "ok type=2 levels=1,2,3,4,5,6,7,8,9,10"},
            {"fifteen entries in three pages",
             {{5, "00", "E0 0F 00 01 00 02 00 03 00 04 00 05 00 06 00 07"},
              {5, "70", "E0 7F 00 08 00 09 00 0A 00 0B 00 0C 00 0D 00 0E"},
              {5, "E0", "20 EF 00 0F"}},
             [&] { return brightness_levels(); },
             "ok type=2 levels=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
            {"an empty list in one request",
             {{5, "00", "00 00"}},
             [&] { return brightness_levels(); },
             "ok type=2 levels="},
            // A page with no values while entries are missing would be asked for forever.
            {"a page without values while entries are missing",
             {{5, "00", "E0 0A 00 01 00 02 00 03 00 04 00 05 00 06 00 07"}, {5, "70", "00 0A"}},
             [&] { return brightness_levels(); },
             "fail err=56"},
            // Entry 12 of a list of ten has no place in it.
            {"a page past the list's end",
             {{10, "00", "E0 0A 00 01 00 02 00 03 00 04 00 05 00 06 00 07"},
              {10, "70", "60 CA 00 08 00 09 00 0A"}},
             [&] {
                 // The call needs its own statement: the size must be read after it, and the
                 // operands of + have no fixed order of evaluation. The page 60 CA starts at index
                 // 12, outside a list of ten, and is refused. kept=10 and not 7 shows that the
                 // first page already sized the list for all its entries.
                 const std::string text = temperature_levels(kept);
                 return text + " kept=" + std::to_string(kept.levels.size());
             },
             "fail err=56 kept=10"},
            {"a page without values on an empty list is the whole list",
             {{10, "00", "00 00"}},
             [&] {
                 IlluminationLevels l;
                 return temperature_levels(l);
             },
             "ok type=2 levels="},
        });
    // What the earlier pages wrote stays.
    EXPECT_EQ(kept.levels.at(6), 7);
}

TEST_F(IlluminationRig, LevelWrites) {
    ASSERT_TRUE(light);
    // Has to exist before the calls, so that the message of the unsupported level type is caught.
    devio::testing::xlog_line_capture log;
    IlluminationLevels three;
    three.levelType = 1;
    three.value1 = 10;
    three.value2 = 100;
    three.value3 = 5;
    // Neither the three values nor a list, so there is no request to build from it.
    IlluminationLevels other;
    other.levelType = 3;
    // Pages are written with the header they are read with: 40 79 is two values from index 7 in a
    // list of nine. A page holds seven entries, so nine take 7 + 2 and fifteen take 7 + 7 + 1.
    // Sixteen are refused before the first page, as a size of 0 in the header would misstate the
    // list. In the last row the first page fails with device error 5, and the missing second
    // exchange shows that the rest is not sent.
    rig.run_calls(0x1990,
                  {
                      {"three values",
                       {{6, "01 00 00 0A 00 64 00 05", ""}},
                       [&] { return sync_text(light->SetBrightnessLevels(three)); },
                       "ok"},
                      // The block is reused: bytes 6-15 of the second page still hold entries 2-6.
                      {"nine entries in two pages",
                       {{6, "E0 09 01 00 01 01 01 02 01 03 01 04 01 05 01 06", ""},
                        {6, "40 79 01 07 01 08 01 02 01 03 01 04 01 05 01 06", ""}},
                       [&] { return sync_text(light->SetBrightnessLevels(list_of(9))); },
                       "ok"},
                      {"fifteen entries in three pages",
                       {{11, "E0 0F 01 00 01 01 01 02 01 03 01 04 01 05 01 06", ""},
                        {11, "E0 7F 01 07 01 08 01 09 01 0A 01 0B 01 0C 01 0D", ""},
                        {11, "20 EF 01 0E 01 08 01 09 01 0A 01 0B 01 0C 01 0D", ""}},
                       [&] { return sync_text(light->SetColorTemperatureLevels(list_of(15))); },
                       "ok"},
                      {"an empty list sends nothing",
                       {},
                       [&] { return sync_text(light->SetBrightnessLevels(list_of(0))); },
                       "ok"},
                      // Sixteen entries: the count's four bits would say 0.
                      {"sixteen entries are refused",
                       {},
                       [&] { return sync_text(light->SetBrightnessLevels(list_of(16))); },
                       "fail err=46"},
                      {"another level type",
                       {},
                       [&] { return sync_text(light->SetBrightnessLevels(other)); },
                       "fail err=0"},
                      {"a failed page ends the write",
                       {{6, "E0 09 01 00 01 01 01 02 01 03 01 04 01 05 01 06", "", 5}},
                       [&] { return sync_text(light->SetBrightnessLevels(list_of(9))); },
                       "fail err=49"},
                  });
    // One line, from the row with level type 3. That row reports error 0, so the log is where the
    // cause can be found; the refusal of sixteen entries must not add a second line.
    EXPECT_EQ(
        log.lines_containing(
               "Feature1990IlluminationLight::SetBrightnessLevels failed, unsupported levelType")
            .size(),
        1u);
}

TEST_F(IlluminationRig, Events) {
    ASSERT_TRUE(light);
    illumination_rig_listener listener;
    // The text is taken right after each event without waiting, so delivery has to be immediate.
    listener.subscribe(light, devio::immediate_executor());
    // An event row holds a name, the event number, the payload and the text expected from the
    // listener. Event 3 expects an empty text although it has a payload: an unknown number must be
    // ignored and not read as one of the three known events.
    rig.run_events(0x1990,
                   {
                       {"on", 0, "01", "on=1"},
                       // Only the value 1 is on for the event.
                       {"byte 2 is not on", 0, "02", "on=0"},
                       {"brightness", 1, "01 F4", "brightness=500"},
                       {"colour temperature", 2, "17 70", "temperature=6000"},
                       {"event 3", 3, "01 02", ""},
                   },
                   [&] { return listener.take(); });
}

TEST(IlluminationCodec, MalformedPayloads) {
    namespace c = devio::illumination_light;
    struct row {
        const char* name;
        std::string payload;
        // True where the decoder of that column accepts the payload; the order must match the rows
        // below.
        bool illumination, value, info, page;
    };
    // Illumination needs 1 byte and a value 2. The info is refused at 7 bytes and accepted at 8, a
    // page refused at 15 and accepted at 16, so both limits are pinned from either side. Longer
    // payloads are accepted.
    const std::vector<row> rows = {
        {"empty", "", false, false, false, false},
        {"one byte", "02", true, false, false, false},
        {"two bytes", "01 F4", true, true, false, false},
        {"seven bytes", "07 00 14 01 90 00 0A", true, true, false, false},
        {"eight bytes", "07 00 14 01 90 00 0A 3F", true, true, true, false},
        {"fifteen bytes", "E0 0A 00 00 00 00 00 00 00 00 00 00 00 00 00", true, true, true, false},
        {"sixteen bytes", "E0 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00", true, true, true,
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto p = rig_bytes(r.payload);
        EXPECT_EQ(c::decodeIllumination(p).has_value(), r.illumination);
        EXPECT_EQ(c::decodeValue(p).has_value(), r.value);
        EXPECT_EQ(c::decodeInfo(p).has_value(), r.info);
        EXPECT_EQ(c::decodePage(p).has_value(), r.page);
    }
    // Seven values at most: bits 5-7 of byte 0, never beyond the page's 16 bytes.
    const auto full = c::decodePage(rig_bytes("FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    // Ends the test if the decode failed, because the checks below read through the optional.
    ASSERT_TRUE(full);
    // With FF in both header bytes each field has its largest value: seven values, size 15 and
    // first index 15. The values then take 2 + 7 * 2 = 16 bytes, exactly the page. The decoder
    // accepts a first index that lies outside the list; refusing it is left to the read, as the
    // page 60 CA in LevelLists shows.
    EXPECT_EQ(full->values.size(), 7u);
    EXPECT_EQ(full->count, 15u);
    EXPECT_EQ(full->first, 15u);
    // Sixteen entries give no pages at all, which matches the refusal in LevelWrites; fifteen is
    // the largest list that the four bits can describe.
    EXPECT_FALSE(c::listPages(std::vector<std::uint16_t>(16, 1)).has_value());
}

} // namespace
