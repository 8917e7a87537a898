/*
 * Turns raw payloads of feature 0x0003 into structures and into the compact firmware text that is
 * compared to detect a change. Decoders first pad the payload to the full layout, so short answers
 * read as zeros instead of failing. The remaining functions format versions, classify prefixes and
 * keep a mutex-guarded set of product ids whose unit identifier is to be zeroed.
 */
#include "devio/core/firmware_info_codec.h"

#include <cstdio>
#include <mutex>

#include "devio/core/byte_reader.h"
#include "devio/runtime/last_error.h"

namespace devio::firmware_info {

namespace {

// The longest layout of the feature: every decoder reads a byte past the payload's end as 0.
constexpr std::size_t k_layout_length = 16;

// Longer payloads keep their extra bytes; nothing is cut off.
Bytes padded(const Bytes& payload) {
    Bytes p(payload);
    if (p.size() < k_layout_length)
        p.resize(k_layout_length, 0);
    return p;
}

std::mutex& pid_mutex() {
    static std::mutex m;
    return m;
}

std::set<unsigned>& pids_without_unit_id() {
    static std::set<unsigned> pids;
    return pids;
}

} // namespace

// A fixed ASCII range, so the result does not depend on the locale as std::isprint would.
bool isPrintable(Byte b) {
    return b >= 0x20 && b <= 0x7E;
}

// The result is three characters long whatever the bytes are, which keeps later fields of the
// firmware text in place. The bytes 'U', '1', 0 give "U1 ", the form formattedVersion looks for.
std::string prefixText(Byte a, Byte b, Byte c) {
    std::string text;
    for (Byte x : {a, b, c})
        text.push_back(isPrintable(x) ? static_cast<char>(x) : ' ');
    return text;
}

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

std::string hex8(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

IFeature0003FirmwareInfo::GetEntityCountResponse
decodeEntityCount(const std::vector<Byte>& payload) {
    const Bytes p = padded(payload);
    ByteReader in(p);
    IFeature0003FirmwareInfo::GetEntityCountResponse r;
    r.count = in.u8(0);
    r.unitId = in.u32(1);
    r.transport = in.u16(5);
    r.pid1 = in.u16(7);
    r.pid2 = in.u16(9);
    r.pid3 = in.u16(11);
    r.extendedModelId = in.u8(13);
    return r;
}

IFeature0003FirmwareInfo::GetFwInfoResponse decodeFwInfo(int entity,
                                                         const std::vector<Byte>& payload) {
    const Bytes p = padded(payload);
    ByteReader in(p);
    IFeature0003FirmwareInfo::GetFwInfoResponse r;
    // The payload does not carry the entity number, so the caller's value is passed through.
    r.entity = entity;
    r.type = in.u8(0) & 0x0F;
    r.prefix = prefixText(in.u8(1), in.u8(2), in.u8(3));
    r.bcdVersion = in.u16(4);
    r.bcdBuild = in.u16(6);
    r.version = hex4(r.bcdVersion);
    r.build = hex4(r.bcdBuild);
    r.active = in.bit(8, 0);
    // Bytes 9 to 15, the end of the padded 16-byte layout.
    r.extra_data = in.bytes(9, 7);
    return r;
}

IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse
decodeSerialNumber(const std::vector<Byte>& payload) {
    const Bytes p = padded(payload);
    ByteReader in(p);
    IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse r;
    bool any_printable = false;
    for (std::size_t i = 0; i < 12; ++i) {
        const Byte b = in.u8(i);
        r.serialNumberBytes.push_back(b);
        any_printable = any_printable || isPrintable(b);
        r.serialNumber.push_back(isPrintable(b) ? static_cast<char>(b) : ' ');
    }
    // Without a single printable byte the text would be twelve blanks, so it is emptied; the raw
    // bytes remain available.
    if (!any_printable)
        r.serialNumber.clear();
    return r;
}

// Type 0, prefix "MPK", version 0x1234 and build 0x5678 give "0MPK12345678". The type is written
// in decimal, so 10 to 15 make the text one character longer.
std::string fwInfoText(int type, const std::string& prefix, std::uint16_t bcdVersion,
                       std::uint16_t bcdBuild, bool withUnitId, std::uint32_t unitId) {
    std::string text = std::to_string(type) + prefix + hex4(bcdVersion) + hex4(bcdBuild);
    if (withUnitId)
        text += hex8(unitId);
    return text;
}

std::string fwInfoStringFromPayload(const std::vector<Byte>& payload, bool requireActive,
                                    bool withUnitId, std::uint32_t unitId) {
    const Bytes p = padded(payload);
    ByteReader in(p);
    // An empty payload is padded with zeros, so it too counts as not active here. Without
    // requireActive the result is never empty, which lets callers use an empty string as the
    // failure sign.
    if (requireActive && !in.bit(8, 0)) {
        set_last_error(ErrorCode::NotActive);
        return {};
    }
    return fwInfoText(in.u8(0) & 0x0F, prefixText(in.u8(1), in.u8(2), in.u8(3)), in.u16(4),
                      in.u16(6), withUnitId, unitId);
}

// Values with decimal nibbles alone are taken as BCD already. Others are treated as plain binary
// and converted: 0x001A is 26 and becomes 0x0026, while anything above 9999 is capped to 0x9999.
std::uint16_t normaliseBcd(std::uint16_t value) {
    bool decimal = true;
    for (int shift = 0; shift < 16; shift += 4)
        decimal = decimal && ((value >> shift) & 0x0F) <= 9;
    if (decimal)
        return value;
    unsigned n = value > 9999 ? 9999u : value;
    return static_cast<std::uint16_t>((n / 1000) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 |
                                      n % 10);
}

std::string formattedVersion(const std::string& prefix, std::uint16_t bcdVersion,
                             std::uint16_t bcdBuild) {
    const std::string v = hex4(normaliseBcd(bcdVersion));
    const std::string b = hex4(normaliseBcd(bcdBuild));
    std::string major = v.substr(0, 2);
    const std::string minor = v.substr(2, 2);
    // A prefix such as "U1 " supplies a leading digit for the major number: version 0x0203 and
    // build 0x0045 then give "102.3.45", without it "2.3.45".
    if (prefix.size() == 3 && prefix[0] == 'U' && prefix[2] == ' ' && prefix[1] >= '0' &&
        prefix[1] <= '9')
        major.insert(major.begin(), prefix[1]);
    // Every character is a decimal digit here: BCD normalisation leaves no other nibble.
    return std::to_string(std::stoul(major)) + "." + std::to_string(std::stoul(minor)) + "." +
           std::to_string(std::stoul(b));
}

bool prefixOfKind(int kind, const std::string& prefix) {
    if (kind == 0)
        return prefix == "MPO" || prefix == "MPK" || prefix == "MPM";
    // "BL1" to "BL9" qualify, "BL0" does not.
    if (kind == 1)
        return prefix == "BOT" || (prefix.size() == 3 && prefix[0] == 'B' && prefix[1] == 'L' &&
                                   prefix[2] >= '1' && prefix[2] <= '9');
    return false;
}

// Replaces the whole set rather than adding to it. Until the first call the set is empty and
// zeroesUnitId returns false for every id.
void setProductIdsWithoutUnitId(std::set<unsigned> pids) {
    std::lock_guard<std::mutex> lock(pid_mutex());
    pids_without_unit_id() = std::move(pids);
}

bool zeroesUnitId(unsigned pid) {
    std::lock_guard<std::mutex> lock(pid_mutex());
    return pids_without_unit_id().count(pid) != 0;
}

} // namespace devio::firmware_info
