#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "devio/core/byte.h"
#include "devio/features/ifeature_6501_gestures.h"

// The bytes of the self-describing gesture feature 0x6501: the descriptor's fields and the
// tables they build, the request layouts, the bit reader of the gesture items, the item chain
// of a gesture report and the answers to other programs' writes. All of it is outside input:
// every width, index and length here came from the device.

namespace devio::gestures_6501 {

constexpr std::uint16_t featureId = 0x6501;
constexpr Byte functionReadDescriptor = 0;
constexpr Byte functionReadEnable = 1;
constexpr Byte functionWriteEnable = 2;
constexpr Byte functionReadDivert = 3;
constexpr Byte functionWriteDivert = 4;
constexpr Byte functionReadSpec = 5;
constexpr Byte functionReadParamDefault = 6;
constexpr Byte functionReadParam = 7;
constexpr Byte functionWriteParam = 8;

// Fields a chunk carries at most, and how many the reader takes before it stops asking.
constexpr std::size_t fieldsPerChunk = 8;
constexpr std::size_t maxDescriptorFields = 1000;
// The widest value the bit reader gives; a wider one drops its item.
constexpr std::uint32_t maxBitWidth = 32;

using GestureInfo = IIFeature6501Gestures::GestureInfo;

// The descriptor as read so far and the tables made from it.
struct Descriptor {
    std::vector<std::uint16_t> raw_fields;
    std::optional<GestureInfo> pending;
    std::vector<GestureInfo> scope_stack = std::vector<GestureInfo>(1);
    std::vector<GestureInfo> gestures;
    bool descriptor_complete = false;
    std::vector<std::uint32_t> spec_sizes;
    std::vector<std::uint32_t> param_sizes;
    std::vector<std::uint32_t> enable_bit_gestures;
    std::vector<std::uint32_t> divert_bit_gestures;
};

// How a chunk ended.
enum class ChunkEnd {
    Continuation, // a 0x00xx field: the rest of the chunk is empty
    ReportEnd,    // the payload ran out, or eight fields were taken
    Complete,     // a 0x01xx field: the descriptor is complete
    Incomplete,   // the chunk ends after the first byte of a field other than 0x00 or 0x01
};
// Takes one chunk into the descriptor. The caller has refused an empty chunk and one whose
// first byte is 0x00. `badHead` is the lone byte of an Incomplete chunk.
ChunkEnd takeChunk(Descriptor& d, const Bytes& payload, Byte* badHead = nullptr);
// Interprets one field (already in raw_fields) into the pending record and the tables.
void interpretField(Descriptor& d, std::uint16_t field);

// The decoding type of a gesture id (7 for every id the fixed table does not name).
std::uint32_t decodeTypeOf(std::uint32_t gestureId);

// Requests.
Bytes chunkParams(std::size_t offset);
// Bit b of a bitmap: byte b >> 3, mask 1 << (b & 7). Empty when b >> 3 needs more than a byte.
std::optional<Bytes> bitReadParams(std::uint32_t bit);
std::optional<Bytes> bitWriteParams(std::uint32_t bit, bool on);
Byte bitMask(std::uint32_t bit);
Bytes indexParams(Byte index);
Bytes writeParamParams(Byte index, const Bytes& value);
// A spec's, default's or parameter's answer cut or grown with zeros to its size.
Bytes fitted(const Bytes& payload, std::uint32_t size);

// The bit reader: `width` bits from bit `position` on (most significant bit first, a byte
// past the data reads as 0), position moved past them. Width 0 is the variable-length code of
// 4-bit groups. Callers refuse widths above maxBitWidth; such a width yields 0 here.
std::int32_t readBits(const Bytes& data, std::uint32_t& position, std::uint32_t width, bool sign);
// Entry k of the widths, the last one past the end, 0 for none.
std::uint32_t valueWidth(const std::vector<Byte>& widths, std::size_t k);

// The items of a gesture report: header (event type, length 1 to 15) and its data; the next
// header stands after twice the data's length. A header 0x00 ends the chain; a bad one ends it
// with `bad` set and its length and the bytes left after it.
struct Item {
    std::uint32_t eventType = 0;
    Bytes data;
};
struct ItemChain {
    std::vector<Item> items;
    bool bad = false;
    int badLength = 0;
    int bytesLeft = 0;
};
ItemChain decodeItems(const Bytes& payload);

// Another program's enable or divert write: first byte number, pair count, (mask, value)
// pairs; one entry per mask bit that is set, in order.
struct BitWrite {
    std::uint32_t bit = 0;
    bool on = false;
};
std::vector<BitWrite> decodeBitWrites(const Bytes& payload);
// Another program's parameter writes: (index, its bytes) while the index is known and the
// bytes fit; 0xFF ends the chain.
std::vector<std::pair<std::uint32_t, Bytes>>
decodeParamWrites(const Bytes& payload, const std::vector<std::uint32_t>& paramSizes);

} // namespace devio::gestures_6501
