/*
 * Declares a feature that reads and writes what a device keeps about its hosts: status, data
 * blocks, friendly names and operating system versions, each addressed by a host index. Names also
 * travel in chunks placed by an offset. Names already read are kept in a small cache under a
 * mutex, and a caller of GetHostFriendlyName chooses with useCache whether a kept name will do.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1815_hosts_infos.h"

namespace devio {

class Feature1815HostsInfos : public Feature,
                              public FeatureCreator<Feature1815HostsInfos>,
                              public IFeature1815HostsInfos {
public:
    Feature1815HostsInfos(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature1815HostsInfos() override;

    bool GetFeatureInfos(std::int32_t* capabilityMask, std::int16_t* nbHost,
                         std::int16_t* currHost) override;
    bool GetHostInfos(std::int16_t hostIndex, std::int16_t* currHost, std::int16_t* status,
                      std::int16_t* infoByte2, std::int16_t* infoByte3, std::int16_t* nameLength,
                      std::int16_t* infoByte5) override;
    bool GetHostBlock(std::int16_t hostIndex, std::int16_t blockIndex,
                      std::vector<Byte>* block) override;
    bool GetHostFriendlyName(std::int16_t hostIndex, std::string* name, bool useCache) override;
    bool GetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                  std::vector<Byte>* chunk) override;
    bool SetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                  std::vector<Byte> chunk) override;
    bool SendFunction5(std::int16_t hostIndex, std::int16_t value) override;
    bool SendFunction6(std::int16_t hostIndex) override;
    // The host index is both an input and an output, so the caller can see which host the answer
    // names.
    bool GetHostOSVersion(std::int16_t hostIndex, std::int16_t* hostIndexOut, std::int16_t* OSType,
                          std::int32_t* OSMajorVersion, std::int32_t* OSMinorVersion,
                          std::int32_t* OSPatchVersion) override;
    bool SetHostOSVersion(std::int16_t hostIndex, std::int16_t OSType, std::int32_t OSMajorVersion,
                          std::int32_t OSMinorVersion, std::int32_t OSPatchVersion) override;

private:
    // Sends `params` and ignores the answer's bytes.
    bool send_plain(Byte function, const std::vector<Byte>& params);

    // The names read so far, hosts 0 to 19. Guarded by m_names_mutex, which is never held
    // while a request is out: overlapping calls each read the name and the last one stores it.
    std::mutex m_names_mutex;
    // Validity is kept apart from the text, so an empty name can be told from one not yet read.
    // The braces start every entry as false.
    std::array<bool, 20> m_name_valid{};
    // Valid indexes are 0 to 19, while host indexes are signed 16-bit values: -1 or 20 would fall
    // outside both arrays, so a range check has to come before any access.
    std::array<std::string, 20> m_names;
};

} // namespace devio
