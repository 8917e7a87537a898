/*
 * Manages the configuration profiles of feature 8137: lists them with their flags, reports the
 * current status, selects one, and reads or changes their names. Profiles are addressed by a byte,
 * and GetInfo supplies the count and the name length that callers need before working with the
 * others.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8137_configuration_profiles.h"

namespace devio {

class Feature8137ConfigurationProfiles : public Feature,
                                         public FeatureCreator<Feature8137ConfigurationProfiles>,
                                         public IFeature8137ConfigurationProfiles {
public:
    Feature8137ConfigurationProfiles(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature8137ConfigurationProfiles() override;

    bool GetInfo(std::uint8_t& count, std::uint8_t* maxNameLength,
                 std::vector<ProfileFlags>& entries) override;
    bool GetStatus(ConfigurationProfileStatus* status) override;
    bool SetProfile(std::uint8_t profile) override;
    bool GetProfileName(std::uint8_t index, ProfileName& name) override;
    // The string carries its own size, so a zero character inside it does not end it. Its length
    // can exceed what the device holds; compare it with the maxNameLength from GetInfo.
    bool SetProfileName(std::uint8_t index, const std::string& name) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
