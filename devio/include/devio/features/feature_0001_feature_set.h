#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devio/core/feature.h"
#include "devio/core/ifeature_0001_feature_set.h"

namespace devio {

class Feature0001FeatureSet : public Feature,
                              public FeatureCreator<Feature0001FeatureSet>,
                              public IFeature0001FeatureSet {
public:
    Feature0001FeatureSet(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature0001FeatureSet() override;

    bool GetCountNow(int* count) override;
    future<GetCountResponse> GetCount() override;
    future<GetFeatureIdResponse> GetFeatureId(int featureIndex) override;
    bool GetFeatureIdNow(int featureIndex, std::uint32_t* featureId, bool* engineeringHidden,
                         bool* swHidden, bool* obsolete, std::uint32_t* version) override;

    // A get-feature-id answer: the record that answers the question, and the records that
    // a Brennic++ device sends for the indexes after it.
    struct FeatureIdRecords {
        GetFeatureIdResponse first;
        std::vector<GetFeatureIdResponse> following;
    };

    // The decoders of the answers' payloads, for the feature's protocol. They read a payload
    // of any length: missing bytes read as 0, and only records that lie wholly inside the
    // payload are taken.
    static GetCountResponse DecodeGetCount(const std::vector<Byte>& payload, ProtocolType protocol);
    static FeatureIdRecords DecodeGetFeatureId(const std::vector<Byte>& payload,
                                               ProtocolType protocol);

private:
    // Records a Brennic++ device sent ahead, by feature index; only grows.
    std::mutex m_mutex;
    std::map<int, GetFeatureIdResponse> m_lookahead;
};

} // namespace devio
