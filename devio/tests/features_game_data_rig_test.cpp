// Game data display (0x8130) on the feature rig: the item table's load (stopping, skipping,
// tried again after a failure), the blocks of the text items in the order the device measured
// them, blocks longer than a 20-byte report on devices with and without a longer collection,
// and items whose block would pass 255 bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8130_display_game_data.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::IFeature8130DisplayGameData;
using devio::IIFeature8130DisplayGameData;
using devio::testing::feature_rig;
using devio::testing::sync_text;

// Turns a HasItem result into the text a row compares: {2, 4} gives "present lengths=2,4", and n =
// 0 gives "present". Lengths are not looked at for an absent item, so stale values cannot leak
// into the text, and a null pointer is fine when n is 0.
std::string game_data_has(bool present, const std::uint64_t* lengths, std::size_t n) {
    if (!present)
        return "absent";
    std::string text = "present";
    for (std::size_t i = 0; i < n; ++i)
        text += (i ? "," : " lengths=") + std::to_string(lengths[i]);
    return text;
}

ombi::sim::device_description game_data_wide_device() {
    ombi::sim::device_description d = devio::testing::sim_description();
    // The third entry adds a 64-byte report to the 7- and 20-byte ones, which gives blocks of more
    // than 16 bytes a way out.
    d.report_lengths = {7, 20, 64};
    return d;
}

// An item answer is the item's id, its type and then its lengths, so "05 04 03" is id 5, type 4,
// length 3. Type 0 at index 1 ends the list, and index 2 is not asked for although the count was
// three.
TEST(GameDataRig, TheLoadStopsAtTypeZero) {
    feature_rig rig({0x8130});
    auto display = rig.get<IFeature8130DisplayGameData>();
    ASSERT_TRUE(display);
    std::uint64_t length = 0;
    // A row holds its name, the exchanges expected on the wire, the call and the text of its
    // result. An exchange is the function, the request's bytes and the answer's bytes. The rows
    // share one feature object and depend on their order: the first loads the table, and those
    // after it expect no further load.
    rig.run_calls(0x8130,
                  {
                      {"three items announced, the second ends the list",
                       {{0, "00", "03"}, {1, "00", "05 04 03 00 00 00"}, {1, "01", "06 00"}},
                       [&] {
                           // This first query triggers the load: function 0 for the count, then
                           // function 1 for each index.
                           const bool ok = display->HasItem4(&length);
                           return game_data_has(ok, &length, 1);
                       },
                       "present lengths=3"},
                      {"loaded once: type 1 stays absent",
                       {},
                       [&] { return game_data_has(display->HasItem1(), nullptr, 0); },
                       "absent"},
                      {"an absent type sends nothing",
                       {},
                       [&] { return sync_text(display->SetItem1()); },
                       "fail err=0"},
                      {"type 4's text cut to its length",
                       {{3, "05 01 02 41 42 43", ""}},
                       [&] {
                           // The block starts with the item's id from the table, 05, then the two
                           // values, then the text. "ABCD" is cut to the three bytes the device
                           // gave for it, 41 42 43.
                           return sync_text(display->SetItem4({1, 2, "ABCD"}));
                       },
                       "ok"},
                      {"clear display does not need the table",
                       {{2, "", ""}},
                       [&] { return sync_text(display->ClearDisplay()); },
                       "ok"},
                  });
}

