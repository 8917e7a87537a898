/*
 * Reads, writes and resets a device's friendly name, either whole or one chunk at a time, and
 * reads the default name the same two ways. GetNameHelper fetches a chunk of either name, told
 * apart by the function number.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_0007_device_friendly_name.h"

namespace devio {

class Feature0007DeviceFriendlyName : public Feature,
                                      public FeatureCreator<Feature0007DeviceFriendlyName>,
                                      public IFeature0007DeviceFriendlyName {
public:
    Feature0007DeviceFriendlyName(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                  ProtocolType protocol);
    ~Feature0007DeviceFriendlyName() override;

    bool GetFriendlyNameLen(std::uint16_t* nameLen, std::uint16_t* nameMaxLen,
                            std::uint16_t* defaultNameLen) override;
    bool GetFriendlyName(std::string* name) override;
    bool GetFriendlyName(std::uint16_t charIndex, std::vector<Byte>* chunk) override;
    bool GetDefaultFriendlyName(std::string* name) override;
    bool GetDefaultFriendlyName(std::uint16_t charIndex, std::vector<Byte>* chunk) override;
    // A name is cut to the device's room without splitting a UTF-8 sequence, then cut into chunks
    // of 15 bytes. Twenty bytes make a full chunk at index 0 and one at index 15 with five name
    // bytes and ten zeros.
    bool SetFriendlyName(const std::string& name) override;
    bool SetFriendlyName(std::uint16_t charIndex, const std::vector<Byte>& chunk) override;
    bool ResetFriendlyName() override;

private:
    // One chunk of function 1 or 2; `operation` names the caller in the log lines.
    bool GetNameHelper(std::uint16_t charIndex, std::vector<Byte>* chunk, int function,
                       const char* operation);
};

} // namespace devio
