// The layouts of the battery voltage, charging control, LED control, force pairing, test
// channel and configurable properties features, each decoded to one line of text so that a
// table row reads as the bytes and what they must mean.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/battery_voltage_codec.h"
#include "devio/features/charging_control_codec.h"
#include "devio/features/configurable_device_properties_codec.h"
#include "devio/features/force_pairing_codec.h"
#include "devio/features/generic_test_codec.h"
#include "devio/features/led_control_codec.h"
#include "devio/features/manufacturing_mode_codec.h"
#include "support/byte_parts.h"

namespace {

using devio::Bytes;
using devio::ErrorCode;
using devio::testing::padded;

// Separators go in front of a byte, and only once `out` holds text, so the result has no leading
// or trailing space and an empty vector gives an empty string.
std::string info_codec_hex(const Bytes& bytes) {
    std::string out;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char two[4];
    for (devio::Byte b : bytes) {
        std::snprintf(two, sizeof two, "%s%02X", out.empty() ? "" : " ", b);
        out += two;
    }
    return out;
}

// One decoder case: the bytes handed in and the exact text the decoded value must print as. `what`
// takes no part in the comparison; it labels a failure through SCOPED_TRACE.
struct info_codec_row {
    const char* what;
    Bytes payload;
    const char* expected;
};

// An empty optional prints as "refused", so good and refused payloads fit in one table and go
// through one string comparison.
std::string info_codec_voltage(const std::optional<devio::battery_voltage::Info>& v) {
    if (!v)
        return "refused";
    return "voltage=" + std::to_string(v->voltage) + " b7=" + std::to_string(v->statusBit7) +
           " b4=" + std::to_string(v->statusBit4) + " b3=" + std::to_string(v->statusBit3) +
           " low=" + std::to_string(v->statusLowBits);
}

TEST(BatteryVoltageCodec, AnswerAndEvent) {
    namespace bv = devio::battery_voltage;
    // The voltage is big-endian: 0F A0 is 0x0FA0, or 4000. The status byte 0x9B is 1001 1011, so
    // bits 7, 4 and 3 are set and the low three bits 011 give 3. 0x60 sets nothing but bits 6 and
    // 5, which no field reports, so every status field prints 0.
    const info_codec_row answers[] = {
        {"every status bit", {0x0F, 0xA0, 0x9B}, "voltage=4000 b7=1 b4=1 b3=1 low=3"},
        {"bits 6 and 5 are dropped", {0x0F, 0xA0, 0x60}, "voltage=4000 b7=0 b4=0 b3=0 low=0"},
        {"a padded answer", padded({0xFF, 0xFF, 0x07}), "voltage=65535 b7=0 b4=0 b3=0 low=7"},
        {"two bytes", {0x0F, 0xA0}, "refused"},
        {"empty", {}, "refused"},
    };
    for (const auto& row : answers) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(info_codec_voltage(bv::decodeInfo(row.payload)), row.expected);
    }
    // The event needs four bytes where the answer needs three.
    const struct {
        // The number is checked as well as the length: event 2 with the same four bytes that event
        // 0 accepts is still refused.
        int event;
        Bytes payload;
        const char* expected;
    } events[] = {
        {0, {0x0F, 0xA0, 0x9B, 0x00}, "voltage=4000 b7=1 b4=1 b3=1 low=3"},
        {0, {0x0F, 0xA0, 0x9B}, "refused"},
        {2, {0x0F, 0xA0, 0x9B, 0x00}, "refused"},
    };
    for (const auto& row : events) {
        SCOPED_TRACE(row.event);
        // Two rows share event 0, so the payload size is traced too; without it a failure would
        // not tell them apart.
        SCOPED_TRACE(row.payload.size());
        EXPECT_EQ(info_codec_voltage(bv::decodeInfoEvent(row.event, row.payload)), row.expected);
    }
}

