/*
 * Decodes the answer payloads of the firmware information feature into response structs and
 * formats their fields as text. No decoder checks the payload size: every read goes through at(),
 * which leaves missing bytes to vexil::byte_or_zero. Multi-byte numbers are big-endian. Apart from
 * these stateless helpers there is one process-wide set of product ids, guarded by a mutex, which
 * setProductIdsWithoutUnitId replaces and zeroesUnitId queries.
 */
#include "devio/core/feature_0003_decode.h"

#include <cstdio>
#include <mutex>

#include "devio/core/vexil_report.h"
#include "devio/runtime/last_error.h"

namespace devio::fw0003 {

namespace {

Byte at(const std::vector<Byte>& payload, std::size_t i) {
    return vexil::byte_or_zero(payload, i);
}

// High byte first: 0x12 followed by 0x34 gives 0x1234.
std::uint16_t word_at(const std::vector<Byte>& payload, std::size_t i) {
    return static_cast<std::uint16_t>(at(payload, i) << 8 | at(payload, i + 1));
}

// A function-local static is built on first use, and thread-safely, so this also works during the
// start-up of other static objects.
std::mutex& pid_mutex() {
    static std::mutex m;
    return m;
}

// Hands out a bare reference, so callers must hold pid_mutex() for as long as they use it.
std::set<unsigned>& pids_without_unit_id() {
    static std::set<unsigned> pids;
    return pids;
}

} // namespace

bool isPrintable(Byte b) {
    return b >= 0x20 && b <= 0x7E;
}

// The result has exactly three characters, with a space for each unprintable byte: 'U', '1', 0
// gives "U1 ". formattedVersion relies on that trailing space.
std::string prefixText(Byte a, Byte b, Byte c) {
    std::string text;
    for (Byte x : {a, b, c})
        text.push_back(isPrintable(x) ? static_cast<char>(x) : ' ');
    return text;
}

// Keeps leading zeros, so 0x0103 gives "0103" and callers can cut the text at fixed positions.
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
    IFeature0003FirmwareInfo::GetEntityCountResponse r;
    r.count = at(payload, 0);
    // The casts come before the shifts because a Byte promotes to signed int, where a first byte
    // of 0x80 or more would be shifted into the sign bit.
    r.unitId = static_cast<std::uint32_t>(at(payload, 1)) << 24 |
               static_cast<std::uint32_t>(at(payload, 2)) << 16 |
               static_cast<std::uint32_t>(at(payload, 3)) << 8 | at(payload, 4);
    r.transport = word_at(payload, 5);
    r.pid1 = word_at(payload, 7);
    r.pid2 = word_at(payload, 9);
    r.pid3 = word_at(payload, 11);
    r.extendedModelId = at(payload, 13);
    return r;
}

IFeature0003FirmwareInfo::GetFwInfoResponse decodeFwInfo(int entity,
                                                         const std::vector<Byte>& payload) {
    IFeature0003FirmwareInfo::GetFwInfoResponse r;
    r.entity = entity;
    // Only the low four bits hold the type; the high ones are dropped.
    r.type = at(payload, 0) & 0x0F;
    r.prefix = prefixText(at(payload, 1), at(payload, 2), at(payload, 3));
    r.bcdVersion = word_at(payload, 4);
    r.bcdBuild = word_at(payload, 6);
    r.version = hex4(r.bcdVersion);
    r.build = hex4(r.bcdBuild);
    r.active = (at(payload, 8) & 0x01) != 0;
    // Takes bytes 9 to 15, so extra_data gets seven bytes whatever the payload's length.
    for (std::size_t i = 9; i < 16; ++i)
        r.extra_data.push_back(at(payload, i));
    return r;
}

IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse
decodeSerialNumber(const std::vector<Byte>& payload) {
    IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse r;
    bool any_printable = false;
    for (std::size_t i = 0; i < 12; ++i) {
        const Byte b = at(payload, i);
        r.serialNumberBytes.push_back(b);
        any_printable = any_printable || isPrintable(b);
        r.serialNumber.push_back(isPrintable(b) ? static_cast<char>(b) : ' ');
    }
    // If none of the twelve bytes is printable, the text is emptied rather than left as twelve
    // spaces. serialNumberBytes still holds the raw bytes.
    if (!any_printable)
        r.serialNumber.clear();
    return r;
}

// Type 0, prefix "MPK", version 0x1200 and build 0x0034 give "0MPK12000034"; a unit id adds eight
// more hex digits.
std::string fwInfoText(int type, const std::string& prefix, std::uint16_t bcdVersion,
                       std::uint16_t bcdBuild, bool withUnitId, std::uint32_t unitId) {
    std::string text = std::to_string(type) + prefix + hex4(bcdVersion) + hex4(bcdBuild);
    if (withUnitId)
        text += hex8(unitId);
    return text;
}

// An empty result means that an active entity was required and bit 0 of byte 8 is clear; the last
// error is then NotActive.
std::string fwInfoStringFromPayload(const std::vector<Byte>& payload, bool requireActive,
                                    bool withUnitId, std::uint32_t unitId) {
    if (requireActive && (at(payload, 8) & 0x01) == 0) {
        set_last_error(ErrorCode::NotActive);
        return {};
    }
    return fwInfoText(at(payload, 0) & 0x0F,
                      prefixText(at(payload, 1), at(payload, 2), at(payload, 3)),
                      word_at(payload, 4), word_at(payload, 6), withUnitId, unitId);
}

// A value whose four nibbles are all decimal digits is returned unchanged. Otherwise it is read as
// a plain binary number and converted: 0x001A is 26 and becomes 0x0026. Numbers over 9999 are
// capped, so 0xFFFF becomes 0x9999.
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

// With prefix "U1 ", version 0x0203 and build 0x0045, the major part "02" becomes "102" and the
// result is "102.3.45". Going through stoul drops leading zeros.
std::string formattedVersion(const std::string& prefix, std::uint16_t bcdVersion,
                             std::uint16_t bcdBuild) {
    const std::string v = hex4(normaliseBcd(bcdVersion));
    const std::string b = hex4(normaliseBcd(bcdBuild));
    std::string major = v.substr(0, 2);
    const std::string minor = v.substr(2, 2);
    if (prefix.size() == 3 && prefix[0] == 'U' && prefix[2] == ' ' && prefix[1] >= '0' &&
        prefix[1] <= '9')
        major.insert(major.begin(), prefix[1]);
    // Every character is a decimal digit here: BCD normalisation leaves no other nibble.
    return std::to_string(std::stoul(major)) + "." + std::to_string(std::stoul(minor)) + "." +
           std::to_string(std::stoul(b));
}

// Kind 1 accepts "BL1" to "BL9" but not "BL0"; a kind other than 0 and 1 matches nothing.
bool prefixOfKind(int kind, const std::string& prefix) {
    if (kind == 0)
        return prefix == "MPO" || prefix == "MPK" || prefix == "MPM";
    if (kind == 1)
        return prefix == "BOT" || (prefix.size() == 3 && prefix[0] == 'B' && prefix[1] == 'L' &&
                                   prefix[2] >= '1' && prefix[2] <= '9');
    return false;
}

// Replaces the whole set; ids from an earlier call are not kept.
void setProductIdsWithoutUnitId(std::set<unsigned> pids) {
    std::lock_guard<std::mutex> lock(pid_mutex());
    pids_without_unit_id() = std::move(pids);
}

bool zeroesUnitId(unsigned pid) {
    std::lock_guard<std::mutex> lock(pid_mutex());
    return pids_without_unit_id().count(pid) != 0;
}

} // namespace devio::fw0003
