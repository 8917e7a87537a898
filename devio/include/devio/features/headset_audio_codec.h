#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the small headset features: sidetone (0x8300) and bass tone (0x8305) levels, jack
// detection (0x8320), the microphone's polar pattern (0x8330), microphone blend (0x8350) and
// the headphone and gain adjustments (0x8360, 0x8370). Every value is one byte. Each decoder is
// empty when the payload is shorter than it needs; bytes beyond are ignored.

namespace devio::headset_audio {

// The first byte of a getter's answer, for the reads that need no more.
std::optional<std::int32_t> decodeLevel(const Bytes& payload);

} // namespace devio::headset_audio

namespace devio::sidetone {

constexpr std::uint16_t featureId = 0x8300;
constexpr Byte functionGetLevel = 0;
constexpr Byte functionSetLevel = 1;
constexpr Byte functionGetMute = 2;
constexpr Byte functionSetMute = 3;
constexpr int eventChange = 0;
constexpr std::size_t eventLength = 3;

struct Change {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t third;
};
std::optional<Change> decodeChange(const Bytes& payload);

} // namespace devio::sidetone

namespace devio::bass_tone {

constexpr std::uint16_t featureId = 0x8305;
constexpr Byte functionGetLevel = 0;
constexpr Byte functionSetLevel = 1;
constexpr int eventChange = 0;
// Only byte 0 is used, but the device's notification carries three.
constexpr std::size_t eventLength = 3;

std::optional<std::uint32_t> decodeChange(const Bytes& payload);

} // namespace devio::bass_tone

namespace devio::jack_detection {

constexpr std::uint16_t featureId = 0x8320;
constexpr Byte functionGetStatus = 0;
constexpr int eventChange = 0;
constexpr std::size_t statusLength = 2;

struct Status {
    std::int16_t jackStatuses;
    std::int16_t jackAvailable;
};
// Also the layout of the change notification.
std::optional<Status> decodeStatus(const Bytes& payload);

} // namespace devio::jack_detection

namespace devio::polar_pattern {

constexpr std::uint16_t featureId = 0x8330;
constexpr Byte functionGetSupported = 0;
constexpr Byte functionGetPattern = 1;
constexpr Byte functionSetPattern = 2;
constexpr int eventChange = 0;

// A pattern byte as the pattern's value: 1 to 4 stand as they are, every other byte is 0.
std::uint16_t patternFromByte(Byte b);
// The patterns (1 to 4) whose bits 0 to 3 are set in the mask, in that order.
std::vector<std::uint16_t> patternsInMask(Byte mask);
// "Cardioid_Stereo", "Cardioid_Mono", "Bidirectional", "Omnidirectional"; "Unknown" otherwise.
std::string patternName(std::uint16_t pattern);

} // namespace devio::polar_pattern

namespace devio::mic_blend {

constexpr std::uint16_t featureId = 0x8350;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetLevel = 1;
constexpr Byte functionSetLevel = 2;
constexpr Byte functionGetByteSetting = 3;
constexpr Byte functionGetBytePair = 4;
constexpr Byte functionGetMode = 5;
constexpr Byte functionSetMode = 6;
constexpr int eventLevelChanged = 0;
constexpr int eventModeChanged = 1;
// A device's answer fills its report, so the reads ask only for a byte; past a shorter answer
// they read zeros, never beyond it.
constexpr std::size_t levelLength = 4;
constexpr std::size_t pairLength = 2;
constexpr std::size_t levelEventLength = 3;
constexpr std::size_t modeEventLength = 2;

struct Level {
    std::int32_t first;
    std::int32_t second;
    bool flag;
    std::int32_t value;
};
// The read carries the flag in byte 2 and the value in byte 3, the write's answer the other way
// round.
std::optional<Level> decodeGetLevel(const Bytes& payload);
std::optional<Level> decodeSetLevel(const Bytes& payload);

// Two bytes of an answer (a byte pair, or a mode's first byte and mode).
struct Pair {
    std::int32_t first;
    std::int32_t second;
};
std::optional<Pair> decodePair(const Bytes& payload);

// "Microphone Gain", "Headphone Volume", "Sidetone Blend"; "UNKNOWN MODE" otherwise.
std::string modeName(std::uint16_t mode);

} // namespace devio::mic_blend

namespace devio::mic_adjust {

// Both 0x8360 and 0x8370.
constexpr Byte functionGetInfo = 0;
constexpr Byte functionRequest1 = 1;
constexpr Byte functionRequest2 = 2;
constexpr Byte functionRequest3 = 3;
constexpr int eventLevelChanged = 0;

// The first `count` bytes of a non-empty answer, each widened (zeros past a shorter one); empty
// for an empty answer.
std::optional<std::vector<int>> decodeValues(const Bytes& payload, std::size_t count);

struct LevelChange {
    int first;
    // Only a byte of exactly 1 is set.
    bool flag;
    std::vector<int> levels;
};
std::optional<LevelChange> decodeLevelChange(const Bytes& payload);

} // namespace devio::mic_adjust
