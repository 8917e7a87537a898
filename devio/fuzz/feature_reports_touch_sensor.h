/*
 * Drives five feature classes with one fuzz input and checks the outcome against the input's own
 * bytes. An operations entry calls each class through its interface, while a codecs entry hands
 * the payload straight to the decoders and compares their results with a minimum length or a value
 * recomputed from the bytes. Reports take a third path: listen_touch_sensor subscribes a listener
 * to the features that publish events, and its handlers judge those events as they arrive. The
 * listener only refers to the payload, so the payload must outlive it and still hold the bytes of
 * the report being delivered.
 */
#pragma once

// The gesture-flag, touch pad and sensor classes (0x6010, 0x6012, 0x6100, 0x9001, 0x1A01) in
// the feature-report fuzz target: their synchronous operations over the input's answer, what
// their reports tell a subscriber, and their codecs called directly. Included by
// feature_reports_fuzz.cpp only, after OMBI_FUZZ_CHECK and the class headers.

#include "feature_reports_rows.h"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <devio/features/gesture_flags_codec.h>
#include <devio/features/sensor_3d_codec.h>
#include <devio/features/test_pmw3816_codec.h>
#include <devio/features/touch_pad_raw_xy_codec.h>

namespace {

// Every event these classes produce, checked against the input as it arrives (the subscriber
// runs on the immediate executor, so within the report's entry).
struct touch_sensor_listener : devio::Subscriber<devio::IIFeature6100TouchPadRawXY::Report>,
                               devio::Subscriber<devio::IIFeature9001TestPMW3816::Event>,
                               devio::Subscriber<devio::IIFeature1A013DSensor::RawXYZReport>,
                               devio::Subscriber<devio::IIFeature1A013DSensor::Notif1Report> {
    // Binds a reference instead of copying, so a temporary vector must not be passed here.
    explicit touch_sensor_listener(const std::vector<devio::Byte>& input) : payload(input) {}

    void onDualXYData(devio::IIFeature6100TouchPadRawXY::DualXYData d) override {
        // Sixteen bytes is the same minimum that the codecs entry demands of decodeDualXY, so an
        // event from a shorter payload means that a refusal was ignored on the way.
        OMBI_FUZZ_CHECK(payload.size() >= 16, "touch points from a short report");
        // A signed 14-bit number runs from -8192 to 8191. A value such as 16383 would mean that
        // the sign bit was not extended.
        for (std::int32_t v : {d.x1, d.y1, d.x2, d.y2})
            OMBI_FUZZ_CHECK(v >= -8192 && v <= 8191, "a coordinate beyond its 14 bits");
        OMBI_FUZZ_CHECK(d.byte8High <= 15 && d.byte15High <= 15 && d.byte15Low <= 15 &&
                            d.byte6 >= 0 && d.byte6 <= 255 && d.byte14 >= 0 && d.byte14 <= 255,
                        "a touch field beyond its bits");
        // The four extra fields have to stay 0 whatever the payload holds.
        OMBI_FUZZ_CHECK(d.extra1a == 0 && d.extra1b == 0 && d.extra2a == 0 && d.extra2b == 0,
                        "an extra field not 0");
    }
    void onModeChanged(std::uint32_t swid) override {
        // Four bits hold 0 to 15.
        OMBI_FUZZ_CHECK(swid <= 15, "a software id beyond its nibble");
    }
    void OnTrackingReport(std::uint16_t word0, std::uint16_t, std::uint8_t, std::uint8_t,
                          std::uint8_t, std::uint8_t, std::uint16_t word8, std::uint16_t,
                          std::uint8_t, std::uint16_t) override {
        // Byte 12 is the marker that makes decodeTracking refuse a report, so an event may only
        // come from a payload where it is 0. The size is tested first, which keeps the index in
        // bounds.
        OMBI_FUZZ_CHECK(payload.size() >= 16 && payload[12] == 0,
                        "a tracking report the layout refuses");
        // The layout mixes byte orders: word0 has its low byte first and word8 its high byte
        // first. Bytes 34 12 (hex) give 0x1234 at offset 0 but 0x3412 at offset 8.
        OMBI_FUZZ_CHECK(word0 == (payload[1] << 8 | payload[0]) &&
                            word8 == (payload[8] << 8 | payload[9]),
                        "a tracking word in the wrong byte order");
    }
    void OnFrameCaptureReport(std::vector<std::uint8_t> data) override {
        // The frame is the entire payload, including whatever follows the sixteenth byte, so the
        // vectors must match in length as well as in content.
        OMBI_FUZZ_CHECK(payload.size() >= 16 && data == payload, "a frame not passed on whole");
    }
    void onRawXYZReport(std::int16_t x, std::int16_t, std::int16_t) override {
        // The cast is needed because the joined bytes form a non-negative int. Bytes FF FE give
        // 65534, while x is -2; only as an unsigned 16-bit value does x equal it.
        OMBI_FUZZ_CHECK(payload.size() >= 8 &&
                            static_cast<std::uint16_t>(x) == (payload[0] << 8 | payload[1]),
                        "raw samples misread");
    }
    void onNotif1(std::int16_t, std::int16_t, std::int16_t third) override {
        // Only the third value is compared. It comes from bytes 4 and 5, high byte first, so a
        // decoder that shifted the fields by one value would be noticed.
        OMBI_FUZZ_CHECK(payload.size() >= 8 &&
                            static_cast<std::uint16_t>(third) == (payload[4] << 8 | payload[5]),
                        "the second report misread");
    }

    // Not owned. The handlers read it on each event, so it has to stay valid until the listener is
    // destroyed.
    const std::vector<devio::Byte>& payload;
};

// Subscribes the listener to one event type if the feature implements the interface that publishes
// it, and does nothing otherwise. This lets the caller try every pairing without knowing which
// class the input chose.
template <class Event, class Interface>
void touch_sensor_listen(touch_sensor_listener& l, const std::shared_ptr<devio::IFeature>& f) {
    // The cast yields null for a feature of another class. The call below names its base
    // explicitly because the listener inherits from four Subscriber types, and an unqualified
    // subscribe would be ambiguous.
    if (auto typed = std::dynamic_pointer_cast<Interface>(f))
        l.devio::Subscriber<Event>::subscribe(typed, devio::immediate_executor());
}

// The listener for the input's class, subscribed to the feature's events; it must be dropped
// before the input's payload.
std::unique_ptr<touch_sensor_listener>
listen_touch_sensor(const std::shared_ptr<devio::IFeature>& feature,
                    const std::vector<devio::Byte>& payload) {
    // Made before the class is known, so for a feature without any of these interfaces the caller
    // still gets a listener, just one with no subscriptions.
    auto l = std::make_unique<touch_sensor_listener>(payload);
    using devio::IFeature1A013DSensor;
    using devio::IIFeature1A013DSensor;
    touch_sensor_listen<devio::IIFeature6100TouchPadRawXY::Report,
                        devio::IFeature6100TouchPadRawXY>(*l, feature);
    touch_sensor_listen<devio::IIFeature9001TestPMW3816::Event, devio::IFeature9001TestPMW3816>(
        *l, feature);
    touch_sensor_listen<IIFeature1A013DSensor::RawXYZReport, IFeature1A013DSensor>(*l, feature);
    // The sensor publishes its two reports as separate event types, so it needs a second
    // subscription. Without this one onNotif1 would not be called.
    touch_sensor_listen<IIFeature1A013DSensor::Notif1Report, IFeature1A013DSensor>(*l, feature);
    return l;
}

OMBI_FUZZ_OPERATIONS(Feature6010Gestures) {
    auto* f = dynamic_cast<devio::IFeature6010Gestures*>(&feature);
    // Value-initialised, so the set call below passes defined flags even when the get call fails
    // and leaves them untouched.
    devio::IIFeature6010Gestures::Flags a{}, b{}, c{}, d{};
    (void)f->GetGestureFlags(a, b, c, d);
    (void)f->SetGestureFlags(a);
}

OMBI_FUZZ_OPERATIONS(Feature6012Gestures) {
    auto* f = dynamic_cast<devio::IFeature6012Gestures*>(&feature);
    devio::IIFeature6012Gestures::Flags a{}, b{}, c{}, d{};
    (void)f->GetGestureFlags(a, b, c, d);
    (void)f->SetGestureFlags(a);
}

OMBI_FUZZ_OPERATIONS(Feature6100TouchPadRawXY) {
    auto* f = dynamic_cast<devio::IFeature6100TouchPadRawXY*>(&feature);
    devio::IIFeature6100TouchPadRawXY::TouchPadInfo info;
    // The structure is examined only after success. The call that follows passes null to take the
    // path where the caller wants no result.
    if (f->GetTouchPadInfo(&info))
        OMBI_FUZZ_CHECK(info.word13 <= 0xFFFF, "word13 beyond its two bytes");
    (void)f->GetTouchPadInfo(nullptr);
    // The set call below passes 0x1FF, which needs nine bits and so exceeds the single byte the
    // state is read into.
    std::uint8_t state = 0;
    (void)f->GetRawReportState(&state);
    (void)f->GetRawReportState(nullptr);
    (void)f->SetRawReportStateNow(0x1FF);
}

OMBI_FUZZ_OPERATIONS(Feature9001TestPMW3816) {
    auto* f = dynamic_cast<devio::IFeature9001TestPMW3816*>(&feature);
    // The read is made twice, with a place for the result and with null, so that both ways of
    // calling it are covered.
    std::uint8_t value = 0;
    (void)f->GetValue(5, &value);
    (void)f->GetValue(5, nullptr);
    (void)f->SetValue(1, 2);
    (void)f->Command2();
    (void)f->SetWord(0x1234);
}

OMBI_FUZZ_OPERATIONS(Feature1A013DSensor) {
    auto* f = dynamic_cast<devio::IFeature1A013DSensor*>(&feature);
    (void)f->SetParameters(1, 2, 0x0304, 5, 6, 0x0708, 0x090A, 0x0B0C);
    // The read below mixes real pointers with three nulls, so each output has to be handled on its
    // own: a null in the middle must not stop h, the last one, from being dealt with.
    std::uint8_t b = 0, d = 0;
    std::uint16_t c = 0, h = 0;
    (void)f->GetParameters(&b, &c, &d, nullptr, nullptr, nullptr, &h);
    std::uint8_t value = 0;
    (void)f->GetSetting(&value);
    (void)f->GetValue(nullptr);
    (void)f->SetSetting(7);
}

// Shared by both gesture classes, whose flags use the same codec. It runs every check on each
// input and does not consult function.
void gesture_flags_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    namespace c = devio::gesture_flags;
    const auto eight = c::decodeFlags<8>(p);
    const auto four = c::decodeFlags<4>(p);
    // Both widths need the same four bytes, one for each group of flags, although the narrower one
    // uses just half of each byte.
    OMBI_FUZZ_CHECK(eight.has_value() == (n >= 4) && four.has_value() == (n >= 4),
                    "the flags refuse wrongly");
    // Testing eight is enough to dereference four as well, since the check above ties both to the
    // same length.
    if (eight)
        for (std::size_t i = 0; i < 4; ++i) {
            // Unpacking and packing must restore the byte. For 0xA5 the eight flags give back
            // 0xA5, while the four flags cover the low half only and give 0x05.
            OMBI_FUZZ_CHECK(c::packFlags((*eight)[i]) == p[i], "eight flags do not round-trip");
            OMBI_FUZZ_CHECK(c::packFlags((*four)[i]) == (p[i] & 0x0F),
                            "four flags do not round-trip");
        }
    OMBI_FUZZ_CHECK(c::answerComplete(p) == (n >= 4), "an answer's length judged wrongly");
}

