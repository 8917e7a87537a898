#pragma once

#include <initializer_list>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

class Feature;

namespace mic_adjust {

// The request shape that the microphone adjustments (0x8360, 0x8370) and the blend feature's
// information read (0x8350) share: sends `function` with `params` and copies the first bytes
// of the answer, one to each output, widened to int. False with the request's last error when
// it failed, and with CommandResponseTooShort for an empty answer; no output is written then.
bool request_values(Feature& feature, Byte function, const Bytes& params,
                    std::initializer_list<int*> outputs);

} // namespace mic_adjust
} // namespace devio
