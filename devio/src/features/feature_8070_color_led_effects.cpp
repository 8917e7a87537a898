/*
 * Drives the device's LED zones and the effects each zone offers. The first call that needs it
 * fills m_zones with zone ids and their effects, read from the device one request at a time; later
 * calls use that table to check zone indexes and to turn ids into the index pairs the device
 * expects. Effects are set by index, either waiting for the reply, ignoring it, or through a
 * future. A further group of calls is refused unless the feature version is at least 1. Sync
 * reports from the device are passed on to listeners.
 */
#include "devio/features/feature_8070_color_led_effects.h"

#include <chrono>

#include "devio/core/device.h"
#include "devio/features/color_led_effects_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8070ColorLEDEffects";
namespace codec = color_led_effects;

// Gives the asynchronous setters a future that already holds the invalid-argument exception, so a
// refused index reaches the caller by the same route as a failed send.
future<void> refused_index() {
    return make_exceptional_future<void>(
        std::make_exception_ptr(DevioExceptionVxl20InvalidArgument()));
}
} // namespace

Feature8070ColorLEDEffects::Feature8070ColorLEDEffects(int featureId, Byte featureIndex,
                                                       std::shared_ptr<IDevice> device,
                                                       ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8070ColorLEDEffects::~Feature8070ColorLEDEffects() = default;

// The codec's unknown version is the one the base keeps while it has none.
static_assert(static_cast<int>(codec::unknownVersion) == Feature::unknown_version);

int Feature8070ColorLEDEffects::version() {
    return cached_version(Cached::Yes);
}

bool Feature8070ColorLEDEffects::IsVersionOneOrLater() {
    const int v = version();
    // The upper bound keeps out 255 and anything above it, and the lower bound keeps out 0 and
    // negative numbers, so a version outside 1 to 254 leaves the guarded calls disabled.
    return v >= 1 && v <= 254;
}

// Fills m_zones once and keeps it; a non-empty table is taken as complete. That is why each
// failure below clears it: a half-filled table would pass the first check next time and hide the
// missing zones. A device that reports no zones succeeds with an empty table, so the next call
// asks again.
bool Feature8070ColorLEDEffects::enumerateZones() {
    if (!m_zones.empty())
        return true;
    // The device's clock, so that a test's manual clock times the reads it steps through.
    std::shared_ptr<IDevice> dev = device();
    auto* concrete = dynamic_cast<Device*>(dev.get());
    // The cast yields null for a missing device or another IDevice implementation, and the real
    // clock is used then.
    ombi::platform::clock& clock = concrete ? concrete->clock() : ombi::platform::real_clock();
    dev.reset();
    const auto started = clock.now();
    int count = 0;
    if (!GetInfo(&count, nullptr, nullptr)) {
        m_zones.clear();
        return false;
    }
    for (int j = 0; j < count; ++j) {
        // GetZoneInfo asks for a table that holds the index: the entry comes first.
        m_zones.emplace_back();
        ZoneInfo zone;
        // GetZoneInfo calls enumerateZones in turn. The entry added above makes the table
        // non-empty, so that inner call returns at once instead of starting the enumeration over,
        // and index j passes the range check because the table now holds j + 1 entries.
        if (!GetZoneInfo(j, &zone)) {
            m_zones.clear();
            return false;
        }
        m_zones.back().id = zone.id;
        for (int i = 0; i < zone.effect_count; ++i) {
            EffectInfo effect;
            if (!GetZoneEffectInfo(j, i, &effect)) {
                m_zones.clear();
                return false;
            }
            // Effects are appended in index order, so an effect's position in this vector is the
            // index SetZoneEffect later sends to the device.
            m_zones.back().effects.push_back(effect);
        }
    }
    // The time is measured for the log line alone and has no influence on the result.
    const double ms = std::chrono::duration<double, std::milli>(clock.now() - started).count();
    xlog_print(k_tag, xlog_level_debug, "devio::Feature8070ColorLEDEffects::enumerateZones",
               "Feature8070ColorLEDEffects, enumerated all zones/effects in %0.2fms\n", ms);
    return true;
}

bool Feature8070ColorLEDEffects::zoneInTable(int zone_index) {
    if (!enumerateZones())
        return false;
    // The sign test must come first: cast to size_t, -1 would become a huge number, and the
    // comparison would no longer show the caller's real mistake.
    return zone_index >= 0 && static_cast<std::size_t>(zone_index) < m_zones.size();
}

bool Feature8070ColorLEDEffects::versionAndZone(int zone_index) {
    // The version is tested first, so an unsupported version is refused without starting an
    // enumeration.
    return IsVersionOneOrLater() && zoneInTable(zone_index);
}

bool Feature8070ColorLEDEffects::GetInfo(int* zone_count, int* info1, int* info2) {
    // The count is zeroed before the request, so after a failure the caller finds 0 zones and not
    // a leftover number. The other two outputs change on success only.
    store_out(zone_count, 0);
    return get_decoded(codec::functionGetInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const codec::Info& v) {
                           store_out(zone_count, v.zoneCount);
                           store_out(info1, v.info1);
                           store_out(info2, v.info2);
                       });
}

