#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8070_color_led_effects.h"

namespace devio {

class Feature8070ColorLEDEffects : public Feature,
                                   public FeatureCreator<Feature8070ColorLEDEffects>,
                                   public IFeature8070ColorLEDEffects {
public:
    Feature8070ColorLEDEffects(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol);
    ~Feature8070ColorLEDEffects() override;

    // The version discovery read; the root is asked only without one (until it answers once).
    int version() override;

    bool GetInfo(int* zone_count, int* info1, int* info2) override;
    bool GetZoneInfo(int zone_index, ZoneInfo* info) override;
    bool GetZoneEffectParams(int zone_index, int* value, std::vector<Byte>* params,
                             int effect_index) override;
    bool GetZoneEffectInfo(int zone_index, int effect_index, EffectInfo* info) override;
    bool SetZoneEffectByIndex(int zone_index, int effect_index, const std::vector<Byte>& params,
                              bool no_wait) override;
    bool SetZoneEffect(const int& zone_id, const int& effect_id, const std::vector<Byte>& params,
                       bool no_wait) override;
    bool SetEffectForAllZones(const int& effect_id, const std::vector<Byte>& params,
                              bool no_wait) override;
    future<void> SetZoneEffectByIndexAsync(int zone_index, int effect_index,
                                           const std::vector<Byte>& params) override;
    future<void> SetZoneEffectAsync(const int& zone_id, const int& effect_id,
                                    const std::vector<Byte>& params) override;
    bool IsVersionOneOrLater() override;
    bool GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2, std::uint8_t* o3,
                     std::uint8_t* o4, std::uint8_t* o5) override;
    bool SetNvConfig(int config, int value1, int value2, int value3) override;
    bool GetZoneValues(int zone_index, const std::uint8_t& selector, ZoneValues* values) override;
    bool GetFlags(bool* flag1, bool* flag2) override;
    bool SetFlags(int value1, int value2) override;
    bool GetZoneData(int zone_index, int* first, std::vector<Byte>* rest) override;
    bool SetZone(int zone_index) override;
    bool SetOption(int value) override;
    bool GetZoneState(int zone_index, int* s1, int* s2, int* s3) override;
    bool SetZoneValue(int zone_index, int value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    struct Zone {
        int id = 0;
        std::vector<EffectInfo> effects;
    };

    // Reads the zone table unless it holds zones; cleared again when a read fails.
    bool enumerateZones();
    // The table is filled and holds `zone_index`.
    bool zoneInTable(int zone_index);
    // A "table" operation of version 1 and later: the version, then the table and the index.
    bool versionAndZone(int zone_index);

    // Not guarded: the operations of one object must not run concurrently while the table is
    // being read.
    std::vector<Zone> m_zones;
};

} // namespace devio