TEST(ChargingControlCodec, ControlByte) {
    namespace cc = devio::charging_control;
    // Two bytes are required although only the first is returned, which is why a lone 0x02 is
    // refused below.
    EXPECT_EQ(cc::decodeGet({0x02, 0x00}), std::optional<std::uint8_t>(0x02));
    EXPECT_EQ(cc::decodeGet(padded({0xFE})), std::optional<std::uint8_t>(0xFE));
    EXPECT_FALSE(cc::decodeGet({0x02}).has_value());
    EXPECT_FALSE(cc::decodeGet({}).has_value());
    // The set request keeps the low byte and refuses nothing: 0x1FF and -1 both go out as FF.
    EXPECT_EQ(cc::setParams(0x1FF), Bytes{0xFF});
    EXPECT_EQ(cc::setParams(-1), Bytes{0xFF});
}

TEST(LedControlCodec, IndexAndRequests) {
    namespace lc = devio::led_control;
    // The index is range checked, not cut down. A plain cast would turn 256 into 0 and -1 into
    // 255, both of them valid indexes of some other LED.
    const struct {
        std::int32_t index;
        std::optional<devio::Byte> expected;
    } indexes[] = {{0, 0},
                   {2, 2},
                   {255, 255},
                   {256, std::nullopt},
                   {300, std::nullopt},
                   {-1, std::nullopt},
                   {INT32_MIN, std::nullopt}};
    for (const auto& row : indexes) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(lc::indexByte(row.index), row.expected);
    }
    // The index takes one byte and the four values two bytes each, high byte first, nine bytes in
    // total.
    EXPECT_EQ(info_codec_hex(lc::setStateParams(2, 0x0102, 0x0304, 0x0506, 0x0708)),
              "02 01 02 03 04 05 06 07 08");
    // Only the low 16 bits of a value go out.
    EXPECT_EQ(info_codec_hex(lc::setStateParams(1, 0x12345, -1, 0x10000, 0)),
              "01 23 45 FF FF 00 00 00 00");
    // Here the second argument is cut to its low byte, 0x102 to 02, unlike an index, which
    // `indexByte` refuses.
    EXPECT_EQ(info_codec_hex(lc::setNvConfigParams(4, 0x102)), "04 02");
}

// The names come from the codec's own text functions, so a row checks the decoded numbers and
// their wording together. `capabilitiesText` ends each name with a space, so the closing bracket
// adds none. The raw mask is printed last to show bits that have no name.
std::string info_codec_led(const std::optional<devio::led_control::Info>& i) {
    namespace lc = devio::led_control;
    if (!i)
        return "refused";
    return "index=" + std::to_string(i->index) + " type=" + lc::typeText(i->type) +
           " physical=" + std::to_string(i->physicalLEDs) + " caps=( " +
           lc::capabilitiesText(i->capabilities) +
           ") nv=" + lc::nvCapabilitiesText(i->nvCapabilities) +
           " raw=" + std::to_string(i->capabilities);
}

