/*
 * Decodes three status bytes into flags that are true only for exactly 1, so a 2 reads as false.
 */
#include "devio/features/wireless_status_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::wireless_status {

std::optional<WirelessStatus> decodeWirelessStatus(const Bytes& payload) {
    ByteReader in(payload);
    const WirelessStatus v{in.u8(0) == 1, in.u8(1) == 1, in.u8(2) == 1};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::wireless_status
