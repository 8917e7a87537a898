/*
 * Asks a device about the firmware entities it holds and turns the answers into version texts,
 * model ids and a serial number. Most queries come in two forms: one returns a bool and fills the
 * caller's pointers, the other returns a future of a response struct. The searches walk the
 * entities in index order and take the first match; the synchronous walk gets its test as a
 * function pointer, the asynchronous one passes its state along in a shared Search object. The
 * static decoders need only a payload, not a feature object.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/core/firmware_info_codec.h"
#include "devio/core/ifeature_0003_firmware_info.h"

namespace devio {

// Feature 0x0003: what firmware a device runs. No events, no state of its own.
class Feature0003FirmwareInfo : public Feature,
                                public FeatureCreator<Feature0003FirmwareInfo>,
                                public IFeature0003FirmwareInfo {
public:
    using EntityPredicate = bool (*)(const GetFwInfoResponse&);

    Feature0003FirmwareInfo(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature0003FirmwareInfo() override;

    bool GetEntityCount(int* count, std::uint32_t* unitId, int* transport, int* pid1, int* pid2,
                        int* pid3, int* extendedModelId, Cached cached) override;
    future<GetEntityCountResponse> GetEntityCount(Cached cached) override;
    // This overload and the next differ only in the types of the version and build pointers: text
    // here, 16-bit numbers there. Passing nullptr for both makes the call ambiguous, so at least
    // one of them needs a typed pointer.
    bool GetFwInfo(int entity, int* fwType, std::string* prefix, std::string* version,
                   std::string* build, int* rdnf, std::vector<Byte>* extra_data,
                   Cached cached) override;
    bool GetFwInfo(int entity, int* fwType, std::string* prefix, std::uint16_t* bcdVersion,
                   std::uint16_t* bcdBuild, int* rdnf, std::vector<Byte>* extra_data,
                   Cached cached) override;
    future<GetFwInfoResponse> GetFwInfo(int entity, Cached cached) override;
    // Returns the text itself, so unlike the bool queries it has no separate success flag in its
    // signature.
    std::string GetFwInfoString(int* featureIndex, int* featureVersion, int* entity) override;
    future<GetFwInfoStringResponse> GetFwInfoString() override;
    // The walk behind this is walk_entities, which hands `kind` to its chooser together with each
    // entity's type and prefix.
    bool GetFwFormattedVersion(int kind, std::string* text, std::uint16_t* bcdBuild,
                               std::uint16_t* bcdVersion, int* rdnf) override;
    bool GetFwFormattedVersion(std::string* text) override;
    future<GetFwFormattedVersionResponse> GetFwFormattedVersion() override;
    bool GetModelId(std::uint32_t* model) override;
    future<GetModelIdResponse> GetModelId() override;
    // Only this form lets the caller choose the caching; the future form below takes no Cached
    // argument.
    bool GetExtendedModelId(int* extendedModelId, Cached cached) override;
    future<GetExtendedModelIdResponse> GetExtendedModelId() override;
    bool GetDeviceSerialNumber(std::string* serialNumber, std::vector<Byte>* serialNumberBytes,
                               Cached cached) override;
    future<GetDeviceSerialNumberResponse> GetDeviceSerialNumber(Cached cached) override;
    bool FindFwInfoByType(int fwType, std::string* prefix, std::uint16_t* bcdVersion,
                          std::uint16_t* bcdBuild, int* rdnf,
                          std::vector<Byte>* extra_data) override;

    // The first entity, in index order, that satisfies the predicate; a count hint of 0 reads
    // the count first. Fails with Failure when none does.
    future<GetFwInfoResponse> FindFwInfo(EntityPredicate predicate, Cached cached, int countHint);
    // Works from an entity answer the caller has already fetched, and takes the unit id as an
    // argument because the entity answer is a separate one from the count answer that carries the
    // id.
    GetFwInfoStringResponse FwInfoString(const GetFwInfoResponse& info, bool withUnitId,
                                         std::uint32_t unitId);

    // The raw path of the device's own firmware check.
    static void DecodeEntityCount(const std::vector<Byte>& payload, unsigned* count,
                                  std::uint32_t* unitId);
    // Being static, it cannot ask the device for a unit id: the caller passes the one that
    // DecodeEntityCount read from the count answer.
    static std::string FwInfoStringFromPayload(const std::vector<Byte>& payload, bool requireActive,
                                               bool withUnitId, std::uint32_t unitId);

private:
    // A shared_ptr can hold an incomplete type, so the layout of the search state stays out of
    // this header and can change without touching its users.
    struct Search;
    // Each holder of the shared pointer keeps the search state alive, so it can outlast the call
    // that began the search.
    future<GetFwInfoResponse> search_from(std::shared_ptr<Search> search);
    // A weak pointer does not keep the feature alive: lock it and check the result before each
    // use.
    std::weak_ptr<Feature0003FirmwareInfo> weak_self();
    // The entity walk of the synchronous formatted version: the first entity `choose` takes.
    bool walk_entities(bool (*choose)(int kind, int fwType, const std::string& prefix), int kind,
                       std::string* text, std::uint16_t* bcdBuild, std::uint16_t* bcdVersion,
                       int* rdnf);
};

} // namespace devio
