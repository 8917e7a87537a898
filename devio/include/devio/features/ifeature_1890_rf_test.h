#pragma once

#include <cstdint>

namespace devio {

// Feature 0x1890: the radio's test modes (periodic messages with or without acknowledgement,
// their reception, a continuous wave, continuous reception, and sweeps of the last two).
// Synchronous only, no events. A channel above 78 and the power 0x10 are refused before
// anything is sent; the values are sent in the order of the arguments.
class IFeature1890RfTest {
public:
    virtual ~IFeature1890RfTest() = default;

    // `answer` (bytes 0-1 of the answer) is skipped when null.
    [[nodiscard]] virtual bool RFSendPeriodicMsg(std::uint32_t value0, std::uint8_t value1,
                                                 std::uint32_t channel, std::uint32_t power,
                                                 std::uint8_t value4, std::uint8_t value5,
                                                 std::uint16_t value6, std::uint8_t value7,
                                                 std::uint8_t value8, std::uint32_t* answer) = 0;
    [[nodiscard]] virtual bool RFTxCW(std::uint32_t channel, std::uint32_t power,
                                      std::uint16_t value2, std::uint8_t value3,
                                      std::uint8_t value4) = 0;
    [[nodiscard]] virtual bool RFRxContinuous(std::uint32_t channel, std::uint32_t power,
                                              std::uint16_t value2, std::uint8_t value3,
                                              std::uint8_t value4) = 0;
    [[nodiscard]] virtual bool SetRfTxCWSweep(std::uint32_t channelmin, std::uint32_t channelmax,
                                              std::uint32_t power, std::uint8_t value3,
                                              std::uint8_t value4, std::uint8_t value5,
                                              std::uint16_t value6) = 0;
    [[nodiscard]] virtual bool SetRfRxContinuousSweep(std::uint32_t channelmin,
                                                      std::uint32_t channelmax, std::uint32_t power,
                                                      std::uint8_t value3, std::uint8_t value4,
                                                      std::uint8_t value5,
                                                      std::uint16_t value6) = 0;
    [[nodiscard]] virtual bool RFSendPeriodicMsgNoAck(std::uint32_t value0, std::uint8_t value1,
                                                      std::uint32_t channel, std::uint32_t power,
                                                      std::uint8_t value4, std::uint8_t value5,
                                                      std::uint16_t value6, std::uint8_t value7,
                                                      std::uint8_t value8) = 0;
    [[nodiscard]] virtual bool RFReceivePeriodicMsg(std::uint32_t value0, std::uint8_t value1,
                                                    std::uint32_t channel, std::uint32_t power,
                                                    std::uint8_t value4, std::uint16_t value5,
                                                    std::uint8_t value6) = 0;
};

} // namespace devio
