/*
 * Describes and controls RGB zones and effects, holding no zone table: indexes come from the
 * caller and are checked here only for fitting in a byte. One describe function answers for the
 * whole device, a zone, an effect or the extended info, depending on the parameters sent. Several
 * settings share one function for reading and writing, told apart by a leading 0x00 or 0x01.
 * Effects can be set with a wait for the reply or through a future, and two kinds of device report
 * are passed on to listeners.
 */
#include "devio/features/feature_8071_rgb_effects.h"

#include "devio/features/color_led_effects_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8071RGBEffects";
namespace codec = color_led_effects;

// With high() below, splits a number into the bytes sent to the device: 0x1234 gives low 0x34 and
// high 0x12. Going through unsigned keeps the shift well defined for negative input, and bits
// above the low sixteen are lost.
Byte low(int v) {
    return static_cast<Byte>(static_cast<unsigned>(v) & 0xFF);
}
Byte high(int v) {
    return static_cast<Byte>(static_cast<unsigned>(v) >> 8 & 0xFF);
}
} // namespace

Feature8071RGBEffects::Feature8071RGBEffects(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8071RGBEffects::~Feature8071RGBEffects() = default;

bool Feature8071RGBEffects::GetInfo(Info* info) {
    // 0xFF in both index positions asks about the device as a whole. GetZoneInfo puts a real zone
    // in the first position, and GetEffectInfo fills both.
    return get_decoded(codec::rgbFunctionDescribe, {0xFF, 0xFF, 0x00}, Cached::No,
                       codec::decodeRgbInfo, [&](const codec::RgbInfo& v) {
                           if (info)
                               *info = Info{v.count, v.info1, v.info2, v.info3};
                       });
}

bool Feature8071RGBEffects::GetZoneInfo(int zone_index, ZoneInfo* info) {
    ZoneInfo scratch;
    ZoneInfo& out = info ? *info : scratch;
    out.index = zone_index;
    // Cleared before any check, so a failed call leaves id and effect count at 0; the info member
    // keeps its earlier content until a reply has been accepted.
    out.id = out.effect_count = 0;
    const auto zone = codec::indexByte(zone_index);
    if (!zone) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::rgbFunctionDescribe, {*zone, 0xFF, 0x00}, payload, Cached::No))
        return false;
    // This reply must have at least six bytes before it is decoded.
    const auto v = payload.size() > 5 ? codec::decodeRgbZoneInfo(payload) : std::nullopt;
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A reply naming another zone is refused before its id and effect count reach the caller.
    if (v->echo != zone_index) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    out.id = v->id;
    out.effect_count = v->effectCount;
    out.info = v->info;
    return true;
}

bool Feature8071RGBEffects::GetEffectInfo(int zone_index, int effect_index, EffectInfo* info) {
    // Set ahead of the index checks, so an id of -1 after the call shows that no effect was read.
    if (info)
        info->id = -1;
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    if (!zone || !effect) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return get_decoded(codec::rgbFunctionDescribe, {*zone, *effect, 0x00, 0x00}, Cached::No,
                       codec::decodeEffectInfo, [&](const codec::EffectInfo& v) {
                           if (info)
                               *info = EffectInfo{v.id, v.info1, v.info2};
                       });
}

// The info argument is both input and output: its two selectors choose what is requested and must
// be set by the caller beforehand. With null, the selectors of a default ExtendedInfo are used and
// the result is thrown away.
bool Feature8071RGBEffects::GetExtendedInfo(ExtendedInfo* info) {
    ExtendedInfo scratch;
    ExtendedInfo& out = info ? *info : scratch;
    std::vector<Bytes> parts;
    // The answer comes in several parts, requested in order from 0 and collected for one joint
    // decode. Each is checked against its own minimum length, and the first failure ends the call.
    for (std::size_t part = 0; part < codec::extendedParts; ++part) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(
                codec::rgbFunctionDescribe,
                codec::extendedPartParams(out.selector1, out.selector2, static_cast<Byte>(part)),
                payload, Cached::No))
            return false;
        if (payload.size() < codec::extendedPartLength(part)) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        parts.push_back(std::move(payload));
    }
    const auto v = codec::decodeExtendedInfo(parts);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The result fields are copied after the parts have been decoded together, so a failure at any
    // part leaves the caller's struct unchanged.
    out.kind = v->kind;
    out.value1 = v->value1;
    out.value2 = v->value2;
    out.value3 = v->value3;
    out.value4 = v->value4;
    out.value5 = v->value5;
    out.flag = v->flag;
    out.data1 = v->data1;
    out.data2 = v->data2;
    out.data3 = v->data3;
    return true;
}

