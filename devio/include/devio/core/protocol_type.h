#pragma once

namespace devio {

// The report protocol a device speaks; it decides how error answers are read and how a
// ping is laid out.
enum ProtocolType : int {
    ProtocolUnknown = 0,
    ProtocolVexil10 = 1,
    ProtocolVexil20 = 2,
    ProtocolBrennicPlusPlus = 3,
};

// "Vexil 1.0", "Vexil 2.0", "Brennic++", or "unknown" for anything else.
const char* protocol_type_name(ProtocolType protocol) noexcept;

} // namespace devio
