#pragma once

#include <cstdint>
#include <vector>

namespace devio {

// The byte of every report to and from a device; reports travel as byte vectors.
using Byte = std::uint8_t;
using Bytes = std::vector<Byte>;

} // namespace devio
