// Force feedback (0x8123) on the feature rig: the uploads' bytes in all four layouts, the
// longer layouts on a device whose collections hold them and refused by one whose do not, the
// reads' length checks and the expired-forces notification.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8123_force_feedback.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::IFeature8123ForceFeedback;
using devio::testing::feature_rig;
using devio::testing::sync_text;

// Runs the force feedback calls against scripted answers and compares the request bytes and a
// one-line text of the outcome. The fixture's device also has 64-byte reports, so the long upload
// layouts can go out, while the last test uses the rig's default device to show them refused. The
// slot is both input and output: the caller names one, and a successful upload replaces it with
// the one the device answers. Notifications go the other way, from raw event payloads through the
// feature to a listener that turns them into text.
class force_feedback_listener
    : public devio::Subscriber<devio::IIFeature8123ForceFeedback::ForceNotification> {
public:
    void onExpiredForces(const std::vector<unsigned int>& slots) override {
        // A notification with no slots still gives "expired=", which tells it apart from no
        // notification, which leaves the text empty.
        std::string line = "expired=";
        for (std::size_t i = 0; i < slots.size(); ++i)
            line += (i ? "," : "") + std::to_string(slots[i]);
        heard_.add(line);
    }
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

ombi::sim::device_description force_feedback_wide_device() {
    ombi::sim::device_description d = devio::testing::sim_description();
    // A 20-byte report has four leading bytes and room for 16 more. Layout A fills exactly those;
    // C and D need 18 and B needs 22, so they depend on the 64-byte report.
    d.report_lengths = {7, 20, 64};
    return d;
}

struct ForceFeedbackRig : ::testing::Test {
    feature_rig rig{{0x8123}, ombi::platform::real_clock(), force_feedback_wide_device()};
    std::shared_ptr<IFeature8123ForceFeedback> ff = rig.get<IFeature8123ForceFeedback>();
    // A member, so that the rows' lambdas can set it before an upload and the text can show it
    // afterwards.
    unsigned int slot = 0;

    // The upload runs while the argument is evaluated, so slot already holds the device's answer
    // when it is read here.
    std::string uploaded(bool ok) { return sync_text(ok, {{"slot", slot}}); }
};

TEST_F(ForceFeedbackRig, Uploads) {
    ASSERT_TRUE(ff);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rig.run_calls(
        0x8123,
        {
            {"layout A",
             {{2, "03 A5 03 E8 00 00 3F FF FF 00 C8 00 01 2C 00 00", "03"}},
             [&] {
                 // The second byte packs three arguments: the flag as 0x80, 2 shifted left by
                 // four, and 5 in the low bits, together A5. Numbers go high byte first, so 1000
                 // is 03 E8. Levels are cut, not rounded: 0.5 of 32767 is 16383.5 and goes as 3F
                 // FF. The one-byte level 1.0 is FF.
                 slot = 3;
                 return uploaded(
                     ff->UploadForceA(&slot, 5, 2, true, 1000, 0, 0.5f, 1.0f, 200, 0.0f, 300));
             },
             "ok slot=3"},
            {"only the low bits of type and 3-bit value; the slot the device used",
             {{2, "01 15 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "07"}},
             [&] {
                 // 0x15 keeps its low four bits, 5, and 9 its low three, 1, which pack into 15.
                 // The device answers slot 7, and that replaces the 1 passed in.
                 slot = 1;
                 return uploaded(
                     ff->UploadForceA(&slot, 0x15, 9, false, 0, 0, 0.0f, 0.0f, 0, 0.0f, 0));
             },
             "ok slot=7"},
            {"layout A beyond full scale and NaN",
             {{2, "00 00 00 00 00 00 7F FF FF 00 00 00 00 00 00 00", "00"}},
             [&] {
                 // Levels are limited before they become integers: 1e30 goes as 7F FF, 7.0 as FF,
                 // and NaN as 0.
                 slot = 0;
                 return uploaded(
                     ff->UploadForceA(&slot, 0, 0, false, 0, 0, 1e30f, 7.0f, 0, nan, 0));
             },
             "ok slot=0"},
            {"layout C with NaN and infinities",
             {{2, "04 00 00 00 00 00 FF FF 00 00 80 00 7F FF 80 00 00 00", "04"}},
             [&] {
                 slot = 4;
                 // The first level is unsigned and runs up to FF FF, so infinity goes there. The
                 // signed ones stop at 7F FF and 80 00. NaN is 0 in both kinds.
                 const float inf = std::numeric_limits<float>::infinity();
                 return uploaded(ff->UploadForceC(&slot, 0, 0, false, 0, 0, inf, nan, -inf, 1e30f,
                                                  -1e30f, nan));
             },
             "ok slot=4"},
            {"layout B, 22 bytes",
             {{2, "01 02 01 02 03 04 7F FF 80 01 12 34 80 00 7F 11 70 FF FF FF FF FE", "01"}},
             [&] {
                 // -1.0 is -32767, sent as 80 01, while -2.0 is held at the lowest word, 80 00.
                 // 70000 is 0x11170 and loses its top bit, leaving 11 70. The last level is
                 // unsigned, so 2.0 fits as 65534, FF FE.
                 slot = 1;
                 return uploaded(ff->UploadForceB(&slot, 2, 0, false, 0x0102, 0x0304, 1.0f, -1.0f,
                                                  0x1234, -2.0f, 0.5f, 70000, 2.0f, -1, 2.0f));
             },
             "ok slot=1"},
            {"layout C, 18 bytes",
             {{2, "02 03 00 00 00 00 7F FF 3F FF C0 01 7F FF 80 00 00 00", "02"}},
             [&] {
                 // Cutting goes towards zero on both sides: 0.5 is 3F FF and -0.5 is -16383, C0
                 // 01. The last level is unsigned, so -1.0 becomes 0.
                 slot = 2;
                 return uploaded(ff->UploadForceC(&slot, 3, 0, false, 0, 0, 1.0f, 0.5f, -0.5f, 1.5f,
                                                  -1.5f, -1.0f));
             },
             "ok slot=2"},
            {"layout D, 18 bytes",
             {{2, "03 04 00 00 00 00 1F FF 00 00 FF AB CD 19 00 07 00 00", "03"}},
             [&] {
                 // Word and byte levels are mixed here: 0.25 is cut to 1F FF, and 0.1 of 255 is
                 // 25.5, sent as 19. The layout ends in two zero bytes that no argument fills.
                 slot = 3;
                 return uploaded(ff->UploadForceD(&slot, 4, 0, false, 0, 0, 0.25f, 0.0f, 1.0f,
                                                  0xABCD, 0.1f, 7));
             },
             "ok slot=3"},
            {"a slot beyond its byte",
             {},
             [&] {
                 // 0x100 would become slot 0 if it were cut to a byte, so the call is refused and
                 // nothing is sent.
                 slot = 0x100;
                 return uploaded(
                     ff->UploadForceB(&slot, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
             },
             "fail err=46"},
            {"no slot",
             {},
             [&] {
                 // A null slot fails before anything is sent and leaves no error code.
                 return uploaded(
                     ff->UploadForceD(nullptr, 4, 0, false, 0, 0, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0));
             },
             "fail err=0"},
            {"a refused upload keeps the caller's slot",
             {{2, "09 00 00 00", "", 4, 0x12}},
             [&] {
                 slot = 9;
                 // The text of a failed call leaves out its values, so the slot is added by hand
                 // to show that it is still 9.
                 const std::string text = uploaded(ff->UploadForceC(&slot, 0, 0, false, 0, 0, 0.0f,
                                                                    0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
                 return text + " kept=" + std::to_string(slot);
             },
             "fail err=48 kept=9"},
        });
}

TEST_F(ForceFeedbackRig, Settings) {
    ASSERT_TRUE(ff);
    // The starting -1 is none of the expected results, so a call that reports success without
    // writing its output shows up.
    int first = -1, second = -1, word = -1;
    float a = -1, b = -1;
    // Slots and values are treated differently: a slot that does not fit its byte is refused
    // without a request, while a value is cut to its low bits, 0x1FF to FF and 0x12345 to 23 45.
    rig.run_calls(
        0x8123,
        {
            {"info",
             {{0, "", "05 09"}},
             [&] {
                 const bool ok = ff->GetInfo(&first, &second);
                 return sync_text(ok, {{"first", first}, {"second", second}});
             },
             "ok first=5 second=9"},
            {"reset all", {{1, "", "00"}}, [&] { return sync_text(ff->ResetAll()); }, "ok"},
            {"force value, low bytes",
             {{3, "05 FF", ""}},
             [&] { return sync_text(ff->SetForceValue(5, 0x1FF)); },
             "ok"},
            {"a force value's slot beyond its byte",
             {},
             [&] { return sync_text(ff->SetForceValue(0x105, 1)); },
             "fail err=46"},
            {"clearing a slot below 0",
             {},
             [&] { return sync_text(ff->ClearForce(-1)); },
             "fail err=46"},
            {"clear force", {{4, "03", ""}}, [&] { return sync_text(ff->ClearForce(3)); }, "ok"},
            {"word setting",
             {{5, "", "12 34"}},
             [&] {
                 const bool ok = ff->GetWordSetting(&word);
                 return sync_text(ok, {{"word", word}});
             },
             "ok word=4660"},
            {"set word setting, low 16 bits",
             {{6, "23 45", ""}},
             [&] { return sync_text(ff->SetWordSetting(0x12345)); },
             "ok"},
            {"level pair read back as word / 65535",
             {{7, "", "FF FF 3F FF"}},
             [&] {
                 // 3F FF is 16383, and 16383 / 65535 is about 0.24999. Scaling by 10000 and
                 // rounding gives 2500 and avoids comparing floats exactly.
                 const bool ok = ff->GetLevelPair(&a, &b);
                 return sync_text(
                     ok, {{"first", std::lround(a * 1e4)}, {"second", std::lround(b * 1e4)}});
             },
             "ok first=10000 second=2500"},
            {"set level pair",
             {{8, "FF FF 3F FF", ""}},
             [&] { return sync_text(ff->SetLevelPair(1.0f, 0.25f)); },
             "ok"},
            {"set level pair beyond full scale and NaN",
             {{8, "00 00 FF FF", ""}},
             [&] {
                 // These levels use the whole unsigned word: NaN becomes 0 and a level beyond 1
                 // becomes FF FF.
                 return sync_text(ff->SetLevelPair(std::numeric_limits<float>::quiet_NaN(), 1e30f));
             },
             "ok"},
        });
}

// The device pads a short report's three payload bytes; those are all it sent.
TEST_F(ForceFeedbackRig, ShortAnswersAreTooShort) {
    ASSERT_TRUE(ff);
    for (int function : {3, 4}) {
        SCOPED_TRACE(function);
        // The script is cleared in each round so that the entry for function 3 is not left over
        // when function 4 is tried.
        rig.model().clear_script(0x8123);
        ombi::sim::script_entry e;
        e.function = static_cast<std::uint8_t>(function);
        e.answer = {0x01, 0x02, 0x03};
        e.short_report = true;
        rig.model().script(0x8123, e);
        // Both calls succeed in the Settings test, so what fails here is the length of the answer.
        const bool ok = function == 3 ? ff->SetForceValue(1, 2) : ff->ClearForce(1);
        EXPECT_FALSE(ok);
        EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::CommandResponseTooShort);
    }
    // A short answer is enough for the reads of fewer bytes.
    rig.model().clear_script(0x8123);
    ombi::sim::script_entry e;
    e.function = 1;
    e.answer = {0x00};
    e.short_report = true;
    rig.model().script(0x8123, e);
    EXPECT_TRUE(ff->ResetAll());
    rig.model().clear_script(0x8123);
}

TEST_F(ForceFeedbackRig, ExpiredForces) {
    ASSERT_TRUE(ff);
    // Capturing starts before the events so that the one warning they cause can be counted.
    devio::testing::xlog_line_capture log;
    force_feedback_listener listener;
    listener.subscribe(ff, devio::immediate_executor());
    // The first payload byte counts the slots that follow it. 0F takes the remaining 15 bytes,
    // including zeros the row does not spell out. 10 would need a seventeenth byte, so the whole
    // report is dropped, even the two slots that are there, and a line is logged instead.
    rig.run_events(
        0x8123,
        {
            {"two slots", 0, "02 04 07", "expired=4,7"},
            {"any function", 5, "01 09", "expired=9"},
            {"none", 0, "00", "expired="},
            {"fifteen, the whole payload", 0, "0F 01 02", "expired=1,2,0,0,0,0,0,0,0,0,0,0,0,0,0"},
            // Sixteen slots after the count byte would reach past the 16 bytes.
            {"more than the payload holds", 0, "10 01 02", ""},
        },
        [&] { return listener.take(); });
    EXPECT_EQ(log.lines_containing("counts more expired forces than its 16 bytes carry").size(),
              1u);
    // Another program's answer is no notification.
    rig.run_foreign(0x8123, {{"an answer to another program", 0, 3, "02 04 07", ""}},
                    [&] { return listener.take(); });
}

// Layouts B, C and D need reports longer than 20 bytes: a device without such a collection
// refuses them, as HID does, and nothing reaches it; layout A still goes.
TEST(ForceFeedbackNarrowDevice, LongLayoutsExceedTheCollection) {
    feature_rig rig({0x8123});
    auto ff = rig.get<IFeature8123ForceFeedback>();
    ASSERT_TRUE(ff);
    // A valid slot, so that the refusals below come from the report length and not from the slot
    // check.
    unsigned int slot = 1;
    EXPECT_FALSE(ff->UploadForceB(&slot, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WriteExceedsCollectionSize);
    EXPECT_FALSE(ff->UploadForceC(&slot, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WriteExceedsCollectionSize);
    EXPECT_FALSE(ff->UploadForceD(&slot, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WriteExceedsCollectionSize);
    // The third byte of a request is the feature's index. The size is tested first because the
    // recorded requests may be shorter.
    for (const ombi::sim::report& r : rig.model().requests())
        EXPECT_FALSE(r.size() > 3 && r[2] == rig.index_of(0x8123)) << "an upload was sent";
    // The request starts with slot 01, so the three refused uploads left the caller's slot as it
    // was.
    rig.run_calls(
        0x8123,
        {
            {"layout A fits",
             {{2, "01 00 00 00", "01"}},
             [&] { return sync_text(ff->UploadForceA(&slot, 0, 0, false, 0, 0, 0, 0, 0, 0, 0)); },
             "ok"},
        });
}

} // namespace
