/*
 * Builds a test command that leads with the test id and checks that the answer repeats that id in
 * its first byte.
 */
#include "devio/features/generic_test_codec.h"

namespace devio::generic_test {

Bytes testCommandParams(std::uint8_t testId, const Bytes& data) {
    Bytes out;
    out.reserve(1 + data.size());
    out.push_back(testId);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

ErrorCode checkTestAnswer(std::uint8_t testId, const Bytes& payload) {
    // Emptiness must be ruled out before payload[0] is read.
    if (payload.empty())
        return ErrorCode::CommandResponseTooShort;
    if (payload[0] != testId)
        return ErrorCode::CommandResponseInvalid;
    return ErrorCode::Success;
}

} // namespace devio::generic_test