bool Feature8070ColorLEDEffects::GetZoneInfo(int zone_index, ZoneInfo* info) {
    if (!enumerateZones())
        return false;
    // With a null info the results go into scratch, which keeps the rest of the method free of
    // null checks.
    ZoneInfo scratch;
    ZoneInfo& out = info ? *info : scratch;
    out.index = zone_index;
    // Index, id and effect count are set before the range check, so a failed call leaves an id and
    // count of 0. The info member is written on success only.
    out.id = out.effect_count = 0;
    if (zone_index < 0 || static_cast<std::size_t>(zone_index) >= m_zones.size())
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetZoneInfo, {static_cast<Byte>(zone_index), 0x00},
                            payload, Cached::No))
        return false;
    // At least five bytes are required before decoding; a shorter reply and one the decoder
    // rejects end in the same too-short error.
    const auto v = payload.size() > 4 ? codec::decodeZoneInfo(payload) : std::nullopt;
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The reply names the zone it describes. A mismatch means it belongs to another zone, and
    // storing it would put a wrong id and effect count into the table.
    if (v->echo != zone_index) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature8070ColorLEDEffects::GetZoneInfo",
                   "Feature8070ColorLEDEffects::GetZoneInfo answered for zone %d, not %d", v->echo,
                   zone_index);
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    out.id = v->id;
    out.effect_count = v->effectCount;
    out.info = v->info;
    return true;
}

bool Feature8070ColorLEDEffects::GetZoneEffectParams(int zone_index, int* value,
                                                     std::vector<Byte>* params, int effect_index) {
    if (!zoneInTable(zone_index))
        return false;
    const auto effect = codec::indexByte(effect_index);
    if (!effect) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Cleared once both indexes are accepted, so a request that then fails leaves an empty vector,
    // while a refused index leaves the caller's content alone.
    if (params)
        params->clear();
    return get_decoded(codec::functionGetZoneEffectParams, {static_cast<Byte>(zone_index), *effect},
                       Cached::No, codec::decodeEffectParams, [&](const codec::EffectParams& v) {
                           store_out(value, v.value);
                           if (params)
                               *params = v.params;
                       });
}

bool Feature8070ColorLEDEffects::GetZoneEffectInfo(int zone_index, int effect_index,
                                                   EffectInfo* info) {
    // An id of -1 marks the result as not filled in; it stays when an index is refused or the read
    // fails.
    if (info)
        info->id = -1;
    // The indexes are only checked for fitting a byte, not against m_zones. enumerateZones uses
    // this method while the table is still being built, when the zone's effect list does not yet
    // hold the effect being read.
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    if (!zone || !effect) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return get_decoded(codec::functionGetZoneEffectInfo, {*zone, *effect, 0x00, 0x00}, Cached::No,
                       codec::decodeEffectInfo, [&](const codec::EffectInfo& v) {
                           if (info)
                               *info = EffectInfo{v.id, v.info1, v.info2};
                       });
}

bool Feature8070ColorLEDEffects::SetZoneEffectByIndex(int zone_index, int effect_index,
                                                      const std::vector<Byte>& params,
                                                      bool no_wait) {
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    if (!zone || !effect) {
        xlog_print(k_tag, xlog_level_debug,
                   "devio::Feature8070ColorLEDEffects::SetZoneEffectByIndex",
                   "Feature8070ColorLEDEffects::SetZoneEffectByIndex zone %d effect %d beyond a "
                   "byte, nothing sent",
                   zone_index, effect_index);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // The packet is built once, so the waiting and non-waiting paths send identical bytes.
    const Bytes p = codec::setEffectParams(*zone, *effect, params);
    if (!no_wait) {
        std::vector<Byte> payload;
        return sendFeatureCommand(codec::functionSetZoneEffect, p, payload, Cached::No);
    }
    // The future is dropped on purpose, so true on this path means the command was handed over,
    // not that the device accepted it. A caller that needs the outcome must leave no_wait false.
    send(codec::functionSetZoneEffect, p, Cached::No, &match_first_byte, {}, 0, 0).ignore();
    return true;
}

// Translates ids to positions in m_zones and sends those. For example, if zone id 2 is the table's
// second entry and the effect is that zone's first, the call becomes SetZoneEffectByIndex(1, 0,
// ...).
bool Feature8070ColorLEDEffects::SetZoneEffect(const int& zone_id, const int& effect_id,
                                               const std::vector<Byte>& params, bool no_wait) {
    if (!enumerateZones())
        return false;
    for (std::size_t j = 0; j < m_zones.size(); ++j) {
        if (m_zones[j].id != zone_id)
            continue;
        const auto& effects = m_zones[j].effects;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            if (effects[i].id == effect_id)
                return SetZoneEffectByIndex(static_cast<int>(j), static_cast<int>(i), params,
                                            no_wait);
        }
        // The search ends at the first zone with the requested id; a later entry with the same id
        // is not tried when this one lacks the effect.
        return false;
    }
    return false;
}

