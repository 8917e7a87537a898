/*
 * Extracts the first halfLength bytes of a payload, giving nothing for a short report, whatever it
 * holds, or for too few bytes.
 */
#include "devio/features/crypto_identifier_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/core/vexil_report.h"

namespace devio::crypto_identifier {

std::optional<Bytes> decodeHalf(Byte reportId, const Bytes& payload) {
    if (reportId == vexil::short_report_id)
        return std::nullopt;
    ByteReader in(payload);
    Bytes half = in.bytes(0, halfLength);
    if (!in.ok())
        return std::nullopt;
    return half;
}

} // namespace devio::crypto_identifier
