#pragma once

#include <vector>

#include "devio/core/byte.h"

namespace devio {

// How one product's Brennic collection is framed. Set by the application through the device
// manager; nothing is built in.
struct BrennicDeviceConfig {
    // The HID collection that carries Brennic.
    int usage_page = 0;
    int usage = 0;
    // Put after the report id of every outgoing frame and taken off every incoming one.
    std::vector<Byte> prefix;
    // Whether each frame says how many bytes follow (control byte plus payload).
    bool length_byte = false;
    // The largest packet handed to the transport, header and control byte included.
    int max_packet_size = 0;
};

// The header every packet repeats: the report id and the device index.
constexpr int brennic_header_length = 2;

// Why the configuration cannot carry messages with this header, or null when it can.
// Static text.
const char* brennicConfigProblem(const BrennicDeviceConfig& config,
                                 int headerLength = brennic_header_length);

} // namespace devio
