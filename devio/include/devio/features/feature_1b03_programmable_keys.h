/*
 * Declares a feature that lists a device's special keys and changes how they are reported. A
 * caller gets the count, looks up entries by index to learn their control ids, and uses such an id
 * for the reporting calls.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1b03_programmable_keys.h"

namespace devio {

class Feature1B03SpecialKeys : public Feature,
                               public FeatureCreator<Feature1B03SpecialKeys>,
                               public IFeature1B03SpecialKeys {
public:
    Feature1B03SpecialKeys(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature1B03SpecialKeys() override;

    bool GetCount(std::uint32_t* count) override;
    bool GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId, std::uint32_t* taskId,
                       Byte* flags) override;
    // Takes a control id, not the index that GetCtrlIdInfo takes. Both are unsigned int, so a
    // mix-up compiles.
    bool GetCtrlIdReporting(unsigned int controlId, Byte* flags) override;
    bool SetCtrlIdReporting(unsigned int controlId, Byte flags) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
