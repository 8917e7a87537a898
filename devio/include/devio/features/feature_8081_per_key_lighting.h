/*
 * Offers seven RGB zone and frame operations in three forms: a blocking call returning a bool, an
 * _Async call returning a future, and a _Report call returning bytes to the caller. The private
 * helpers sendChecked, sendAsync and report mirror those forms and take the same name, function
 * and optional block, so one encoding of the arguments can serve all three. An empty block stands
 * for arguments that did not fit.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8081_per_key_lighting.h"

namespace devio {

class Feature8081PerKeyLighting : public Feature,
                                  public FeatureCreator<Feature8081PerKeyLighting>,
                                  public IFeature8081PerKeyLighting {
public:
    Feature8081PerKeyLighting(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature8081PerKeyLighting() override;

    bool GetInfo(PerKeyInfoBlock& block) override;

    bool SetIndividualRgbZones(std::vector<RgbZone> zones) override;
    bool SetConsecutiveRgbZones(ConsecutiveRgbZones zones) override;
    bool SetConsecutiveRgbZonesDeltaCompression_5bit(DeltaBlock5bit block) override;
    // Takes the same argument type as the uncompressed SetConsecutiveRgbZones, while the 5-bit
    // form has its own block type, so changing between compressions means building a different
    // argument.
    bool SetConsecutiveRgbZonesDeltaCompression_4bit(ConsecutiveRgbZones zones) override;
    bool SetRangeRgbZones(std::vector<RgbZoneRange> ranges) override;
    bool SetRgbZonesSingleValue(RgbZonesSingleValue zones) override;
    bool FrameEnd(Byte frameFlags, std::uint16_t frameValueA, std::uint16_t frameValueB) override;

    // The zones are taken by value, so the caller may change or destroy its own vector as soon as
    // the call returns, even with the future still pending.
    future<void> SetIndividualRgbZones_Async(std::vector<RgbZone> zones) override;
    future<void> SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) override;
    future<void> SetConsecutiveRgbZonesDeltaCompression_5bit_Async(DeltaBlock5bit block) override;
    future<void>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Async(ConsecutiveRgbZones zones) override;
    future<void> SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) override;
    future<void> SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) override;
    future<void> FrameEnd_Async(Byte frameFlags, std::uint16_t frameValueA,
                                std::uint16_t frameValueB) override;

    std::vector<Byte> SetIndividualRgbZones_Report(std::vector<RgbZone> zones) override;
    std::vector<Byte> SetConsecutiveRgbZones_Report(ConsecutiveRgbZones zones) override;
    std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_5bit_Report(DeltaBlock5bit block) override;
    std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Report(ConsecutiveRgbZones zones) override;
    std::vector<Byte> SetRangeRgbZones_Report(std::vector<RgbZoneRange> ranges) override;
    std::vector<Byte> SetRgbZonesSingleValue_Report(RgbZonesSingleValue zones) override;
    std::vector<Byte> FrameEnd_Report(Byte frameFlags, std::uint16_t frameValueA,
                                      std::uint16_t frameValueB) override;

private:
    // A block that did not fit (empty) is refused with WrongSize, nothing sent.
    bool sendChecked(const char* name, Byte function, const std::optional<Bytes>& block,
                     Bytes& answer);
    // The block can be empty here as well, and a future<void> has no value with which to say so.
    future<void> sendAsync(const char* name, Byte function, const std::optional<Bytes>& block);
    // Keep its block the same as the one given to the sending helpers, or the bytes returned would
    // differ from those sent.
    std::vector<Byte> report(const char* name, Byte function, const std::optional<Bytes>& block);
    // Answer checks shared by the 4- and 5-bit consecutive forms.
    bool consecutiveEcho(const char* name, Byte function, const std::optional<Bytes>& block,
                         Byte echo);
};

} // namespace devio
