/*
 * Declares a feature that lists special keys and reads or changes their reporting and remapping.
 * The path runs from a count to an index, from the index to a control id, and from the id to the
 * reporting calls. Operations come in two forms: one returns a bool, the other a future.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1b04_programmable_keys.h"

namespace devio {

class Feature1B04SpecialKeys : public Feature,
                               public FeatureCreator<Feature1B04SpecialKeys>,
                               public IFeature1B04SpecialKeys {
public:
    Feature1B04SpecialKeys(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature1B04SpecialKeys() override;

    bool GetCount(std::uint32_t* count) override;
    // Overloads the bool form by its missing output pointer; the data arrives in the response
    // object instead.
    future<GetCountResponse> GetCount() override;
    bool GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId, std::uint32_t* taskId,
                       Byte* controlFlags, std::uint32_t* byte5, std::uint32_t* byte6, Byte* byte7,
                       Byte* byte8) override;
    future<GetCtrlIdInfoResponse> GetCtrlIdInfo(unsigned int index) override;
    bool GetCtrlIdReporting(unsigned int controlId, Byte* reportingFlags, std::uint32_t* remap,
                            Byte* byte5) override;
    future<GetCtrlIdReportingResponse> GetCtrlIdReporting(unsigned int controlId) override;
    // Carries its own name because its arguments equal those of SetCtrlIdReporting, and C++ cannot
    // overload on the return type alone.
    future<void> SetCtrlIdReportingAsync(std::uint32_t controlId, Byte reportingFlags,
                                         std::uint32_t remap, Byte byte5) override;
    bool SetCtrlIdReporting(std::uint32_t controlId, Byte reportingFlags, std::uint32_t remap,
                            Byte byte5) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
