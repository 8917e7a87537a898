/*
 * Decodes profile information, status, names and status events, and builds the parameters that set
 * a name. The information and name readers check twice, first the fixed two bytes and then the
 * counted bytes behind them, so that a caller can tell the two failures apart.
 */
#include "devio/features/configuration_profiles_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::configuration_profiles {

namespace {
// The reason is optional: a caller that passes null just gets the empty result.
void refuse(Refusal* why, Refusal r) {
    if (why)
        *why = r;
}
} // namespace

std::optional<Info> decodeInfo(const Bytes& payload, Refusal* why) {
    // Cleared at the start so that a success does not leave the reason of an earlier call behind.
    refuse(why, Refusal::none);
    ByteReader r(payload);
    Info info{r.u8(0), r.u8(1), {}};
    if (!r.ok()) {
        refuse(why, Refusal::tooShort);
        return std::nullopt;
    }
    // The count comes from the payload itself, so it may promise too much: 01 04 09 promises four
    // bytes, holds one and ends as beyondPayload.
    info.infoBytes = r.bytes(2, info.count);
    if (!r.ok()) {
        refuse(why, Refusal::beyondPayload);
        return std::nullopt;
    }
    return info;
}

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const Status s{r.u8(0), r.u8(1) != 0};
    if (!r.ok())
        return std::nullopt;
    return s;
}

std::optional<Bytes> decodeName(const Bytes& payload, Refusal* why) {
    refuse(why, Refusal::none);
    ByteReader r(payload);
    // The length stands in byte 1 and the text starts at byte 2; byte 0 is not looked at.
    const std::size_t length = r.u8(1);
    if (!r.ok()) {
        refuse(why, Refusal::tooShort);
        return std::nullopt;
    }
    Bytes name = r.bytes(2, length);
    if (!r.ok()) {
        refuse(why, Refusal::beyondPayload);
        return std::nullopt;
    }
    return name;
}

Bytes nameParams(std::uint8_t index, const std::string& name) {
    // Sized once: GCC 12 misreads an insert after a two-byte start as a write past it.
    Bytes out(2 + name.size(), 0);
    out[0] = index;
    out[1] = static_cast<Byte>(name.size() & 0xFF);
    for (std::size_t i = 0; i < name.size(); ++i)
        out[2 + i] = static_cast<Byte>(name[i]);
    return out;
}

std::optional<StatusEvent> decodeEvent(int function, const Bytes& payload) {
    if (function != eventStatus)
        return std::nullopt;
    ByteReader r(payload);
    const StatusEvent s{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

} // namespace devio::configuration_profiles
