/*
 * Addresses lighting by position: a zone index, then an effect index within that zone, with a
 * block of parameter bytes of free length when an effect is set. Results come back through
 * out-pointers and success as a bool. The class declares no fields of its own, so no zone table is
 * held here between calls.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8071_rgb_effects.h"

namespace devio {

class Feature8071RGBEffects : public Feature,
                              public FeatureCreator<Feature8071RGBEffects>,
                              public IFeature8071RGBEffects {
public:
    Feature8071RGBEffects(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature8071RGBEffects() override;

    bool GetInfo(Info* info) override;
    bool GetZoneInfo(int zone_index, ZoneInfo* info) override;
    bool GetEffectInfo(int zone_index, int effect_index, EffectInfo* info) override;
    bool GetExtendedInfo(ExtendedInfo* info) override;
    bool SetEffectByIndex(int zone_index, int effect_index,
                          const std::vector<Byte>& params) override;
    // The future holds no value, so unlike SetEffectByIndex there is no bool to test once it
    // completes.
    future<void> SetEffectByIndex_Async(int zone_index, int effect_index,
                                        const std::vector<Byte>& params) override;
    bool GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2, std::uint8_t* o3,
                     std::uint8_t* o4, std::uint8_t* o5, std::uint8_t* o6,
                     std::uint8_t* o7) override;
    // The values go in as int but GetNvConfig hands out bytes, so only 0 to 255 can survive a
    // round trip.
    bool SetNvConfig(int config, int value1, int value2, int value3, int value4, int value5,
                     int value6, int value7) override;
    bool GetFlags(int* value1, int* value2) override;
    bool SetFlags(int value1, int value2) override;
    bool GetZoneValues(int zone_index, const std::uint8_t& selector, ZoneValues* values) override;
    bool SetIndexPair(int first, int second) override;
    // The array parameter is really a pointer and the 2 is not enforced, so the caller must
    // provide room for two 16-bit values.
    bool GetValues(int* value, std::uint16_t pair[2]) override;
    bool SetValues(int value, int pair) override;
    bool GetOption(int* value) override;
    bool SetOption(int value) override;
    bool SetZoneValue(int zone_index, int value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
