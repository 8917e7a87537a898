#pragma once

#include <initializer_list>
#include <vector>

#include "devio/core/byte.h"

namespace devio::testing {

// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A feature answer's payload filled up to the 16 bytes of a long report.
inline Bytes padded(Bytes b) {
    b.resize(16, 0);
    return b;
}

} // namespace devio::testing
