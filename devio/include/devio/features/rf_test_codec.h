#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1890, the radio's test modes. Every block is sent whole; 16- and
// 32-bit values go big-endian. Channel and power are checked by the feature before they get
// here: each block holds them as one byte.

namespace devio::rf_test {

constexpr std::uint16_t featureId = 0x1890;
constexpr Byte functionSendPeriodicMsg = 0;
constexpr Byte functionTxCW = 1;
constexpr Byte functionRxContinuous = 2;
constexpr Byte functionTxCWSweep = 3;
constexpr Byte functionRxContinuousSweep = 4;
constexpr Byte functionSendPeriodicMsgNoAck = 5;
constexpr Byte functionReceivePeriodicMsg = 6;

// The highest channel a test may use, and the power level that must never be sent.
constexpr std::uint32_t maxChannel = 78;
constexpr std::uint32_t forbiddenPower = 0x10;

// Functions 0 and 5: 13 bytes.
struct PeriodicMsg {
    std::uint32_t value0;
    Byte value1;
    Byte channel;
    Byte power;
    Byte value4;
    Byte value5;
    std::uint16_t value6;
    Byte value7;
    Byte value8;
};
Bytes encodePeriodicMsg(const PeriodicMsg& m);

// Functions 1 and 2: 6 bytes.
struct Continuous {
    Byte channel;
    Byte power;
    std::uint16_t value2;
    Byte value3;
    Byte value4;
};
Bytes encodeContinuous(const Continuous& c);

// Functions 3 and 4: 8 bytes.
struct Sweep {
    Byte channelMin;
    Byte channelMax;
    Byte power;
    Byte value3;
    Byte value4;
    Byte value5;
    std::uint16_t value6;
};
Bytes encodeSweep(const Sweep& s);

// Function 6: 11 bytes.
struct ReceivePeriodicMsg {
    std::uint32_t value0;
    Byte value1;
    Byte channel;
    Byte power;
    Byte value4;
    std::uint16_t value5;
    Byte value6;
};
Bytes encodeReceivePeriodicMsg(const ReceivePeriodicMsg& m);

// Function 0's answer: bytes 0-1, big-endian. Empty when fewer than two bytes came.
std::optional<std::uint32_t> decodePeriodicMsgAnswer(const Bytes& payload);

} // namespace devio::rf_test