// Zones without the effect are skipped and do not count as failures, so the result is true even
// when no zone has it and nothing is sent. A zone that lists the id more than once gets one
// command per match.
bool Feature8070ColorLEDEffects::SetEffectForAllZones(const int& effect_id,
                                                      const std::vector<Byte>& params,
                                                      bool no_wait) {
    if (!enumerateZones())
        return false;
    bool all = true;
    ErrorInfo first_failure;
    for (std::size_t j = 0; j < m_zones.size(); ++j) {
        const auto& effects = m_zones[j].effects;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            if (effects[i].id != effect_id)
                continue;
            // The send stands before the test of all, so remaining zones are still served after a
            // failure; swapping the operands would stop sending at the first one. If the second of
            // three zones fails with X and the third with Y, the third is still tried, and the
            // caller gets false with X as the last error.
            if (!SetZoneEffectByIndex(static_cast<int>(j), static_cast<int>(i), params, no_wait) &&
                all) {
                all = false;
                first_failure = get_last_error();
            }
        }
    }
    // The caller learns why the first set failed, not a later one's reason.
    if (!all)
        set_last_error(first_failure.code());
    return all;
}

future<void>
Feature8070ColorLEDEffects::SetZoneEffectByIndexAsync(int zone_index, int effect_index,
                                                      const std::vector<Byte>& params) {
    const auto zone = codec::indexByte(zone_index);
    const auto effect = codec::indexByte(effect_index);
    if (!zone || !effect)
        return refused_index();
    future<std::vector<Byte>> answer =
        send(codec::functionSetZoneEffect, codec::setEffectParams(*zone, *effect, params),
             Cached::No, &match_first_byte, {}, 0, 0);
    // The executor is set before then(), so the step that waits for the reply and discards its
    // bytes is attached under it. The resulting future carries no data, just completion or the
    // failure.
    answer.set_executor(immediate_executor());
    return answer.then(wait_and_discard_response,
                       "decoding Feature8070ColorLEDEffects::SetZoneEffectByIndexAsync response");
}

future<void> Feature8070ColorLEDEffects::SetZoneEffectAsync(const int& zone_id,
                                                            const int& effect_id,
                                                            const std::vector<Byte>& params) {
    // The table lookup is not asynchronous: when the table is empty, the enumeration runs inside
    // this call before a future is returned. Its failure is turned from the last error into an
    // exception held by the future.
    if (!enumerateZones())
        return make_exceptional_future<void>(exception_for_error(get_last_error()));
    for (std::size_t j = 0; j < m_zones.size(); ++j) {
        if (m_zones[j].id != zone_id)
            continue;
        const auto& effects = m_zones[j].effects;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            if (effects[i].id == effect_id)
                return SetZoneEffectByIndexAsync(static_cast<int>(j), static_cast<int>(i), params);
        }
        break;
    }
    // Reached when no zone has the id or the matching zone lacks the effect; both look like an
    // invalid argument to the caller.
    return refused_index();
}

bool Feature8070ColorLEDEffects::GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2,
                                             std::uint8_t* o3, std::uint8_t* o4, std::uint8_t* o5) {
    if (!IsVersionOneOrLater())
        return false;
    std::vector<Byte> payload;
    // Made unsigned so that the shift is well defined for negative numbers. The config goes out
    // high byte first: 0x1234 is sent as 0x12, 0x34, and bits above the low sixteen are dropped.
    const auto c = static_cast<unsigned>(config);
    if (!sendFeatureCommand(codec::functionGetNvConfig,
                            {static_cast<Byte>(c >> 8 & 0xFF), static_cast<Byte>(c & 0xFF)},
                            payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature8070ColorLEDEffects::GetNvConfig",
                   "Feature8070ColorLEDEffects::GetNvConfig failed");
        return false;
    }
    if (payload.size() < 5)
        return false;
    // The outputs do not follow the reply's order: bytes 2 to 4 fill o1 to o3, and the two leading
    // bytes go to o4 and o5.
    store_out(o1, payload[2]);
    store_out(o2, payload[3]);
    store_out(o3, payload[4]);
    store_out(o4, payload[0]);
    store_out(o5, payload[1]);
    return true;
}

