// Firmware properties (0x1F1F) on the feature rig and the simulator's property table: load,
// read, write and change reports, a change report during a load, the entries of a report that
// reach its end, and properties that outlive their feature.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_1f1f_firmware_properties.h"
#include "devio/features/firmware_properties_codec.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::IFeature1F1FFirmwareProperty;
using devio::IIFeature1F1FFirmwareProperty;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::sync_text;

// Checks the firmware properties feature in three settings: calls and reports over the rig's
// simulator, a feature built by hand on a device that answers from a lambda, and the codec's
// functions on plain bytes. The rig tests load the properties first, since GetProperty hands out
// objects from the loaded list, and then subscribe a listener per property. A scripted row gives
// the function, the request bytes and the answer, and the call's outcome is compared as one line
// of text. Rows of a test share the same property objects, so a later row can depend on the value
// an earlier one left.
std::uint32_t properties_bits(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

class properties_rig_listener
    : public devio::Subscriber<IIFeature1F1FFirmwareProperty::Notification> {
public:
    explicit properties_rig_listener(std::string name) : name_(std::move(name)) {}
    void onPropertyChanged() override { heard_->add(name_); }
    std::shared_ptr<devio::testing::rig_heard> heard_ =
        std::make_shared<devio::testing::rig_heard>();

private:
    std::string name_;
};

struct FirmwarePropertiesRig : ::testing::Test {
    // The rig stands before props because members are initialised in declaration order and props
    // is fetched from it.
    feature_rig rig{{0x1F1F}};
    std::shared_ptr<devio::IFeature1F1FFirmwareProperties> props =
        rig.get<devio::IFeature1F1FFirmwareProperties>();

    // The name is printed through c_str(), which stops at the first zero, and its size is given
    // separately. So "dpi" shows length=15: the padding zeros are part of the stored name.
    std::string property_text(std::uint32_t index) {
        const auto p = props->GetProperty(index);
        // An index past the end of the list gives a null property, not an error.
        if (!p)
            return "none";
        std::string text = "id=" + std::to_string(p->GetId()) + " name=" + p->GetName().c_str() +
                           " length=" + std::to_string(p->GetName().size()) +
                           " size=" + std::to_string(p->GetSize());
        if (p->IsInteger())
            return text + " int=" + std::to_string(p->GetIntValue()) + " [" +
                   std::to_string(p->GetIntMin()) + "," + std::to_string(p->GetIntMax()) + "]";
        if (p->IsFloat())
            return text + " float=" + std::to_string(p->GetFloatValue()) + " [" +
                   std::to_string(p->GetFloatMin()) + "," + std::to_string(p->GetFloatMax()) + "]";
        return text + " no value";
    }
};

// The simulator's table: a load, a read, a write and a change report.
TEST_F(FirmwarePropertiesRig, TheModelsPropertyTable) {
    ASSERT_TRUE(props);
    ASSERT_TRUE(props->LoadProperties());
    ASSERT_EQ(props->GetPropertyCount(), 3u);
    EXPECT_EQ(property_text(0), "id=0 name=dpi length=15 size=4 int=800 [200,4000]");
    // A property without limits of its own reports the full 32-bit range, even though its value
    // has two bytes.
    EXPECT_EQ(property_text(1), "id=1 name=rate length=15 size=2 int=125 [-2147483648,2147483647]");
    EXPECT_EQ(property_text(2),
              "id=2 name=gain length=15 size=4 float=1.000000 [0.000000,2.000000]");
    // With three properties, index 3 is the first one past the end.
    EXPECT_EQ(property_text(3), "none");

    const auto dpi = props->GetProperty(0);
    ASSERT_TRUE(dpi->SetIntValue(1600));
    // The model's own table is checked before the read back, so a value merely remembered by the
    // property object would not pass.
    EXPECT_EQ(rig.model().properties().properties[0].value, 1600u);
    ASSERT_TRUE(props->GetPropertyValue(dpi.get()));
    EXPECT_EQ(dpi->GetIntValue(), 1600);
    EXPECT_TRUE(dpi->SendFunction5());
    EXPECT_TRUE(dpi->SendFunction6());

    properties_rig_listener on_dpi("dpi"), on_rate("rate"), on_gain("gain");
    on_dpi.subscribe(dpi, devio::immediate_executor());
    on_rate.subscribe(props->GetProperty(1), devio::immediate_executor());
    on_gain.subscribe(props->GetProperty(2), devio::immediate_executor());
    // The model takes raw 32-bit values, so the float goes in as its bit pattern: 1.5f is
    // 0x3FC00000.
    ASSERT_TRUE(rig.model().change_properties({{0, 1200}, {2, properties_bits(1.5f)}}));
    // The report arrives in its own time, hence the wait. Gain is the last entry, so dpi, listed
    // before it, is expected to have been heard by then and is checked without waiting.
    EXPECT_TRUE(ombi::testing::eventually([&] { return on_gain.heard_->take() == "gain"; }));
    EXPECT_EQ(on_dpi.heard_->take(), "dpi");
    // Rate was not in the report, so its listener must stay silent.
    EXPECT_EQ(on_rate.heard_->take(), "");
    EXPECT_EQ(dpi->GetIntValue(), 1200);
    EXPECT_EQ(props->GetProperty(2)->GetFloatValue(), 1.5f);

    // A property of two value bytes takes its own two, not the end mark after them.
    ASSERT_TRUE(rig.model().change_properties({{1, 250}}));
    EXPECT_TRUE(ombi::testing::eventually([&] { return on_rate.heard_->take() == "rate"; }));
    EXPECT_EQ(props->GetProperty(1)->GetIntValue(), 250);
}

TEST_F(FirmwarePropertiesRig, Calls) {
    ASSERT_TRUE(props);
    ASSERT_TRUE(props->LoadProperties());
    const auto p2 = props->GetProperty(2);
    const auto p1 = props->GetProperty(1);
    ASSERT_TRUE(p1 && p2);
    std::int32_t count = -1;
    rig.run_calls(0x1F1F,
                  {
                      {"count",
                       {{0, "", "03"}},
                       [&] {
                           // The call is made before its results are passed on: within one
                           // argument list the order of evaluation is open, and count could be
                           // read while still -1. The other rows with results do the same.
                           const bool ok = props->GetCount(&count);
                           return sync_text(ok, {{"count", count}});
                       },
                       "ok count=3"},
                      {"a null property sends nothing",
                       {},
                       [&] { return sync_text(props->GetPropertyValue(nullptr)); },
                       "fail err=0"},
                      // Property 1 is an integer of two bytes (type 0x02).
                      {"an integer value written",
                       {{4, "01 04 2C 01 00 00 FF", "01 00 2C 01 00 00"}},
                       [&] {
                           // 300 is 0x012C and goes out low byte first as 2C 01. The request
                           // carries four value bytes followed by FF, although this property's
                           // value has two.
                           const bool ok = p1->SetIntValue(300);
                           return sync_text(ok, {{"value", p1->GetIntValue()}});
                       },
                       "ok value=300"},
                      {"an answer about another property",
                       {{3, "01 FF", "02 00 05 00 00 00"}},
                       [&] {
                           // The answer names property 2 while property 1 was asked, so the call
                           // fails and the 300 from the earlier write stays. That failure sets no
                           // error code of its own, so the last error is reset first and err=0 is
                           // what remains.
                           devio::set_last_error(devio::ErrorCode::Success);
                           const bool ok = props->GetPropertyValue(p1.get());
                           return sync_text(ok) + " value=" + std::to_string(p1->GetIntValue());
                       },
                       "fail err=0 value=300"},
                      {"the device refuses",
                       {{3, "01 FF", "", 2}},
                       [&] { return sync_text(props->GetPropertyValue(p1.get())); },
                       "fail err=46"},
                      {"a name of four letters and eleven zeros",
                       {{2, "02", "02 41 42 43 44"}},
                       [&] {
                           // The first answer byte is the property's id and the rest is the name.
                           // The script gives four letters, and the payload's remaining eleven
                           // bytes come as zeros, which count towards the length of 15.
                           const bool ok = props->GetPropertyName(p2.get());
                           return sync_text(ok, {{"length", p2->GetName().size()}}) + " " +
                                  p2->GetName().c_str();
                       },
                       "ok length=15 ABCD"},
                      {"an info of type 0x24 has no value",
                       {{1, "02", "02 24 00 05"}},
                       [&] {
                           // A separate property object with id 2 receives this info. The one in
                           // the list keeps its float type for the row that follows.
                           auto fresh = std::make_shared<devio::Feature1F1FFirmwareProperty>(
                               std::weak_ptr<devio::IFeature1F1FFirmwareProperties>(props), 2);
                           const bool ok = props->GetPropertyInfo(fresh.get());
                           return sync_text(ok, {{"int", fresh->IsInteger()},
                                                 {"float", fresh->IsFloat()},
                                                 {"size", fresh->GetSize()}});
                       },
                       "ok int=0 float=0 size=4"},
                      {"a float value written",
                       {{4, "02 04 00 00 C0 3F FF", "02 00 00 00 C0 3F"}},
                       [&] {
                           // The float is sent as its bits, low byte first: 0x3FC00000 becomes 00
                           // 00 C0 3F. Comparing bits, here 1069547520, makes the check exact.
                           const bool ok = p2->SetFloatValue(1.5f);
                           return sync_text(ok, {{"bits", properties_bits(p2->GetFloatValue())}});
                       },
                       "ok bits=1069547520"},
                  });
}

TEST_F(FirmwarePropertiesRig, ChangeReports) {
    ASSERT_TRUE(props);
    ASSERT_TRUE(props->LoadProperties());
    properties_rig_listener on_rate("rate"), on_dpi("dpi");
    on_dpi.subscribe(props->GetProperty(0), devio::immediate_executor());
    on_rate.subscribe(props->GetProperty(1), devio::immediate_executor());
    // Dpi stands left of the bar and rate right of it, so "|" means that neither was told.
    const auto heard = [&] { return on_dpi.heard_->take() + "|" + on_rate.heard_->take(); };
    // An entry is an id, one more byte and as many value bytes as the property's size: six bytes
    // for property 0, four for property 1. An unknown id has no known size, so the walk cannot
    // find the next entry and stops there.
    rig.run_events(
        0x1F1F,
        {
            {"property 1 is set to 5", 0, "01 00 05 00 FF", "|rate"},
            {"two entries", 0, "00 00 10 00 00 00 01 00 06 00 FF", "dpi|rate"},
            {"an id beyond the list ends the report", 0, "09 00 05 00 00 00 00 00 FF", "|"},
            {"event 1", 1, "00 00 05 00 00 00 FF", "|"},
        },
        heard);
    // Still 0x10 from the second row: neither the bytes behind id 9 nor the 5 in event 1 were
    // stored.
    EXPECT_EQ(props->GetProperty(0)->GetIntValue(), 16);
    EXPECT_EQ(props->GetProperty(1)->GetIntValue(), 6);
}

// A change report arriving while LoadProperties rebuilds the list: the walk and the rebuild are
// kept apart (run under ThreadSanitizer); every load completes and the reports land.
TEST_F(FirmwarePropertiesRig, ChangeReportsDuringALoad) {
    ASSERT_TRUE(props);
    // A first load on this thread gives the early reports properties to land on before the loader
    // starts.
    ASSERT_TRUE(props->LoadProperties());
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        for (int i = 0; i < 10; ++i)
            if (props->LoadProperties())
                ++loads;
        done = true;
    });
    std::uint32_t v = 1;
    // Reports go out until the loader is done, at most 200 of them. Stepping v by 2 gives each
    // report new values: 1 and 2, then 3 and 4.
    for (int i = 0; i < 200 && !done; ++i, v += 2)
        ASSERT_TRUE(rig.model().change_properties({{0, v}, {1, v + 1}}));
    loader.join();
    EXPECT_EQ(loads, 10);
    // A repeated load replaces the list; if it added to it, the count would have grown with each
    // round.
    EXPECT_EQ(props->GetPropertyCount(), 3u);
}

