#pragma once

#include <cstdint>

#include "devio/runtime/future.h"

namespace devio {

// Feature 0x0001: how many features follow the root, and which feature stands at an index.
class IFeature0001FeatureSet {
public:
    struct GetCountResponse {
        // Features after the root.
        int count = 0;
    };

    struct GetFeatureIdResponse {
        std::uint32_t featureId = 0;
        bool engineeringHidden = false;
        bool swHidden = false;
        bool obsolete = false;
        std::uint32_t version = 0;
    };

    virtual ~IFeature0001FeatureSet() = default;

    [[nodiscard]] virtual bool GetCountNow(int* count) = 0;
    virtual future<GetCountResponse> GetCount() = 0;
    virtual future<GetFeatureIdResponse> GetFeatureId(int featureIndex) = 0;
    // Out pointers may be null; false leaves the reason in the thread's last error.
    [[nodiscard]] virtual bool GetFeatureIdNow(int featureIndex, std::uint32_t* featureId,
                                               bool* engineeringHidden, bool* swHidden,
                                               bool* obsolete, std::uint32_t* version) = 0;
};

} // namespace devio
