/*
 * Turns a protocol value into fixed display text; a value without its own case gives "unknown".
 */
#include "devio/core/protocol_type.h"

namespace devio {

const char* protocol_type_name(ProtocolType protocol) noexcept {
    switch (protocol) {
    case ProtocolVexil10: return "Vexil 1.0";
    case ProtocolVexil20: return "Vexil 2.0";
    case ProtocolBrennicPlusPlus: return "Brennic++";
    default: return "unknown";
    }
}

} // namespace devio