OMBI_FUZZ_CODECS(Feature6010Gestures) {
    gesture_flags_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature6012Gestures) {
    gesture_flags_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature6100TouchPadRawXY) {
    const std::size_t n = p.size();
    namespace c = devio::touch_pad_raw_xy;
    const auto info = c::decodeInfo(p);
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 16), "the pad's description refuses wrongly");
    // Words in this description have their high byte first, and the flag byte9Bit0 is the lowest
    // bit of byte 9: 0x03 sets it, 0x02 does not.
    if (info)
        OMBI_FUZZ_CHECK(info->word0 == (p[0] << 8 | p[1]) && info->byte15 == p[15] &&
                            info->byte9Bit0 == ((p[9] & 1) != 0),
                        "the pad's description misread");
    OMBI_FUZZ_CHECK(c::decodeState(p).has_value() == (n >= 1), "the state refuses wrongly");
    const auto d = c::decodeDualXY(p);
    OMBI_FUZZ_CHECK(d.has_value() == (n >= 16), "the touch points refuse wrongly");
    // The first comparison relies on signed14 itself, so the second one checks the result without
    // it: the low 14 bits must survive the sign extension. Bytes 3F FF become -1, and -1 & 0x3FFF
    // is 0x3FFF again. The top two bits of the pair are left out of that comparison.
    if (d)
        OMBI_FUZZ_CHECK(d->x1 == c::signed14(static_cast<std::uint16_t>(p[2] << 8 | p[3])) &&
                            (d->x1 & 0x3FFF) == ((p[2] << 8 | p[3]) & 0x3FFF),
                        "a coordinate misread");
}

