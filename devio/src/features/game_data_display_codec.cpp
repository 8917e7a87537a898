/*
 * Turns an item answer into a typed record and builds text blocks of fixed layout. Both directions
 * work on plain byte positions, so the order of bytes in each layout is the whole contract.
 */
#include "devio/features/game_data_display_codec.h"

#include "devio/core/feature.h"

namespace devio::game_data_display {

ItemAnswer decodeItem(const Bytes& payload) {
    const Bytes a = payload_of_length(payload, itemAnswerLength);
    ItemAnswer out{a[1], {}};
    out.item.present = true;
    out.item.id = a[0];
    auto& l = out.item.lengths;
    // The type decides which answer byte feeds which length. Types 5 and 8 take a[3] before a[2],
    // while 6 and 7 take them in order; 9 and 10 swap within both pairs. The reads up to a[5] need
    // at least six bytes from payload_of_length.
    switch (out.type) {
    case 4: l[0] = a[2]; break;
    case 5:
    case 8:
        l[0] = a[3];
        l[1] = a[2];
        break;
    case 6:
    case 7:
        l[0] = a[2];
        l[1] = a[3];
        break;
    case 9:
    case 10:
        l[0] = a[3];
        l[1] = a[2];
        l[2] = a[5];
        l[3] = a[4];
        break;
    default: break;
    }
    return out;
}

std::optional<Bytes>
textBlock(Byte id, const Bytes& fixed,
          const std::vector<std::pair<const std::string*, std::size_t>>& texts) {
    std::size_t length = 1 + fixed.size();
    for (const auto& t : texts)
        length += t.second;
    // The size is checked before anything is allocated. Two fixed bytes and one text of width 4
    // need 1 + 2 + 4 = 7 bytes.
    if (length > maxBlockLength)
        return std::nullopt;
    Bytes block(length, 0);
    block[0] = id;
    std::size_t at = 1;
    for (Byte b : fixed)
        block[at++] = b;
    for (const auto& [text, n] : texts) {
        for (std::size_t i = 0; i < n && i < text->size(); ++i)
            block[at + i] = static_cast<Byte>((*text)[i]);
        // Moves by the full width, not the text's length, so later texts keep their place. "ab" in
        // width 4 becomes 'a', 'b', 0, 0, and a longer text is cut.
        at += n;
    }
    return block;
}

} // namespace devio::game_data_display
