// Halcyn prepairing, presenter control and out-of-box state on the feature rig: their byte
// examples as call rows over the real request engine.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_1805_oob_state.h"
#include "devio/features/ifeature_1816_halcyn_prepairing.h"
#include "devio/features/ifeature_1a00_presenter_control.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::sync_text;

// The rig is declared first because members are initialised in declaration order and the three
// pointers below are fetched from it.
struct DeviceSideRig : ::testing::Test {
    feature_rig rig{{0x1816, 0x1A00, 0x1805}};
    std::shared_ptr<devio::IFeature1816HalcynPrepairing> prepairing =
        rig.get<devio::IFeature1816HalcynPrepairing>();
    std::shared_ptr<devio::IFeature1A00PresenterControl> presenter =
        rig.get<devio::IFeature1A00PresenterControl>();
    std::shared_ptr<devio::IFeature1805OOBState> oob = rig.get<devio::IFeature1805OOBState>();

    // Turns one record into the text that a call row expects. Size, first and last byte stand for
    // the whole data: selector 7 with data 00 to 0E reads "selector=7 size=15 first=0 last=14".
    // at(0) comes before back() for a reason: on empty data at(0) throws, whereas back() would be
    // undefined behaviour.
    std::string record(std::uint8_t selector) {
        return future_text(
            prepairing->GetPrepairingDataAsync(selector), [](const devio::PrepairingData& d) {
                devio::testing::rig_fields f{{"selector", d.selector}, {"size", d.data.size()}};
                f.emplace_back("first", d.data.at(0));
                f.emplace_back("last", d.data.back());
                return f;
            });
    }
};

TEST_F(DeviceSideRig, Prepairing) {
    // The lambdas in the rows dereference this pointer, so the test has to stop here when the rig
    // has no such feature.
    ASSERT_TRUE(prepairing);
    // A row holds a name, the expected exchanges, the call and the resulting text. An exchange is
    // the function number, the request bytes and the answer bytes in hex; a fourth number, where
    // given, is the device's error code, as in the last row, where 2 ends in err=46.
    rig.run_calls(
        0x1816,
        {
            {"an empty block",
             {{3, "", ""}},
             [&] { return future_text(prepairing->SetBlock3Async({})); },
             "ok"},
            {"a record",
             {{6, "05 10 20", ""}},
             [&] {
                 return future_text(prepairing->SetPrepairingDataAsync({0x05, {0x10, 0x20}}));
             },
             "ok"},
            {"a record without data",
             {{6, "05", ""}},
             [&] {
                 // Without data the request is the selector alone, "05", with no padding sent to
                 // fill the record.
                 return future_text(prepairing->SetPrepairingDataAsync({0x05, {}}));
             },
             "ok"},
            {"control",
             {{0, "A1 B2", ""}},
             [&] { return future_text(prepairing->SetControlAsync(0xA1, 0xB2)); },
             "ok"},
            {"the whole record",
             {{7, "07", "07 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"}},
             [&] { return record(7); },
             "ok selector=7 size=15 first=0 last=14"},
            {"the device refuses",
             {{1, "01", "", 2}},
             [&] { return future_text(prepairing->SetBlock1Async({0x01})); },
             "fail err=46"},
        });
}

TEST_F(DeviceSideRig, PresenterAndOobState) {
    ASSERT_TRUE(presenter && oob);
    // The lambdas capture these by reference and pass their addresses as out parameters, so they
    // must outlive run_calls. c and e are 16 bits wide to match the two-byte fields of the answer.
    std::uint16_t value = 0, c = 0, e = 0;
    std::uint8_t b = 0, d = 0, f = 0, g = 0, h = 0, i = 0;
    rig.run_calls(0x1A00, {
                              {"value",
                               {{0, "00", "FF 00"}},
                               [&] {
                                   // The call is finished in a statement of its own before value
                                   // is used. Inside a single argument list the order of
                                   // evaluation is unspecified, and the old value could be
                                   // printed. The answer FF 00 then reads as 65280.
                                   const bool ok = presenter->GetValue(&value);
                                   return sync_text(ok, {{"value", value}});
                               },
                               "ok value=65280"},
                              {"set value",
                               {{1, "01 02 03", ""}},
                               [&] { return sync_text(presenter->SetValue(0x0102, 3)); },
                               "ok"},
                              {"set parameters",
                               {{2, "01 02 03 04 05 06 07 08 09 0A 0B", ""}},
                               [&] {
                                   // Two of the nine arguments span two bytes, 0x0304 and 0x0607,
                                   // which is why the expected request has eleven bytes.
                                   return sync_text(presenter->SetParameters(1, 2, 0x0304, 5,
                                                                             0x0607, 8, 9, 10, 11));
                               },
                               "ok"},
                              {"parameters",
                               {{3, "00", "02 03 04 05 06 07 08 09 0A 0B"}},
                               [&] {
                                   // As with GetValue, the call is kept apart from the formatting
                                   // so that the variables are filled before they are read. The
                                   // bytes 03 04 become c=772 and 06 07 become e=1543; the tenth
                                   // byte, 0B, becomes i=11.
                                   const bool ok =
                                       presenter->GetParameters(&b, &c, &d, &e, &f, &g, &h, &i);
                                   return sync_text(ok, {{"b", b},
                                                         {"c", c},
                                                         {"d", d},
                                                         {"e", e},
                                                         {"f", f},
                                                         {"g", g},
                                                         {"h", h},
                                                         {"i", i}});
                               },
                               "ok b=2 c=772 d=5 e=1543 f=8 g=9 h=10 i=11"},
                          });
    // SetOobState is judged by the last error, not by a return value, so both rows have to build
    // their result text themselves.
    rig.run_calls(0x1805, {
                              {"out of box",
                               {{0, "", ""}},
                               [&] {
                                   // Cleared first, since an error left by an earlier call would
                                   // otherwise be taken for the outcome of this one.
                                   devio::set_last_error(devio::ErrorCode::Success);
                                   oob->SetOobState();
                                   return sync_text(devio::get_last_error().code() ==
                                                    devio::ErrorCode::Success);
                               },
                               "ok"},
                              {"refused",
                               {{0, "", "", 5}},
                               [&] {
                                   oob->SetOobState();
                                   // There is no result to pass on, so false is given outright.
                                   // What the row really checks is the error in the expected text:
                                   // the device's 5 must show up as err=49.
                                   return sync_text(false);
                               },
                               "fail err=49"},
                          });
}

} // namespace
