#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devio/core/byte.h"

// The bytes of feature 0x1300: a device's LEDs counted and described, taken under software
// control, their states and their non-volatile configuration.

namespace devio::led_control {

constexpr std::uint16_t featureId = 0x1300;
constexpr Byte functionGetLEDCount = 0;
constexpr Byte functionGetLEDInfo = 1;
constexpr Byte functionHasSWControl = 2;
constexpr Byte functionSetSWControl = 3;
constexpr Byte functionGetLEDState = 4;
constexpr Byte functionSetLEDState = 5;
constexpr Byte functionGetNvConfig = 6;
constexpr Byte functionSetNvConfig = 7;

constexpr std::size_t countLength = 1;
constexpr std::size_t infoLength = 6;
constexpr std::size_t swControlLength = 1;
constexpr std::size_t stateLength = 2;
constexpr std::size_t stateAdditionalLength = 6;
constexpr std::size_t nvConfigLength = 2;
constexpr std::size_t setStateLength = 9;

struct Info {
    std::int32_t index;
    std::int32_t type;
    std::int32_t physicalLEDs;
    std::int32_t capabilities; // bytes 3-4, big-endian
    std::int32_t nvCapabilities;
};

struct StateAdditional {
    std::int32_t state;
    std::int32_t stateByte3;
    std::uint8_t hasStateValue; // 1 only when byte 4 is exactly 1
    std::int32_t stateValue;    // 0 unless hasStateValue
};

// The index byte of an LED, or empty when the index does not fit one byte: an index that
// went out as its low byte would address another LED.
std::optional<Byte> indexByte(std::int32_t index);

// Each value as its low 16 bits, big-endian, after the index byte.
Bytes setStateParams(Byte index, std::int32_t value1, std::int32_t value2, std::int32_t value3,
                     std::int32_t value4);
// Index and the configuration's low 8 bits.
Bytes setNvConfigParams(Byte index, std::int32_t configuration);

// Empty when the payload is shorter than the layout.
std::optional<std::int32_t> decodeCount(const Bytes& payload);
std::optional<Info> decodeInfo(const Bytes& payload);
std::optional<std::uint8_t> decodeSWControl(const Bytes& payload);
std::optional<std::int32_t> decodeState(const Bytes& payload);
// Needs stateLength bytes; the bytes after them count as 0 where the device sent none.
std::optional<StateAdditional> decodeStateAdditional(const Bytes& payload);
std::optional<std::int32_t> decodeNvConfig(const Bytes& payload);

// "Battery" ... "Cosmetic", otherwise "Unknown".
const char* typeText(std::int32_t type);
// "AlwaysOff", "AlwaysOn", "OnThenOff", otherwise "None".
const char* nvCapabilitiesText(std::int32_t nvCapabilities);
// The names of bits 0-7 set, each followed by one space ("Off On Blink ").
std::string capabilitiesText(std::int32_t capabilities);

} // namespace devio::led_control
