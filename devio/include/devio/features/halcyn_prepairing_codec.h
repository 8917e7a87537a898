#pragma once

#include <cstdint>

#include "devio/core/byte.h"

// The bytes of feature 0x1816, the device's side of Halcyn prepairing. The blocks are the
// caller's and pass unchanged; only the prepairing record has a shape: its leading byte (the
// selector), then its data.

namespace devio::halcyn_prepairing {

constexpr std::uint16_t featureId = 0x1816;
constexpr Byte functionSetControl = 0;
constexpr Byte functionSetBlock1 = 1;
constexpr Byte functionSetPrepairingData = 6;
constexpr Byte functionGetPrepairingData = 7;

// The answer to function 7 is read as at least 16 bytes, missing ones as zero.
constexpr std::size_t recordLength = 16;

struct Record {
    Byte selector;
    Bytes data;
};
Bytes encodeRecord(const Record& record);
// Never fails: a short answer reads as zeros.
Record decodeRecord(const Bytes& payload);

} // namespace devio::halcyn_prepairing