// The change report names bytes past its end: only the ones inside it are read, the missing
// ones as 0. Given exactly as it came, so that a read past it shows under the sanitizers.
TEST(FirmwarePropertiesReport, AnEntryAtTheReportsEndReadsNothingBeyondIt) {
    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->answer_with([](const devio::Bytes& request) {
        // The function number is the high half of the request's fourth byte.
        const int function = request.at(3) >> 4;
        devio::Bytes payload(16, 0);
        // Function 0 reports one property and function 1 describes it. Other functions get sixteen
        // zeros, which read as an answer about property 0.
        if (function == 0)
            payload[0] = 1;
        else if (function == 1)
            payload[1] = 0x04; // an integer of four bytes, no limits
        return devio::testing::feature_test_device::answer_to(request, payload);
    });
    // Built without the rig, so the test hands reports in by a direct call and can check the value
    // right after it, without waiting.
    auto props = std::make_shared<devio::Feature1F1FFirmwareProperties>(0x1F1F, 3, device,
                                                                        devio::ProtocolVexil20);
    ASSERT_TRUE(props->LoadProperties());
    const auto p = props->GetProperty(0);
    ASSERT_TRUE(p && p->IsInteger());
    // One of the four value bytes is present: 05 with three zeros gives 5.
    props->processFeatureReport(0, rig_bytes("00 00 05"));
    EXPECT_EQ(p->GetIntValue(), 5);
    // Two bytes are present, low byte first: 07 01 is 0x0107.
    props->processFeatureReport(0, rig_bytes("00 00 07 01"));
    EXPECT_EQ(p->GetIntValue(), 0x0107);
    // The report ends after the id, so all four value bytes count as 0 and the earlier 0x0107 is
    // overwritten.
    props->processFeatureReport(0, rig_bytes("00"));
    EXPECT_EQ(p->GetIntValue(), 0);

    // A property kept after its feature has gone: its calls fail with DeviceRemoved.
    props.reset();
    // The property does not keep its feature alive, so releasing props above was enough to destroy
    // it.
    EXPECT_FALSE(p->SetIntValue(3));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::DeviceRemoved);
    EXPECT_FALSE(p->SendFunction5());
    EXPECT_FALSE(p->SendFunction6());
    // The property took the new value although sending it failed: it holds 3, where the last
    // report had left 0.
    EXPECT_EQ(p->GetIntValue(), 3);
}

