/*
 * Switches onboard mode, selects the active profile and its resolution, and reads or writes
 * profile memory by sector and address. Writing is a sequence: BeginWrite, then WriteData, then
 * EndWrite. The class declares no field for a write in progress, so callers must keep two
 * sequences from overlapping.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8100_onboard_profiles.h"

namespace devio {

class Feature8100OnboardProfiles : public Feature,
                                   public FeatureCreator<Feature8100OnboardProfiles>,
                                   public IFeature8100OnboardProfiles {
public:
    Feature8100OnboardProfiles(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol);
    ~Feature8100OnboardProfiles() override;

    bool GetOnboardProfilesInfo(OnboardProfilesInfo* info) override;
    bool SetOnboardMode(bool onboard) override;
    bool IsOnboardMode(bool* onboard) override;
    bool SetActiveProfile(int profile) override;
    bool GetActiveProfile(int* profile) override;
    bool ReadData(int sector, int sectorAddr, std::uint8_t count, std::vector<Byte>* data) override;
    bool ReadData(int sector, int sectorAddr, std::vector<Byte>* data) override;
    // Place and size are fixed here for the whole write, because WriteData is given only bytes and
    // EndWrite nothing.
    bool BeginWrite(int sector, int sectorAddr, int size) override;
    bool WriteData(const std::vector<Byte>& data, int* result) override;
    bool EndWrite() override;
    bool ExecuteMacro(int first, int second) override;
    bool GetCRC(int sector, std::vector<Byte>* crc) override;
    bool GetActiveProfileResolution(int* index) override;
    bool SetActiveProfileResolution(int index) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Sends and logs "<name> failed" when the request fails.
    bool request(const char* name, Byte function, const std::vector<Byte>& params,
                 std::vector<Byte>& payload);
    // Serves both ReadData overloads: an empty count means the caller gave none, which stays
    // distinct from a count of 0.
    bool read(int sector, int sectorAddr, std::optional<std::uint8_t> count,
              std::vector<Byte>* data);
};

} // namespace devio
