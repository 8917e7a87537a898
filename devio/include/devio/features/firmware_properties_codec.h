#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x1F1F (firmware properties): a numbered list of named values, integer
// or float, with optional limits, and the device's change report. Values are little-endian.

namespace devio::firmware_properties {

constexpr std::uint16_t featureId = 0x1F1F;
constexpr Byte functionGetCount = 0;
constexpr Byte functionGetInfo = 1;
constexpr Byte functionGetName = 2;
constexpr Byte functionGetValue = 3;
constexpr Byte functionSetValue = 4;
constexpr Byte functionSend5 = 5;
constexpr Byte functionSend6 = 6;
constexpr Byte eventChange = 0;

// Functions 1 to 6 answer a whole long payload.
constexpr std::size_t answerLength = 16;
constexpr Byte endOfList = 0xFF;

// The 4 bytes at `offset`, little-endian; a byte outside `bytes` reads as 0.
std::uint32_t valueAt(const Bytes& bytes, std::size_t offset);
// Writes `value` little-endian at `offset`, as far as `bytes` reaches.
void putValue(Bytes& bytes, std::size_t offset, std::uint32_t value);

// Function 1's type byte and flags byte.
struct Info {
    bool flag1;     // bit 1 of byte 2
    bool flag7;     // bit 7 of byte 1
    bool hasLimits; // bit 0 of byte 2
    Byte type;      // byte 1: bits 0-3 the size, bits 4-6 the kind (0 integer, 1 float)
};
std::optional<Info> decodeInfo(const Bytes& payload);
// Function 2: bytes 1 to the end, each one character, zeros included.
std::optional<std::string> decodeName(const Bytes& payload);

// A request of functions 1 to 6: the id's low byte, and 0xFF for 3, 5 and 6.
Bytes idParams(std::int32_t id, Byte function);
// Function 4: id, 0x04, the value bytes at 2-5, 0xFF, zeros to 16 bytes.
Bytes setValueParams(std::int32_t id, std::uint32_t valueBits);

// One entry of a change report: the id, a byte not read, then the property's value bytes.
// Only the value bytes of the entry that lie inside the report are taken (at most 4), so
// neither the next entry nor anything past the report is read as part of the value.
struct ChangeEntry {
    Byte id;
    // The value's 4 bytes, little-endian; the ones the entry does not carry are 0.
    Bytes value;
};
// The entries from the report's start, until 0xFF or the report's end; `sizeOf` tells an
// entry's value size, or nullopt for an id without a property, which ends the walk.
template <class SizeOf>
std::vector<ChangeEntry> changeEntries(const Bytes& report, SizeOf sizeOf) {
    std::vector<ChangeEntry> entries;
    for (std::size_t position = 0; position < report.size();) {
        const Byte id = report[position];
        if (id == endOfList)
            break;
        const std::optional<std::size_t> size = sizeOf(id);
        if (!size)
            break;
        ChangeEntry e{id, Bytes(4, 0)};
        for (std::size_t k = 0; k < 4 && k < *size && position + 2 + k < report.size(); ++k)
            e.value[k] = report[position + 2 + k];
        entries.push_back(std::move(e));
        position += *size + 2;
    }
    return entries;
}

} // namespace devio::firmware_properties
