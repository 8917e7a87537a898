#include "devio/core/brennic_device_config.h"

namespace devio {

const char* brennicConfigProblem(const BrennicDeviceConfig& config, int headerLength) {
    if (headerLength < brennic_header_length)
        return "the packet header must hold the report id and the device index";
    // Header, control byte and at least one payload byte: anything less cuts no message.
    if (config.max_packet_size < headerLength + 2)
        return "max_packet_size leaves no room for payload after the header and control byte";
    if (config.length_byte && config.max_packet_size - headerLength > 255)
        return "max_packet_size is too large for the one-byte length of a frame";
    return nullptr;
}

} // namespace devio
