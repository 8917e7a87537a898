#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/core/ifeature_0000_root.h"

namespace devio {

class Feature0000Root : public Feature,
                        public FeatureCreator<Feature0000Root>,
                        public IFeature0000Root {
public:
    Feature0000Root(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                    ProtocolType protocol);
    ~Feature0000Root() override;

    bool GetFeatureNow(int featureId, int* index, bool* obsolete, bool* hidden, bool* engineering,
                       int* version, Cached cached) override;
    future<GetFeatureResponse> GetFeature(int featureId, Cached cached) override;
    bool TargetSwNow(Byte* protocol, int* targetsw) override;
    future<TargetSwResponse> TargetSw() override;
    bool Ping(Byte value) override;
    future<void> PingAsync(Byte value) override;
    bool GetProtocolVersion(Byte pingValue, Byte* protocol, Byte* targetsw,
                            Byte* pingReceived) override;
    future<std::vector<Byte>> PingRawAsync(Byte value) override;

    // The decoders of the answers' payloads. They read a payload of any length: missing
    // bytes read as 0, bytes beyond the fields are ignored.
    static GetFeatureResponse DecodeGetFeature(const std::vector<Byte>& payload);
    static TargetSwResponse DecodeTargetSw(const std::vector<Byte>& payload);

    // The parameters of a ping carrying `value`, where the protocol expects it.
    static std::vector<Byte> PingParams(ProtocolType protocol, Byte value);
    // Whether a queued ping's parameters may take a new ping's instead of a second ping.
    static bool SamePingSlot(const std::vector<Byte>& queued, const std::vector<Byte>& fresh);
};

} // namespace devio
