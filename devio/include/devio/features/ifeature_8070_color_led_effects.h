#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x8070: lighting as zones, each with a list of effects. The zone table is read from
// the device once, on first need (1 + zones + zones × effects requests). Zone and effect
// indexes are bytes on the wire: a set with one beyond 255 is refused with
// Vxl20InvalidArgument and nothing is sent. Operations from GetNvConfig on exist from
// version 1 of the feature; on an older one they return false without sending.
class IIFeature8070ColorLEDEffects {
public:
    struct EffectInfo {
        int id = -1;
        std::uint16_t info1 = 0;
        std::uint16_t info2 = 0;
    };
    struct ZoneInfo {
        int index = 0;
        int id = 0;
        int effect_count = 0;
        int info = 0;
    };
    struct ZoneValues {
        int value1 = 0;
        int value2 = 0;
        int value3 = 0;
        int value4 = 0;
    };

    class Report {
    public:
        virtual void onSyncReport(const std::vector<Byte>& payload) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8070ColorLEDEffects() = default;
    [[nodiscard]] virtual bool GetInfo(int* zone_count, int* info1, int* info2) = 0;
    [[nodiscard]] virtual bool GetZoneInfo(int zone_index, ZoneInfo* info) = 0;
    [[nodiscard]] virtual bool GetZoneEffectParams(int zone_index, int* value,
                                                   std::vector<Byte>* params, int effect_index) = 0;
    [[nodiscard]] virtual bool GetZoneEffectInfo(int zone_index, int effect_index,
                                                 EffectInfo* info) = 0;
    // no_wait: queued (an unsent set of the same zone takes these parameters) and true at once.
    [[nodiscard]] virtual bool SetZoneEffectByIndex(int zone_index, int effect_index,
                                                    const std::vector<Byte>& params,
                                                    bool no_wait) = 0;
    // The first zone with the id and its first effect with the id; false when none matches.
    [[nodiscard]] virtual bool SetZoneEffect(const int& zone_id, const int& effect_id,
                                             const std::vector<Byte>& params, bool no_wait) = 0;
    // Every zone's effects with the id; false when any set failed (not when none matched).
    [[nodiscard]] virtual bool
    SetEffectForAllZones(const int& effect_id, const std::vector<Byte>& params, bool no_wait) = 0;
    // An unsent set of the same zone index takes the newest parameters.
    virtual future<void> SetZoneEffectByIndexAsync(int zone_index, int effect_index,
                                                   const std::vector<Byte>& params) = 0;
    // Fails with the table read's error, or Vxl20InvalidArgument when nothing matches.
    virtual future<void> SetZoneEffectAsync(const int& zone_id, const int& effect_id,
                                            const std::vector<Byte>& params) = 0;
    [[nodiscard]] virtual bool IsVersionOneOrLater() = 0;
    [[nodiscard]] virtual bool GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2,
                                           std::uint8_t* o3, std::uint8_t* o4,
                                           std::uint8_t* o5) = 0;
    [[nodiscard]] virtual bool SetNvConfig(int config, int value1, int value2, int value3) = 0;
    [[nodiscard]] virtual bool GetZoneValues(int zone_index, const std::uint8_t& selector,
                                             ZoneValues* values) = 0;
    [[nodiscard]] virtual bool GetFlags(bool* flag1, bool* flag2) = 0;
    [[nodiscard]] virtual bool SetFlags(int value1, int value2) = 0;
    // Appends to `rest` without clearing it.
    [[nodiscard]] virtual bool GetZoneData(int zone_index, int* first, std::vector<Byte>* rest) = 0;
    [[nodiscard]] virtual bool SetZone(int zone_index) = 0;
    [[nodiscard]] virtual bool SetOption(int value) = 0;
    [[nodiscard]] virtual bool GetZoneState(int zone_index, int* s1, int* s2, int* s3) = 0;
    [[nodiscard]] virtual bool SetZoneValue(int zone_index, int value) = 0;
};

class IFeature8070ColorLEDEffects : public IIFeature8070ColorLEDEffects,
                                    public Producer<IIFeature8070ColorLEDEffects::Report> {
public:
    ~IFeature8070ColorLEDEffects() override = default;
};

} // namespace devio
