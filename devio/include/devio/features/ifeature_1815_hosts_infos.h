#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x1815: the hosts a multi-host device knows, each with its information bytes, its
// friendly name (read in chunks and kept for hosts 0 to 19) and its operating system. No
// events; synchronous only. Optional outputs may be null. The setters refuse a host index
// outside 0 to 255, which its byte cannot carry, with Vxl20InvalidArgument and send nothing;
// the readers send its low byte.
class IFeature1815HostsInfos {
public:
    virtual ~IFeature1815HostsInfos() = default;
    [[nodiscard]] virtual bool GetFeatureInfos(std::int32_t* capabilityMask, std::int16_t* nbHost,
                                               std::int16_t* currHost) = 0;
    [[nodiscard]] virtual bool GetHostInfos(std::int16_t hostIndex, std::int16_t* currHost,
                                            std::int16_t* status, std::int16_t* infoByte2,
                                            std::int16_t* infoByte3, std::int16_t* nameLength,
                                            std::int16_t* infoByte5) = 0;
    [[nodiscard]] virtual bool GetHostBlock(std::int16_t hostIndex, std::int16_t blockIndex,
                                            std::vector<Byte>* block) = 0;
    // The name of host 0 to 19, read from the device unless `useCache` finds it kept. An
    // answer describing another host fails with CommandResponseInvalid and keeps nothing.
    [[nodiscard]] virtual bool GetHostFriendlyName(std::int16_t hostIndex, std::string* name,
                                                   bool useCache) = 0;
    [[nodiscard]] virtual bool GetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                                        std::vector<Byte>* chunk) = 0;
    // At most the first 14 bytes of `chunk` are sent; an empty one is refused.
    [[nodiscard]] virtual bool SetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                                        std::vector<Byte> chunk) = 0;
    [[nodiscard]] virtual bool SendFunction5(std::int16_t hostIndex, std::int16_t value) = 0;
    [[nodiscard]] virtual bool SendFunction6(std::int16_t hostIndex) = 0;
    [[nodiscard]] virtual bool GetHostOSVersion(std::int16_t hostIndex, std::int16_t* hostIndexOut,
                                                std::int16_t* OSType, std::int32_t* OSMajorVersion,
                                                std::int32_t* OSMinorVersion,
                                                std::int32_t* OSPatchVersion) = 0;
    [[nodiscard]] virtual bool SetHostOSVersion(std::int16_t hostIndex, std::int16_t OSType,
                                                std::int32_t OSMajorVersion,
                                                std::int32_t OSMinorVersion,
                                                std::int32_t OSPatchVersion) = 0;
};

} // namespace devio
