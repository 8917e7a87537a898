#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/ifeature_0003_firmware_info.h"

// The answers of feature 0x0003 as values, and the texts made from them. A payload is the
// answer after its four head bytes; every decoder reads a byte past the payload's end as 0,
// so a short answer gives zero fields and a long one is read only as far as the layout goes.

namespace devio::firmware_info {

// Function 0: count, unit id (4, high first), transport (2), three product-id words (2 each),
// extended model id.
IFeature0003FirmwareInfo::GetEntityCountResponse
decodeEntityCount(const std::vector<Byte>& payload);
// Function 1 for `entity`: type (low nibble), prefix (3), BCD version (2), BCD build (2),
// active (bit 0), seven extra bytes.
IFeature0003FirmwareInfo::GetFwInfoResponse decodeFwInfo(int entity,
                                                         const std::vector<Byte>& payload);
// Function 2: twelve serial-number bytes; the text keeps the printable ones and puts a space
// for every other, and is empty when none is printable.
IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse
decodeSerialNumber(const std::vector<Byte>& payload);

// 0x20 to 0x7E.
bool isPrintable(Byte b);
// Three characters, a space for each non-printable byte.
std::string prefixText(Byte a, Byte b, Byte c);
// Four (eight) upper-case hex digits with leading zeros.
std::string hex4(std::uint16_t value);
std::string hex8(std::uint32_t value);

// The firmware information text: type in decimal, prefix, version and build in four hex
// digits each, and the unit identifier in eight when asked for.
std::string fwInfoText(int type, const std::string& prefix, std::uint16_t bcdVersion,
                       std::uint16_t bcdBuild, bool withUnitId, std::uint32_t unitId);
// The same text straight from a function-1 payload. With `requireActive` and the active bit
// clear: empty, and the thread's last error NotActive.
std::string fwInfoStringFromPayload(const std::vector<Byte>& payload, bool requireActive,
                                    bool withUnitId, std::uint32_t unitId);

// A value whose nibbles are all decimal digits stays; any other is read as binary, capped at
// 9999 and written as four BCD digits.
std::uint16_t normaliseBcd(std::uint16_t value);
// "major.minor.build" in decimal; a prefix "U<digit> " puts the digit in front of major.
std::string formattedVersion(const std::string& prefix, std::uint16_t bcdVersion,
                             std::uint16_t bcdBuild);
// Prefix lists of the formatted version by kind (0 main, 1 boot loader).
bool prefixOfKind(int kind, const std::string& prefix);

// Product ids whose devices report a unit identifier that is not theirs; it is taken as 0.
// Configuration, shared by the feature and the device's own firmware check.
void setProductIdsWithoutUnitId(std::set<unsigned> pids);
bool zeroesUnitId(unsigned pid);

} // namespace devio::firmware_info
