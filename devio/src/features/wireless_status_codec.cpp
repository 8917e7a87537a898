#include "devio/features/wireless_status_codec.h"

namespace devio::wireless_status {

std::optional<WirelessStatus> decodeWirelessStatus(const Bytes& payload) {
    if (payload.size() < wirelessStatusLength)
        return std::nullopt;
    return WirelessStatus{payload[0] == 1, payload[1] == 1, payload[2] == 1};
}

} // namespace devio::wireless_status
