/*
 * Drives the test commands of feature 9001: a byte value read or written by selector, a 16-bit
 * word, and several commands without arguments. Incoming data has two entries, one for reports and
 * one for responses that were not expected.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_9001_test_pmw3816.h"

namespace devio {

class Feature9001TestPMW3816 : public Feature,
                               public FeatureCreator<Feature9001TestPMW3816>,
                               public IFeature9001TestPMW3816 {
public:
    Feature9001TestPMW3816(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature9001TestPMW3816() override;

    bool GetValue(std::uint8_t selector, std::uint8_t* value) override;
    bool SetValue(std::uint8_t selector, std::uint8_t value) override;
    bool Command2() override;
    bool Command3() override;
    // The whole 16-bit range is accepted, so the value takes two bytes of a request, unlike the
    // single byte of SetValue.
    bool SetWord(std::uint16_t value) override;
    bool Command5() override;
    bool Command6() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    // Receives the swid beside the function number, which onFeatureReport does not, so a response
    // can be told apart by both.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;

private:
    // Private, so callers reach it only through the public commands. It has no output for an
    // answer; its bool is all that comes back.
    bool send_only(Byte function, const std::vector<Byte>& params);
};

} // namespace devio
