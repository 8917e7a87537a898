#pragma once

#include "devio/core/byte.h"
#include "devio/core/vexil_report.h"

namespace devio {

// What the device sent of an answer's payload: a short report carries three bytes, which the
// device core has grown with zeros on the way in. Decoders that must not take those zeros for
// the device's bytes read this instead.
inline Bytes sent_payload(Byte reportId, Bytes payload) {
    constexpr std::size_t shortPayload = vexil::short_report_length - 4;
    if (reportId == vexil::short_report_id && payload.size() > shortPayload)
        payload.resize(shortPayload);
    return payload;
}

} // namespace devio
