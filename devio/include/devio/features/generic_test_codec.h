#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/runtime/error_code.h"

// The bytes of feature 0x1800, a raw test channel: a test id and bytes the caller composes;
// the answer names the same test id and is handed back whole.

namespace devio::generic_test {

constexpr std::uint16_t featureId = 0x1800;
constexpr Byte functionSendTestCommand = 0;

// The test id, then the caller's bytes.
Bytes testCommandParams(std::uint8_t testId, const Bytes& data);
// Success, CommandResponseTooShort for an empty answer, CommandResponseInvalid for an answer
// that names another test.
ErrorCode checkTestAnswer(std::uint8_t testId, const Bytes& payload);

} // namespace devio::generic_test