TEST(LedControlCodec, Info) {
    namespace lc = devio::led_control;
    // Byte order is index, type, physical count, two capability bytes with the high one first,
    // then the non-volatile byte. 00 A1 is 161, bits 0, 5 and 7, hence Off, RampDown and
    // Breathing. 01 07 is 263: bits 0 to 2 are named and bit 8 shows up only in the raw number.
    // The non-volatile byte is matched as a whole value, so 3 prints None and not a mix of 1 and
    // 2.
    const info_codec_row rows[] = {
        {"the described LED",
         {0x03, 0x04, 0x02, 0x00, 0xA1, 0x02},
         "index=3 type=Logo physical=2 caps=( Off RampDown Breathing ) nv=AlwaysOn raw=161"},
        {"bits above 7 are kept but not named", padded({0x00, 0x01, 0x01, 0x01, 0x07, 0x04}),
         "index=0 type=Battery physical=1 caps=( Off On Blink ) nv=OnThenOff raw=263"},
        {"unknown type and no capability",
         {0x09, 0x06, 0x00, 0x00, 0x00, 0x03},
         "index=9 type=Unknown physical=0 caps=( ) nv=None raw=0"},
        {"five bytes", {0x03, 0x04, 0x02, 0x00, 0xA1}, "refused"},
        {"empty", {}, "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(info_codec_led(lc::decodeInfo(row.payload)), row.expected);
    }
    const char* const types[] = {"Unknown", "Battery",  "DPI",    "Profile",
                                 "Logo",    "Cosmetic", "Unknown"};
    // The range runs one past the last named type, so both ends, 0 and 6, must fall back to
    // Unknown.
    for (int t = 0; t <= 6; ++t)
        EXPECT_STREQ(lc::typeText(t), types[t]) << t;
    // With all eight low bits set, the names come out in bit order from 0 to 7, the last one
    // followed by a space as well.
    EXPECT_EQ(lc::capabilitiesText(0xFF),
              "Off On Blink Traveling RampUp RampDown HeartBeat Breathing ");
    EXPECT_STREQ(lc::nvCapabilitiesText(1), "AlwaysOff");
}

// `value` is printed even when `has` is 0, so a row can show that an unflagged value stays 0 and
// does not leak the byte that was sent.
std::string info_codec_state(const std::optional<devio::led_control::StateAdditional>& s) {
    if (!s)
        return "refused";
    return "state=" + std::to_string(s->state) + " byte3=" + std::to_string(s->stateByte3) +
           " has=" + std::to_string(s->hasStateValue) + " value=" + std::to_string(s->stateValue);
}

TEST(LedControlCodec, StatesAndFlags) {
    namespace lc = devio::led_control;
    // Byte 3 is reported as it stands, byte 4 must equal 1 for a value to count, and byte 5 is
    // that value. With 02 in byte 4 the 09 behind it is ignored and value prints 0. Two bytes are
    // the minimum; whatever is absent after them reads as zero, so a set flag without its byte
    // gives has=1 value=0.
    const info_codec_row rows[] = {
        {"with a state value",
         {0x00, 0x05, 0x00, 0x07, 0x01, 0x09},
         "state=5 byte3=7 has=1 value=9"},
        {"byte 4 not exactly 1",
         {0x00, 0x05, 0x00, 0x07, 0x02, 0x09},
         "state=5 byte3=7 has=0 value=0"},
        {"two bytes count the rest as zeros", {0x00, 0x05}, "state=5 byte3=0 has=0 value=0"},
        {"five bytes: the value is missing",
         {0x00, 0x05, 0x00, 0x07, 0x01},
         "state=5 byte3=7 has=1 value=0"},
        {"one byte", {0x00}, "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(info_codec_state(lc::decodeStateAdditional(row.payload)), row.expected);
    }
    // The plain state and the stored configuration both need two bytes and yield the second here,
    // whereas the count is complete with one.
    EXPECT_EQ(lc::decodeState({0x00, 0x05}), std::optional<std::int32_t>(5));
    EXPECT_FALSE(lc::decodeState({0x05}).has_value());
    EXPECT_EQ(lc::decodeNvConfig({0x01, 0x02}), std::optional<std::int32_t>(2));
    EXPECT_FALSE(lc::decodeNvConfig({0x01}).has_value());
    EXPECT_EQ(lc::decodeCount({0x03}), std::optional<std::int32_t>(3));
    EXPECT_FALSE(lc::decodeCount({}).has_value());
    // A set answer is reduced to a flag: 0x80 comes back as 1, not as 128.
    EXPECT_EQ(lc::decodeSWControl({0x80}), std::optional<std::uint8_t>(1));
    EXPECT_EQ(lc::decodeSWControl({0x00}), std::optional<std::uint8_t>(0));
    EXPECT_FALSE(lc::decodeSWControl({}).has_value());
}

TEST(ForcePairingCodec, CapabilitiesAndEvent) {
    namespace fp = devio::force_pairing;
    const auto full = fp::decodeCapabilities({0x05, 0x80, 0x00});
    // The pointer-style reads below need a value, so the test stops here if decoding failed.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->capabilityByte0, 5);
    EXPECT_EQ(full->capabilityByte1, 128);
    EXPECT_EQ(fp::decodeCapabilities(padded({0x05, 0x80}))->capabilityByte1, 128);
    // Two bytes are enough, as the zero-filled tail of the padded case adds nothing to the result,
    // but one byte is refused.
    EXPECT_FALSE(fp::decodeCapabilities({0x05}).has_value());
    EXPECT_FALSE(fp::decodeCapabilities({}).has_value());
    EXPECT_TRUE(fp::isTimeoutEvent(0));
    // Together with 0 this covers the whole range of a four-bit event number, so no other event
    // can pass for the timeout.
    for (int e = 1; e <= 15; ++e)
        EXPECT_FALSE(fp::isTimeoutEvent(e)) << e;
}

TEST(TestChannelCodecs, GenericAndManufacturing) {
    namespace gt = devio::generic_test;
    namespace mm = devio::manufacturing_mode;
    // The test number leads and the data follows unchanged; with no data the request is the number
    // alone.
    EXPECT_EQ(info_codec_hex(gt::testCommandParams(0x21, {0x01, 0x02})), "21 01 02");
    EXPECT_EQ(info_codec_hex(gt::testCommandParams(0x00, {})), "00");
    // The first answer byte must repeat the number of the test that was asked for, here 0x21. A
    // different number is an invalid response, while an empty answer has nothing to compare and is
    // reported as too short.
    const struct {
        const char* what;
        Bytes payload;
        ErrorCode expected;
    } answers[] = {
        {"same test", padded({0x21}), ErrorCode::Success},
        {"another test", padded({0x22}), ErrorCode::CommandResponseInvalid},
        {"empty", {}, ErrorCode::CommandResponseTooShort},
    };
    for (const auto& row : answers) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(gt::checkTestAnswer(0x21, row.payload), row.expected);
    }
    EXPECT_EQ(mm::checkAnswer({0x00}), ErrorCode::Success);
    EXPECT_EQ(mm::checkAnswer({}), ErrorCode::CommandResponseTooShort);
    // A function number must fit in four bits, so 15 is the last one accepted and 16 the first
    // refused.
    EXPECT_TRUE(mm::functionFits(0));
    EXPECT_TRUE(mm::functionFits(15));
    EXPECT_FALSE(mm::functionFits(16));
    EXPECT_FALSE(mm::functionFits(255));
}

// Writes a plan as one "@offset+count" item per chunk. The first byte of a chunk is its device
// offset, so the data count is the chunk size less one. The fill pattern does not appear in the
// text; only placement and length are compared.
std::string info_codec_plan(std::int64_t offset, std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<devio::Byte>(i);
    const auto chunks = devio::configurable_device_properties::writeDataChunks(offset, data);
    if (!chunks)
        return "refused";
    std::string out;
    for (const Bytes& c : *chunks) {
        // `at` throws on a chunk without even an offset byte, which fails the test and avoids a
        // read past the end.
        char head[32];
        std::snprintf(head, sizeof head, "%s@%02X+%zu", out.empty() ? "" : " ", c.at(0),
                      c.size() - 1);
        out += head;
    }
    return out;
}

TEST(ConfigurablePropertiesCodec, WritePlan) {
    // A chunk carries at most 15 data bytes, so 40 splits into 15, 15 and 10 at offsets 0x00, 0x0F
    // and 0x1E.
    const struct {
        const char* what;
        std::int64_t offset;
        std::size_t size;
        const char* expected;
    } rows[] = {
        {"forty bytes from 0", 0, 40, "@00+15 @0F+15 @1E+10"},
        {"exactly one chunk", 0, 15, "@00+15"},
        {"one byte into the second chunk", 0, 16, "@00+15 @0F+1"},
        {"empty data is the offset alone", 0, 0, "@00+0"},
        // Later chunks follow the first offset, not chunk numbers counted from 0.
        {"from offset 10", 10, 40, "@0A+15 @19+15 @28+10"},
        {"ending on the last byte", 0xF0, 16, "@F0+15 @FF+1"},
        {"one byte past the end", 0xF0, 17, "refused"},
        {"a long write that would wrap", 0, 257, "refused"},
        {"empty at the last offset", 0xFF, 0, "@FF+0"},
        {"offset past the end", 0x100, 0, "refused"},
        {"negative offset", -1, 1, "refused"},
    };
    // The limit is on the last byte written: 0xF0 with 16 bytes ends on 0xFF and passes, while 17
    // would reach 0x100. The offset must fit a byte too, so 0x100 is refused even with no data,
    // though 0xFF with none still yields one chunk.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(info_codec_plan(row.offset, row.size), row.expected);
    }
}