bool Feature8071RGBEffects::SetEffectByIndex(int zone_index, int effect_index,
                                             const std::vector<Byte>& params) {
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    // Indexes that do not fit a byte are refused rather than cut, since a shortened index would
    // address a different zone or effect.
    if (!zone || !effect) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature8071RGBEffects::SetEffectByIndex",
                   "Feature8071RGBEffects::SetEffectByIndex zone %d effect %d beyond a byte, "
                   "nothing sent",
                   zone_index, effect_index);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::rgbFunctionSetEffect,
                              codec::setEffectParams(*zone, *effect, params), payload, Cached::No);
}

future<void> Feature8071RGBEffects::SetEffectByIndex_Async(int zone_index, int effect_index,
                                                           const std::vector<Byte>& params) {
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    // A refused index is reported through the returned future, not through the last error as in
    // SetEffectByIndex.
    if (!zone || !effect)
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionVxl20InvalidArgument()));
    future<std::vector<Byte>> answer =
        send(codec::rgbFunctionSetEffect, codec::setEffectParams(*zone, *effect, params),
             Cached::No, &match_first_byte, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // The reply's bytes are of no use to the caller, so the continuation reduces the answer to
    // completion or failure.
    return answer.then(wait_and_discard_response,
                       "decoding Feature8071RGBEffects::SetEffectByIndex_Async response");
}

bool Feature8071RGBEffects::GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2,
                                        std::uint8_t* o3, std::uint8_t* o4, std::uint8_t* o5,
                                        std::uint8_t* o6, std::uint8_t* o7) {
    std::vector<Byte> payload;
    // The leading 0x00 makes this a read; SetNvConfig sends 0x01 to the same function. The config
    // follows, high byte first.
    if (!sendFeatureCommand(codec::rgbFunctionNvConfig, {0x00, high(config), low(config)}, payload,
                            Cached::No))
        return false;
    if (payload.size() < 6)
        return false;
    store_out(o1, payload[3]);
    store_out(o2, payload[4]);
    store_out(o3, payload[5]);
    // The last four outputs are optional in the reply. With six to nine bytes the call still
    // returns true but leaves o4 to o7 untouched, so a caller should initialise them beforehand.
    if (payload.size() >= 10) {
        store_out(o4, payload[6]);
        store_out(o5, payload[7]);
        store_out(o6, payload[8]);
        store_out(o7, payload[9]);
    }
    return true;
}

bool Feature8071RGBEffects::SetNvConfig(int config, int value1, int value2, int value3, int value4,
                                        int value5, int value6, int value7) {
    std::vector<Byte> payload;
    // Ten bytes go out: the write marker, two for the config and one per value. The values start
    // at position 3, the same place GetNvConfig reads them from.
    if (!sendFeatureCommand(codec::rgbFunctionNvConfig,
                            {0x01, high(config), low(config), low(value1), low(value2), low(value3),
                             low(value4), low(value5), low(value6), low(value7)},
                            payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature8071RGBEffects::SetNvConfig",
                   "Feature8071RGBEffects::SetNvConfig failed");
        return false;
    }
    return true;
}