bool Feature8070ColorLEDEffects::SetNvConfig(int config, int value1, int value2, int value3) {
    if (!IsVersionOneOrLater())
        return false;
    const auto c = static_cast<unsigned>(config);
    std::vector<Byte> payload;
    // Five bytes are sent: the config, high byte first as in GetNvConfig, then the low byte of
    // each value. A value of 0x1FF therefore arrives as 0xFF.
    return sendFeatureCommand(codec::functionSetNvConfig,
                              {static_cast<Byte>(c >> 8 & 0xFF), static_cast<Byte>(c & 0xFF),
                               static_cast<Byte>(value1 & 0xFF), static_cast<Byte>(value2 & 0xFF),
                               static_cast<Byte>(value3 & 0xFF)},
                              payload, Cached::No);
}

bool Feature8070ColorLEDEffects::GetZoneValues(int zone_index, const std::uint8_t& selector,
                                               ZoneValues* values) {
    if (!IsVersionOneOrLater())
        return false;
    const auto zone = codec::indexByte(zone_index);
    if (!zone) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return get_decoded(
        codec::functionGetZoneValues, {*zone, selector}, Cached::No,
        [](const Bytes& p) { return codec::decodeFourWords(p, 2); },
        [&](const std::vector<int>& v) {
            if (values)
                *values = ZoneValues{v[0], v[1], v[2], v[3]};
        });
}

bool Feature8070ColorLEDEffects::GetFlags(bool* flag1, bool* flag2) {
    if (!IsVersionOneOrLater())
        return false;
    return get_decoded(
        codec::functionGetFlags, {}, Cached::No,
        [](const Bytes& p) -> std::optional<std::pair<bool, bool>> {
            // Both flags need their own byte, so a reply of fewer than two is rejected before
            // either output is written. Any non-zero byte reads as true.
            if (p.size() < 2)
                return std::nullopt;
            return std::make_pair(p[0] != 0, p[1] != 0);
        },
        [&](const std::pair<bool, bool>& v) {
            store_out(flag1, v.first);
            store_out(flag2, v.second);
        });
}

bool Feature8070ColorLEDEffects::SetFlags(int value1, int value2) {
    if (!IsVersionOneOrLater())
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetFlags,
                              {static_cast<Byte>(value1 & 0xFF), static_cast<Byte>(value2 & 0xFF)},
                              payload, Cached::No);
}

bool Feature8070ColorLEDEffects::GetZoneData(int zone_index, int* first, std::vector<Byte>* rest) {
    if (!versionAndZone(zone_index))
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetZoneData, {static_cast<Byte>(zone_index), 0x00},
                            payload, Cached::No))
        return false;
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(first, payload[0]);
    // The bytes after the first are appended to what the caller's vector already holds, so a reply
    // of 7, 1, 2 gives first = 7 and adds 1, 2 at the end. A one-byte reply adds nothing.
    if (rest)
        rest->insert(rest->end(), payload.begin() + 1, payload.end());
    return true;
}

bool Feature8070ColorLEDEffects::SetZone(int zone_index) {
    if (!versionAndZone(zone_index))
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetZone, {static_cast<Byte>(zone_index), 0x00},
                              payload, Cached::No);
}

bool Feature8070ColorLEDEffects::SetOption(int value) {
    if (!IsVersionOneOrLater())
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetOption, {static_cast<Byte>(value & 0xFF), 0x00},
                              payload, Cached::No);
}

bool Feature8070ColorLEDEffects::GetZoneState(int zone_index, int* s1, int* s2, int* s3) {
    if (!versionAndZone(zone_index))
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetZoneState, {static_cast<Byte>(zone_index), 0x00},
                            payload, Cached::No))
        return false;
    if (payload.size() < 4) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Byte 0 is skipped, which is why four bytes are required for three outputs.
    store_out(s1, payload[1]);
    store_out(s2, payload[2]);
    store_out(s3, payload[3]);
    return true;
}

bool Feature8070ColorLEDEffects::SetZoneValue(int zone_index, int value) {
    if (!versionAndZone(zone_index))
        return false;
    // The value travels as two bytes, high first: 0x1234 becomes 0x12, 0x34, while 70000 (0x11170)
    // loses its top bit and goes out as 0x11, 0x70.
    const auto v = static_cast<unsigned>(value);
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetZoneValue,
                              {static_cast<Byte>(zone_index), static_cast<Byte>(v >> 8 & 0xFF),
                               static_cast<Byte>(v & 0xFF)},
                              payload, Cached::No);
}

void Feature8070ColorLEDEffects::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < codec::minEventPayload)
        return;
    using Report = IIFeature8070ColorLEDEffects::Report;
    // The payload is captured by value, so the callback does not depend on the lifetime of the
    // caller's vector.
    Producer<Report>::produce([payload](Report* r) { r->onSyncReport(payload); },
                              "IFeature8070ColorLEDEffects::Report::onSyncReport");
}

} // namespace devio