TEST(ConfigurablePropertiesCodec, Properties) {
    namespace cp = devio::configurable_device_properties;
    // A requested length above the capacity is lowered to it, so 300 against 32 sends 0x20.
    // Cutting to the low byte would have sent 0x2C. A smaller request passes unchanged.
    EXPECT_EQ(cp::dataLengthParams(300, 32), Bytes{0x20});
    EXPECT_EQ(cp::dataLengthParams(5, 32), Bytes{0x05});
    EXPECT_EQ(cp::function3Params(0x1AB), Bytes{0xAB});
    // The second byte holds the flag in bit 7 and the value in the low seven bits. With the flag
    // off, 0x85 becomes 05, so bit 7 of the value cannot raise the flag by itself. The id keeps
    // its low byte, 0x107 going out as 07.
    EXPECT_EQ(cp::propertyHeadParams(5, true, 0x85), (Bytes{0x05, 0x85}));
    EXPECT_EQ(cp::propertyHeadParams(5, false, 0x85), (Bytes{0x05, 0x05}));
    EXPECT_EQ(cp::propertyHeadParams(0x107, true, 0), (Bytes{0x07, 0x80}));

    // Fourteen data bytes and the two head bytes fill a sixteen-byte request exactly.
    Bytes fourteen(14);
    for (std::size_t i = 0; i < fourteen.size(); ++i)
        fourteen[i] = static_cast<devio::Byte>(0xA0 + i);
    const auto set = cp::setPropertyParams(5, true, 1, fourteen);
    ASSERT_TRUE(set);
    EXPECT_EQ(info_codec_hex(*set), "05 81 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD");
    Bytes longer = fourteen;
    longer.push_back(0xEE);
    // Data beyond the fourteenth byte is dropped, so the extra EE leaves the request identical.
    EXPECT_EQ(cp::setPropertyParams(5, true, 1, longer), set);
    // Short data is refused, not filled up with zeros.
    EXPECT_FALSE(cp::setPropertyParams(5, true, 1, Bytes(13)).has_value());
    EXPECT_FALSE(cp::setPropertyParams(5, true, 1, {}).has_value());

    // Decoding mirrors the request: 0x81 splits into the flag and value 1, and the data starts at
    // byte 2.
    const auto got = cp::decodeProperty(padded({0x07, 0x81, 0x11, 0x12}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->propertyId, 7);
    EXPECT_TRUE(got->flag);
    EXPECT_EQ(got->value, 1);
    EXPECT_EQ(got->data[0], 0x11);
    // The last data byte is payload byte 15, which the padding supplied as zero.
    EXPECT_EQ(got->data[13], 0x00);
    // Fifteen bytes are one short of the head plus fourteen data bytes.
    EXPECT_FALSE(cp::decodeProperty(Bytes(15, 0x07)).has_value());
    EXPECT_FALSE(cp::decodeProperty({}).has_value());

    EXPECT_EQ(cp::decodeCapacity({0x20}), std::optional<std::int32_t>(32));
    EXPECT_FALSE(cp::decodeCapacity({}).has_value());
}

} // namespace
