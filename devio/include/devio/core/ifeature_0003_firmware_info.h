#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/runtime/future.h"

namespace devio {

// What firmware a device runs: its firmware entities (type, prefix, BCD version and build,
// active flag), the entity count with the unit identifier and model words, and the serial
// number. The synchronous and asynchronous form of a function share its name.
class IFeature0003FirmwareInfo {
public:
    struct GetEntityCountResponse {
        int count = 0;
        std::uint32_t unitId = 0;
        int transport = 0;
        int pid1 = 0;
        int pid2 = 0;
        int pid3 = 0;
        int extendedModelId = 0;
    };
    struct GetFwInfoResponse {
        int entity = 0;
        int type = 0;
        std::string prefix;
        std::uint16_t bcdVersion = 0;
        std::uint16_t bcdBuild = 0;
        std::string version;
        std::string build;
        bool active = false;
        std::vector<Byte> extra_data;
    };
    struct GetDeviceSerialNumberResponse {
        std::string serialNumber;
        std::vector<Byte> serialNumberBytes;
    };
    struct GetModelIdResponse {
        std::uint32_t model = 0;
    };
    struct GetExtendedModelIdResponse {
        int extendedModelId = 0;
    };
    struct GetFwInfoStringResponse {
        // Ends in the unit identifier, which names the one unit: log it at debug level only.
        std::string fwinfo;
        int featureIndex = 0;
        int featureVersion = 0;
        int entity = 0;
    };
    struct GetFwFormattedVersionResponse {
        std::string formattedVersion;
    };

    virtual ~IFeature0003FirmwareInfo() = default;

    virtual bool GetEntityCount(int* count, std::uint32_t* unitId, int* transport, int* pid1,
                                int* pid2, int* pid3, int* extendedModelId, Cached cached) = 0;
    virtual future<GetEntityCountResponse> GetEntityCount(Cached cached) = 0;
    // Version and build as four upper-case hex digits.
    virtual bool GetFwInfo(int entity, int* fwType, std::string* prefix, std::string* version,
                           std::string* build, int* rdnf, std::vector<Byte>* extra_data,
                           Cached cached) = 0;
    // `rdnf` is the whole byte whose bit 0 is the active flag.
    virtual bool GetFwInfo(int entity, int* fwType, std::string* prefix, std::uint16_t* bcdVersion,
                           std::uint16_t* bcdBuild, int* rdnf, std::vector<Byte>* extra_data,
                           Cached cached) = 0;
    virtual future<GetFwInfoResponse> GetFwInfo(int entity, Cached cached) = 0;
    // Empty on failure (the thread's last error says why).
    virtual std::string GetFwInfoString(int* featureIndex, int* featureVersion, int* entity) = 0;
    virtual future<GetFwInfoStringResponse> GetFwInfoString() = 0;
    // kind 0: the entity whose prefix is MPO, MPK or MPM; kind 1: BOT or BL1 to BL9.
    virtual bool GetFwFormattedVersion(int kind, std::string* text, std::uint16_t* bcdBuild,
                                       std::uint16_t* bcdVersion, int* rdnf) = 0;
    // The first entity of firmware type 0.
    virtual bool GetFwFormattedVersion(std::string* text) = 0;
    virtual future<GetFwFormattedVersionResponse> GetFwFormattedVersion() = 0;
    virtual bool GetModelId(std::uint32_t* model) = 0;
    virtual future<GetModelIdResponse> GetModelId() = 0;
    virtual bool GetExtendedModelId(int* extendedModelId, Cached cached) = 0;
    virtual future<GetExtendedModelIdResponse> GetExtendedModelId() = 0;
    // Appends the twelve bytes to `serialNumberBytes`.
    virtual bool GetDeviceSerialNumber(std::string* serialNumber,
                                       std::vector<Byte>* serialNumberBytes, Cached cached) = 0;
    virtual future<GetDeviceSerialNumberResponse> GetDeviceSerialNumber(Cached cached) = 0;
    virtual bool FindFwInfoByType(int fwType, std::string* prefix, std::uint16_t* bcdVersion,
                                  std::uint16_t* bcdBuild, int* rdnf,
                                  std::vector<Byte>* extra_data) = 0;
};

} // namespace devio
