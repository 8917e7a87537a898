#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "devio/core/byte.h"

// The bytes of the DFU-control features 0x00C0 to 0x00C3. A write (function 0 of 0x00C0,
// function 1 of the others) ends in the three-byte DFU guard shared with the device's
// firmware; the device ignores a write without it.

namespace devio::dfu_control {

constexpr Byte functionRead = 0;
constexpr Byte functionWrite = 1;
constexpr Byte functionEnterDfu = 0;
constexpr int eventDfuTimeout = 0;

using Guard = std::array<Byte, 3>;

// The guard of the deployment file (hardware.dfu_guard); empty, with the reason in `why`, when
// that value is malformed.
std::optional<Guard> deploymentGuard(std::string& why);

Bytes enterDfuParams(const Guard& guard);
// 0x00C1: four settings bytes, then the guard.
Bytes c1WriteParams(Byte b0, Byte b1, Byte b2, Byte b3, const Guard& guard);
// 0x00C2 and 0x00C3: two settings bytes, two zero bytes, then the guard.
Bytes settingsWriteParams(Byte first, Byte second, const Guard& guard);

// 0x00C1: byte 1, 0 when absent (it is read without a length check).
std::int32_t decodeC1Value(const Bytes& payload);

// 0x00C2: bit 0 of byte 2; empty below 3 bytes.
constexpr std::size_t c2ReadLength = 3;
std::optional<bool> decodeC2Flag(const Bytes& payload);

// 0x00C3: bit 0 of byte 0, bytes 1-3, bytes 4-6; empty below 7 bytes.
struct C3State {
    bool flag;
    Byte first;
    Byte second;
    Byte third;
    std::array<Byte, 3> further;
};
constexpr std::size_t c3ReadLength = 7;
std::optional<C3State> decodeC3State(const Bytes& payload);

// 0x00C0: another program's write (function 1) tells its software id and bytes 0-1 high byte
// first. Empty for any other function or a payload below 2 bytes.
struct CookieSet {
    unsigned swid;
    std::uint16_t value;
};
std::optional<CookieSet> decodeC0ForeignAnswer(unsigned function, unsigned swid,
                                               const Bytes& payload);

} // namespace devio::dfu_control