TEST(GameDataRig, TextBlocks) {
    feature_rig rig({0x8130});
    auto display = rig.get<IFeature8130DisplayGameData>();
    ASSERT_TRUE(display);
    // Both arrays are filled and read again by several rows, each of which queries its own type
    // before it prints them.
    IIFeature8130DisplayGameData::Lengths2 two{};
    IIFeature8130DisplayGameData::Lengths4 four{};
    // The table gives seven items whose ids differ from their types, so a block that began with
    // the type would not match. Type 0x0B is unknown and skipped, and the items behind it still
    // load. Lengths are turned into the numbering of the texts: type 8's "02 03" becomes 3,2 and
    // type 10's "01 02 03 04" becomes 2,1,4,3. The fourth member of the last exchange makes the
    // device refuse the request, which the caller sees as a failure with an error code.
    rig.run_calls(0x8130, {
                              {"six item answers, an unknown type skipped",
                               {{0, "00", "07"},
                                {1, "00", "09 06 02 04 00 00"},
                                {1, "01", "0A 08 02 03 00 00"},
                                {1, "02", "0B 05 04 01 00 00"},
                                {1, "03", "0C 0B 00 00 00 00"},
                                {1, "04", "0D 0A 01 02 03 04"},
                                {1, "05", "0E 03 00 00 00 00"},
                                {1, "06", "0F 02 00 00 00 00"}},
                               [&] {
                                   const bool ok = display->HasItem6(&two);
                                   return game_data_has(ok, two.data(), 2);
                               },
                               "present lengths=2,4"},
                              {"type 6: text 1 cut, text 2 filled",
                               {{3, "09 41 42 58 59 00 00", ""}},
                               [&] {
                                   // The fields are 2 and 4 bytes wide: "ABC" loses its last
                                   // letter and "XY" gets two zeros, so text 2 begins at a fixed
                                   // place whatever text 1 holds.
                                   return sync_text(display->SetItem6({"ABC", "XY"}));
                               },
                               "ok"},
                              {"type 8's lengths in text numbering",
                               {},
                               [&] {
                                   const bool ok = display->HasItem8(&two);
                                   return game_data_has(ok, two.data(), 2);
                               },
                               "present lengths=3,2"},
                              {"type 8 sends text 2 first",
                               {{3, "0A 64 65 61 62 63", ""}},
                               [&] {
                                   // The device measured 2 and then 3 bytes, so the two-byte field
                                   // comes first and carries text 2, "de", followed by "abc".
                                   return sync_text(display->SetItem8({"abc", "de"}));
                               },
                               "ok"},
                              {"type 5's lengths",
                               {},
                               [&] {
                                   // The device sent 04 01 for this type, and the query swaps
                                   // them: text 1 has one byte and text 2 has four.
                                   const bool ok = display->HasItem5(&two);
                                   return game_data_has(ok, two.data(), 2);
                               },
                               "present lengths=1,4"},
                              {"type 5 sends its values, then text 1",
                               {{3, "0B 07 08 51 52 53 00 00", ""}},
                               [&] {
                                   // After the id 0B come the values 7 and 8, then "Q" in its one
                                   // byte, then "RS" filled with zeros to four.
                                   return sync_text(display->SetItem5({7, 8, "Q", "RS"}));
                               },
                               "ok"},
                              {"type 10's own lengths",
                               {},
                               [&] {
                                   const bool ok = display->HasItem10(&four);
                                   return game_data_has(ok, four.data(), 4);
                               },
                               "present lengths=2,1,4,3"},
                              {"type 10 sends texts 2, 1, 4, 3",
                               {{3, "0D 43 41 42 48 49 4A 44 45 46 47", ""}},
                               [&] {
                                   // The field widths 1, 2, 3 and 4 belong to texts 2, 1, 4 and 3,
                                   // so the block reads C, AB, HIJ, DEFG. The texts have exactly
                                   // these lengths, so a wrong order would show as cut or filled
                                   // fields.
                                   return sync_text(display->SetItem10({"AB", "C", "DEFG", "HIJ"}));
                               },
                               "ok"},
                              {"type 9 was not described",
                               {},
                               [&] {
                                   // The array still holds type 10's lengths from an earlier row;
                                   // they do not show because an absent item prints none.
                                   const bool ok = display->HasItem9(&four);
                                   return game_data_has(ok, four.data(), 4);
                               },
                               "absent"},
                              {"type 3 sends the value's low byte",
                               {{3, "0E FF", ""}},
                               [&] { return sync_text(display->SetItem3(0x1FF)); },
                               "ok"},
                              {"type 2 sends its id alone",
                               {{3, "0F", ""}},
                               [&] { return sync_text(display->SetItem2()); },
                               "ok"},
                              {"a refused set",
                               {{3, "0F", "", 5}},
                               [&] { return sync_text(display->SetItem2()); },
                               "fail err=49"},
                          });
}

