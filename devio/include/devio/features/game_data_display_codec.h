#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x8130 (game data display): the device's description of the item types
// it shows (item types 1 to 10, each with an id and, for text items, the length of each text
// field) and the blocks that send an item. Lengths and positions are sizes, never bytes, so
// that a block cannot wrap; a block must still fit the 255 bytes of the device's item.

namespace devio::game_data_display {

constexpr std::uint16_t featureId = 0x8130;
constexpr Byte functionGetItemCount = 0;
constexpr Byte functionGetItem = 1;
constexpr Byte functionClearDisplay = 2;
constexpr Byte functionSetItem = 3;

constexpr int firstType = 1;
constexpr int lastType = 10;
constexpr std::size_t itemAnswerLength = 6;
constexpr std::size_t maxBlockLength = 255;

// One item type as the device described it; lengths in text numbering (text 1 first).
struct ItemType {
    bool present = false;
    Byte id = 0;
    std::array<std::size_t, 4> lengths{};
};

// An item answer, cut or zero-filled to six bytes: byte 1 the type (0 ends the list), byte 0
// the id, bytes 2-5 the text lengths, assigned to text numbers by the type.
struct ItemAnswer {
    int type;
    ItemType item;
};
ItemAnswer decodeItem(const Bytes& payload);

// The blocks of function 3. A text goes as exactly its length: cut, or filled with zeros.
// `texts` are in wire order, each with its length. Empty when the block would pass 255 bytes.
std::optional<Bytes>
textBlock(Byte id, const Bytes& fixed,
          const std::vector<std::pair<const std::string*, std::size_t>>& texts);

} // namespace devio::game_data_display
