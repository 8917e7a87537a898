#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x1806: a byte string written into the device in chunks, within a
// capacity the device reports, and numbered properties of 14 data bytes each.

namespace devio::configurable_device_properties {

constexpr std::uint16_t featureId = 0x1806;
constexpr Byte functionGetDataCapacity = 0;
constexpr Byte functionWriteData = 1;
constexpr Byte functionSetDataLength = 2;
constexpr Byte functionSendFunction3 = 3;
constexpr Byte functionSetProperty = 4;
constexpr Byte functionGetProperty = 5;

constexpr std::size_t capacityLength = 1;
constexpr std::size_t chunkData = 15;
constexpr std::size_t propertyData = 14;
constexpr std::size_t propertyLength = 2 + propertyData;
// The offset is one byte, so nothing can be written past this position.
constexpr std::int64_t lastPosition = 0xFF;

struct Property {
    Byte propertyId;
    bool flag;  // bit 7 of byte 1
    Byte value; // bits 0-6 of byte 1
    std::array<Byte, propertyData> data;
};

// Empty when the payload is empty.
std::optional<std::int32_t> decodeCapacity(const Bytes& payload);

// The requests of a write of `data` at `offset`: chunk k starts at offset + 15k and carries
// up to 15 bytes (an empty `data` gives the offset byte alone). Empty when the offset is
// negative or a byte would land past lastPosition: its offset would wrap and overwrite the
// start.
std::optional<std::vector<Bytes>> writeDataChunks(std::int64_t offset, const Bytes& data);

// The smaller of length and capacity, compared unsigned, as one byte.
Bytes dataLengthParams(std::uint32_t length, std::uint32_t capacity);
Bytes function3Params(std::int32_t value);
// Bytes 0 and 1 of a property: the id's low 8 bits; the flag in bit 7, value's low 7 bits.
Bytes propertyHeadParams(std::int32_t propertyId, bool flag, std::int32_t value);
// Empty when `data` holds fewer than 14 bytes; bytes after the 14th are not sent.
std::optional<Bytes> setPropertyParams(std::int32_t propertyId, bool flag, std::int32_t value,
                                       const Bytes& data);
// Empty when the payload is shorter than propertyLength.
std::optional<Property> decodeProperty(const Bytes& payload);

} // namespace devio::configurable_device_properties