OMBI_FUZZ_CODECS(Feature9001TestPMW3816) {
    const std::size_t n = p.size();
    namespace c = devio::test_pmw3816;
    const auto fault = c::trackingFault(p);
    const auto t = c::decodeTracking(p);
    // trackingFault and decodeTracking judge the same payload separately and must agree: a value
    // exists exactly when no fault is named.
    OMBI_FUZZ_CHECK(t.has_value() == (fault == c::TrackingFault::none), "a fault not refused");
    // Too short is reported for fewer than 16 bytes and for nothing else. Byte 12 is read only
    // when markerSet was reported, which the first half allows only for a payload long enough to
    // have that byte.
    OMBI_FUZZ_CHECK((fault == c::TrackingFault::tooShort) == (n < 16) &&
                        (fault != c::TrackingFault::markerSet || p[12] != 0),
                    "a tracking fault misjudged");
    // As in the listener, the byte order depends on the field: word2 has its low byte first,
    // word14 its high byte first.
    if (t)
        OMBI_FUZZ_CHECK(t->word2 == (p[3] << 8 | p[2]) && t->word14 == (p[14] << 8 | p[15]),
                        "a tracking word misread");
    const auto frame = c::decodeFrameCapture(p);
    // A frame has the same minimum length as a tracking report but no marker rule, so a payload
    // with byte 12 set is refused as tracking and still accepted as a frame.
    OMBI_FUZZ_CHECK(frame.has_value() == (n >= 16) && (!frame || *frame == p),
                    "a frame refused or changed wrongly");
    OMBI_FUZZ_CHECK(c::decodeValue(p).has_value() == (n >= 1), "a value refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1A013DSensor) {
    const std::size_t n = p.size();
    namespace c = devio::sensor_3d;
    const auto params = c::decodeParameters(p);
    OMBI_FUZZ_CHECK(params.has_value() == (n >= 11), "the parameters refuse wrongly");
    if (params) {
        // Written back behind a leading byte, the block is what was read.
        const std::vector<devio::Byte> back = c::setParametersParams(0xA5, *params);
        // The 11 bytes read plus the leading one make 12. The size is compared first, which bounds
        // std::equal to 11 bytes of p, and p is known to hold that many. Bytes after the eleventh
        // play no part.
        OMBI_FUZZ_CHECK(back.size() == 12 && back[0] == 0xA5 &&
                            std::equal(back.begin() + 1, back.end(), p.begin()),
                        "the parameters do not round-trip");
    }
    const auto triple = c::decodeTriple(p);
    // Three 16-bit values would fit in six bytes, but the decoder asks for eight, the same minimum
    // the listener expects for both sensor reports.
    OMBI_FUZZ_CHECK(triple.has_value() == (n >= 8), "the three values refuse wrongly");
    OMBI_FUZZ_CHECK(c::decodeByte(p).has_value() == (n >= 1), "a byte refuses wrongly");
}

} // namespace