bool Feature8071RGBEffects::GetFlags(int* value1, int* value2) {
    return get_decoded(
        codec::rgbFunctionFlags, {0x00, 0x00, 0x00}, Cached::No,
        [](const Bytes& p) -> std::optional<std::pair<int, int>> {
            // Byte 0 is not used, so three bytes are needed for the two values. Unlike the boolean
            // flags of Feature8070ColorLEDEffects, these are returned as plain numbers from 0 to
            // 255.
            if (p.size() < 3)
                return std::nullopt;
            return std::make_pair(int{p[1]}, int{p[2]});
        },
        [&](const std::pair<int, int>& v) {
            store_out(value1, v.first);
            store_out(value2, v.second);
        });
}

bool Feature8071RGBEffects::SetFlags(int value1, int value2) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::rgbFunctionFlags, {0x01, low(value1), low(value2)}, payload,
                              Cached::No);
}

bool Feature8071RGBEffects::GetZoneValues(int zone_index, const std::uint8_t& selector,
                                          ZoneValues* values) {
    const auto zone = codec::indexByte(zone_index);
    if (!zone) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return get_decoded(
        codec::rgbFunctionZoneValues, {0x00, *zone, selector}, Cached::No,
        [](const Bytes& p) { return codec::decodeFourWords(p, 3); },
        [&](const std::vector<int>& v) {
            if (values)
                *values = ZoneValues{v[0], v[1], v[2], v[3]};
        });
}

bool Feature8071RGBEffects::SetIndexPair(int first, int second) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::rgbFunctionSetIndexPair, {low(first), low(second)}, payload,
                              Cached::No);
}

bool Feature8071RGBEffects::GetValues(int* value, std::uint16_t pair[2]) {
    return get_decoded(codec::rgbFunctionValues, {0, 0, 0, 0, 0, 0}, Cached::No,
                       codec::decodeRgbValues, [&](const codec::RgbValues& v) {
                           store_out(value, v.value);
                           // The caller's array must have room for two elements; the low member
                           // goes to index 0 and the high one to index 1. Null skips the pair but
                           // still delivers the value.
                           if (pair) {
                               pair[0] = v.low;
                               pair[1] = v.high;
                           }
                       });
}

bool Feature8071RGBEffects::SetValues(int value, int pair) {
    std::vector<Byte> payload;
    // Uses the same function as GetValues, which sends six zero bytes to read; the codec builds
    // the parameters for writing.
    return sendFeatureCommand(codec::rgbFunctionValues, codec::rgbValuesParams(value, pair),
                              payload, Cached::No);
}

bool Feature8071RGBEffects::GetOption(int* value) {
    return get_decoded(
        codec::rgbFunctionOption, {0x00}, Cached::No,
        [](const Bytes& p) -> std::optional<int> {
            // The option sits in the second byte, so a one-byte reply is rejected as too short.
            if (p.size() < 2)
                return std::nullopt;
            return int{p[1]};
        },
        [&](int v) { store_out(value, v); });
}

bool Feature8071RGBEffects::SetOption(int value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::rgbFunctionOption, {0x01, low(value)}, payload, Cached::No);
}

bool Feature8071RGBEffects::SetZoneValue(int zone_index, int value) {
    const auto zone = codec::indexByte(zone_index);
    if (!zone) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    // The zone is followed by a zero byte and then the value, high byte first: zone 1 with 0x1234
    // is sent as 0x01, 0x00, 0x12, 0x34.
    return sendFeatureCommand(codec::rgbFunctionSetZoneValue,
                              {*zone, 0x00, high(value), low(value)}, payload, Cached::No);
}

void Feature8071RGBEffects::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // The length check covers both kinds of report. Function numbers other than 0 and 1 fall
    // through below without notifying anyone.
    if (payload.size() < codec::minEventPayload)
        return;
    using Report = IIFeature8071RGBEffects::Report;
    if (function == 0)
        Producer<Report>::produce([payload](Report* r) { r->onSyncReport(payload); },
                                  "IFeature8071RGBEffects::Report::onSyncReport");
    else if (function == 1)
        Producer<Report>::produce([payload](Report* r) { r->onUserActivity(payload); },
                                  "IFeature8071RGBEffects::Report::onUserActivity");
}

} // namespace devio
