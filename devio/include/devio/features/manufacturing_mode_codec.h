#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/runtime/error_code.h"

// The bytes of feature 0x1801, a raw channel to the manufacturing functions: the caller picks
// the function and every parameter byte; the answer is handed back whole.

namespace devio::manufacturing_mode {

constexpr std::uint16_t featureId = 0x1801;
// A report has four bits for the function: a higher number would go out as another one.
constexpr unsigned highestFunction = 15;

bool functionFits(unsigned functionId);
// Success, or CommandResponseTooShort for an empty answer.
ErrorCode checkAnswer(const Bytes& payload);

} // namespace devio::manufacturing_mode
