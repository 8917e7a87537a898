/*
 * Declares radio test operations: periodic messages sent or received, continuous transmit and
 * receive, and sweeps over a channel range. The caller supplies channel, power and further numeric
 * settings, and gets a bool. Behind them, configure_and_send puts a configuration step before the
 * request, so a false result can come from either step.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1890_rf_test.h"

namespace devio {

class Feature1890RfTest : public Feature,
                          public FeatureCreator<Feature1890RfTest>,
                          public IFeature1890RfTest {
public:
    Feature1890RfTest(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                      ProtocolType protocol);
    ~Feature1890RfTest() override;

    // The answer pointer comes last and is what sets this apart from RFSendPeriodicMsgNoAck, which
    // takes the same nine values before it.
    bool RFSendPeriodicMsg(std::uint32_t value0, std::uint8_t value1, std::uint32_t channel,
                           std::uint32_t power, std::uint8_t value4, std::uint8_t value5,
                           std::uint16_t value6, std::uint8_t value7, std::uint8_t value8,
                           std::uint32_t* answer) override;
    bool RFTxCW(std::uint32_t channel, std::uint32_t power, std::uint16_t value2,
                std::uint8_t value3, std::uint8_t value4) override;
    // Takes the same argument list as RFTxCW, so calling the wrong one of the two still compiles.
    bool RFRxContinuous(std::uint32_t channel, std::uint32_t power, std::uint16_t value2,
                        std::uint8_t value3, std::uint8_t value4) override;
    // The lower channel comes first. Both bounds and the power are 32-bit numbers, so the compiler
    // does not notice a swap.
    bool SetRfTxCWSweep(std::uint32_t channelmin, std::uint32_t channelmax, std::uint32_t power,
                        std::uint8_t value3, std::uint8_t value4, std::uint8_t value5,
                        std::uint16_t value6) override;
    bool SetRfRxContinuousSweep(std::uint32_t channelmin, std::uint32_t channelmax,
                                std::uint32_t power, std::uint8_t value3, std::uint8_t value4,
                                std::uint8_t value5, std::uint16_t value6) override;
    bool RFSendPeriodicMsgNoAck(std::uint32_t value0, std::uint8_t value1, std::uint32_t channel,
                                std::uint32_t power, std::uint8_t value4, std::uint8_t value5,
                                std::uint16_t value6, std::uint8_t value7,
                                std::uint8_t value8) override;
    // The 16-bit value is the sixth argument here but the seventh in the two send operations; an
    // argument list copied from them would convert silently and could lose the high byte.
    bool RFReceivePeriodicMsg(std::uint32_t value0, std::uint8_t value1, std::uint32_t channel,
                              std::uint32_t power, std::uint8_t value4, std::uint16_t value5,
                              std::uint8_t value6) override;

private:
    // Configures the device, then sends; false with the operation's line on either failure.
    bool configure_and_send(const char* function, Byte functionId, const std::vector<Byte>& params,
                            std::vector<Byte>& payload);
};

} // namespace devio