TEST(FirmwarePropertiesCodec, MalformedPayloads) {
    namespace c = devio::firmware_properties;
    // An info needs at least three bytes; two give no value at all.
    EXPECT_FALSE(c::decodeInfo(rig_bytes("00 04")).has_value());
    EXPECT_TRUE(c::decodeInfo(rig_bytes("00 04 01")).has_value());
    // A name needs its id byte. With the id alone the name is empty, which is still a valid
    // answer.
    EXPECT_FALSE(c::decodeName({}).has_value());
    EXPECT_EQ(*c::decodeName(rig_bytes("00")), "");
    // The offset leaves one byte to read, and the missing higher bytes count as 0.
    EXPECT_EQ(c::valueAt(rig_bytes("01 02"), 1), 0x02u);
    EXPECT_EQ(c::setValueParams(2, 300),
              rig_bytes("02 04 2C 01 00 00 FF 00 00 00 00 00 00 00 00 00"));
    // The walk asks this for the value size behind an id; no size ends it.
    const auto sizes = [](Byte id) -> std::optional<std::size_t> {
        if (id > 3)
            return std::nullopt;
        return std::size_t{id};
    };
    // Ids 0-3 have values of 0-3 bytes: the walk steps by size + 2 and stops at the end.
    const auto entries = c::changeEntries(rig_bytes("02 00 AA BB 03 00 01 02"), sizes);
    // The first entry takes 2 + 2 bytes. The second, at offset 4, wants three value bytes but
    // finds two, and stepping by 5 passes the end at 8. Values are always widened to four bytes
    // with zeros.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value, rig_bytes("AA BB 00 00"));
    EXPECT_EQ(entries[1].value, rig_bytes("01 02 00 00"));
    // Entries without value bytes still move the walk on by two, so it cannot stand still. Id FF
    // has no size here and ends it after two entries.
    EXPECT_EQ(c::changeEntries(rig_bytes("00 00 00 00 FF 01"), sizes).size(), 2u);
    EXPECT_TRUE(c::changeEntries(rig_bytes("09 00 01"), sizes).empty());
}

} // namespace
