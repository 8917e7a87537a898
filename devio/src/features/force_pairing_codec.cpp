#include "devio/features/force_pairing_codec.h"

namespace devio::force_pairing {

Capabilities decodeCapabilities(const Bytes& payload) {
    return Capabilities{payload.size() > 0 ? payload[0] : 0, payload.size() > 1 ? payload[1] : 0};
}

bool isTimeoutEvent(int event) {
    return event == eventForcePairingTimeout;
}

} // namespace devio::force_pairing