// One failed read used to leave the table empty for the object's life: the next call now asks
// again, and only a complete load is kept.
TEST(GameDataRig, AFailedLoadIsTriedAgain) {
    feature_rig rig({0x8130});
    auto display = rig.get<IFeature8130DisplayGameData>();
    ASSERT_TRUE(display);
    // The rows are successive attempts on one object. The first gets no count. The second reads
    // the count and item 0, then fails at item 1, yet type 1 is reported present from the part
    // that did load. The third asks for the items again from index 0 but not for the count, which
    // was kept. The fourth sends nothing, since the load is now complete.
    rig.run_calls(
        0x8130,
        {
            {"the count fails",
             {{0, "00", "", 5}},
             [&] { return game_data_has(display->HasItem1(), nullptr, 0); },
             "absent"},
            {"an item fails",
             {{0, "00", "02"}, {1, "00", "07 01 00 00 00 00"}, {1, "01", "", 5}},
             [&] { return game_data_has(display->HasItem1(), nullptr, 0); },
             "present"},
            {"the whole list",
             {{1, "00", "07 01 00 00 00 00"}, {1, "01", "08 02 00 00 00 00"}},
             [&] { return game_data_has(display->HasItem2(), nullptr, 0); },
             "present"},
            {"kept", {}, [&] { return game_data_has(display->HasItem1(), nullptr, 0); }, "present"},
        });
}

// Blocks longer than the 16 parameter bytes of a long report go in a longer one.
TEST(GameDataRig, LongBlocks) {
    // Needs the device with the 64-byte report; the narrow device's test below shows the same kind
    // of block being refused.
    feature_rig rig({0x8130}, ombi::platform::real_clock(), game_data_wide_device());
    auto display = rig.get<IFeature8130DisplayGameData>();
    ASSERT_TRUE(display);
    // Longer than the type 6 fields but far shorter than 255, so the size failures below come from
    // the described widths and not from the text passed in.
    const std::string sixty(60, 'x');
    rig.run_calls(0x8130,
                  {
                      {"types 6, 4 and 9 with long fields",
                       {{0, "00", "03"},
                        {1, "00", "01 06 0A 0A 00 00"},
                        {1, "01", "02 04 FF 00 00 00"},
                        {1, "02", "03 09 FF FF FF FF"}},
                       [&] { return game_data_has(display->HasItem6(nullptr), nullptr, 0); },
                       "present"},
                      {"a 21-byte block",
                       {{3, "01 41 42 43 44 45 46 47 48 49 4A 61 00 00 00 00 00 00 00 00 00", ""}},
                       [&] {
                           // One id byte and two fields of ten make 21 bytes. The twelve letters
                           // are cut at J (4A), and "a" is followed by nine zeros.
                           return sync_text(display->SetItem6({"ABCDEFGHIJKL", "a"}));
                       },
                       "ok"},
                      // 1 + 2 + 255 bytes: in 8-bit arithmetic the length wrapped to 2.
                      {"type 4's block passes 255 bytes",
                       {},
                       [&] {
                           // With the text's own 60 bytes the block would be 63 long. It is
                           // refused because the field counts with its full width of 255, and no
                           // request is expected on the wire.
                           return sync_text(display->SetItem4({1, 2, sixty}));
                       },
                       "fail err=59"},
                      {"type 9's block passes 255 bytes",
                       {},
                       [&] {
                           // One id byte and four fields of 255 make 1021 bytes, though the texts
                           // with the id come to just 241.
                           return sync_text(display->SetItem9({sixty, sixty, sixty, sixty}));
                       },
                       "fail err=59"},
                  });
}

// The same item as in the wide test, on a device that lacks the 64-byte report. The table loads
// normally; it is the 21-byte block that finds no report to carry it.
TEST(GameDataNarrowDevice, LongBlocksExceedTheCollection) {
    feature_rig rig({0x8130});
    auto display = rig.get<IFeature8130DisplayGameData>();
    ASSERT_TRUE(display);
    rig.run_calls(0x8130,
                  {
                      {"type 6 with long fields",
                       {{0, "00", "01"}, {1, "00", "01 06 0A 0A 00 00"}},
                       [&] { return game_data_has(display->HasItem6(nullptr), nullptr, 0); },
                       "present"},
                  });
    // Forgets the requests of the table load, which went to the same feature index and would trip
    // the loop below.
    rig.model().clear_requests();
    EXPECT_FALSE(display->SetItem6({"ABCDEFGHIJ", "a"}));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WriteExceedsCollectionSize);
    // Byte 2 of a report is its feature index, and the size test guards that read. Requests to
    // other features are allowed; one to this feature would mean that the block had left in spite
    // of the error.
    for (const ombi::sim::report& r : rig.model().requests())
        EXPECT_FALSE(r.size() > 3 && r[2] == rig.index_of(0x8130)) << "the block was sent";
}

} // namespace
