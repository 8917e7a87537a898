#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x8100, the onboard profile store: host or onboard mode, the active
// profile and resolution entry, the sector memory and its check values. Decoders are empty
// when the payload is shorter than their layout; bytes beyond it are ignored.

namespace devio::onboard_profiles {

constexpr Byte functionGetInfo = 0;
constexpr Byte functionSetOnboardMode = 1;
constexpr Byte functionGetOnboardMode = 2;
constexpr Byte functionSetActiveProfile = 3;
constexpr Byte functionGetActiveProfile = 4;
constexpr Byte functionReadData = 5;
constexpr Byte functionBeginWrite = 6;
constexpr Byte functionWriteData = 7;
constexpr Byte functionEndWrite = 8;
constexpr Byte functionExecuteMacro = 9;
constexpr Byte functionGetCRC = 10;
constexpr Byte functionGetActiveProfileResolution = 11;
constexpr Byte functionSetActiveProfileResolution = 12;

constexpr Byte eventProfileActivated = 0;
constexpr Byte eventResolutionChanged = 1;

// The memory moves in blocks of this many bytes.
constexpr std::size_t blockLength = 16;
constexpr Byte modeOnboard = 0x01;
constexpr Byte modeHost = 0x02;

struct Info {
    std::array<std::uint32_t, 7> infoBytes;
    std::uint32_t infoWord;
    bool flagLow;
    bool flagMid;
    std::uint32_t bitsHigh;
};
// Ten bytes: seven single bytes, a 16-bit word, and the flags byte.
std::optional<Info> decodeInfo(const Bytes& payload);
// Byte 0 is 0x01.
std::optional<bool> decodeOnboardMode(const Bytes& payload);
// Bytes 0-1 (the active profile, a WriteData answer).
std::optional<std::uint16_t> decodeWord(const Bytes& payload);
// Byte 0.
std::optional<std::uint32_t> decodeResolution(const Bytes& payload);

// Each value cut to 16 bits, high byte first, in order.
Bytes wordParams(std::initializer_list<int> values);
// The ReadData request: sector, address, and the count when one is given.
Bytes readParams(int sector, int sectorAddr, std::optional<std::uint8_t> count);
// The block: 1 to 16 bytes and zeros to 16; empty for none or more than 16.
std::optional<Bytes> writeBlock(const Bytes& data);

// What the device sent of a payload: a short report carries three bytes, which the device core
// has grown with zeros.
Bytes sentPayload(Byte reportId, Bytes payload);
// A read block: at least `count` bytes (16 without a count); the whole payload.
std::optional<Bytes> decodeBlock(const Bytes& sent, std::optional<std::uint8_t> count);

// Events: the profile in bytes 0-1; the resolution in byte 0.
std::optional<std::uint16_t> decodeProfileActivated(const Bytes& payload);
std::optional<std::uint32_t> decodeResolutionChanged(const Bytes& payload);

} // namespace devio::onboard_profiles
