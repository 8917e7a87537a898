/*
 * Decodes the enabled flag: only a first byte of exactly 1 is true, so 2 gives false and an empty
 * payload nullopt.
 */
#include "devio/features/angle_snapping_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::angle_snapping {

std::optional<bool> decodeEnabled(const Bytes& payload) {
    ByteReader r(payload);
    const bool on = r.u8(0) == 1;
    if (!r.ok())
        return std::nullopt;
    return on;
}

} // namespace devio::angle_snapping
