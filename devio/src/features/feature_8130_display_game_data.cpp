/*
 * Shows game data on a device display, guided by a table of the item types the device says it has.
 * The table is read on first need by item(), under a mutex, and both the HasItem and SetItem calls
 * go through it, so the first of them may send a whole series of commands. A setter passes its
 * texts with an index into the type's lengths; sendItem swaps each index for the length itself and
 * has the codec build the block to send. A type absent from the table makes either kind of call
 * return false with no item sent.
 */
#include "devio/features/feature_8130_display_game_data.h"

#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8130DisplayGameData";
namespace codec = game_data_display;
} // namespace

Feature8130DisplayGameData::Feature8130DisplayGameData(int featureId, Byte featureIndex,
                                                       std::shared_ptr<IDevice> device,
                                                       ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8130DisplayGameData::~Feature8130DisplayGameData() = default;

// The lock is held for the whole read, so a second thread waits for the table instead of seeing it
// half filled. The result is a copy, which callers can use after the lock is gone. type indexes
// the table unchecked; the callers here pass constants from 1 to 10.
codec::ItemType Feature8130DisplayGameData::item(int type) {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    if (!m_loaded) {
        // Marked loaded only once the whole list came: a failed read is tried again by the
        // next call rather than leaving the display unusable.
        m_table = Table{};
        std::vector<Byte> payload;
        // The order matters: payload is looked at only after the command succeeded, and the empty
        // test guards payload[0] below. A count of 0 is a complete answer, so the table is then
        // marked loaded with no types in it.
        bool complete =
            sendFeatureCommand(codec::functionGetItemCount, {0x00}, payload, Cached::Yes) &&
            !payload.empty();
        // The count is a single byte, at most 255, so the cast of i to Byte in the loop loses
        // nothing.
        const std::size_t count = complete ? payload[0] : 0;
        for (std::size_t i = 0; complete && i < count; ++i) {
            if (!sendFeatureCommand(codec::functionGetItem, {static_cast<Byte>(i)}, payload,
                                    Cached::No)) {
                complete = false;
                break;
            }
            const codec::ItemAnswer answer = codec::decodeItem(payload);
            // Type 0 ends the list early but still counts as complete. With a count of 5 and type
            // 0 in the third answer, the first two answers stand, m_loaded becomes true and
            // nothing is read again.
            if (answer.type == 0)
                break;
            // Entries are filed by type, not by position: type 7 in the first answer lands in
            // m_table[7]. A type outside the known range is skipped, which keeps the index in
            // bounds, and a repeated type overwrites the earlier entry.
            if (answer.type >= codec::firstType && answer.type <= codec::lastType)
                m_table[static_cast<std::size_t>(answer.type)] = answer.item;
        }
        m_loaded = complete;
        if (!complete)
            xlog_print(k_tag, xlog_level_warning, "devio::Feature8130DisplayGameData::item",
                       "Feature8130DisplayGameData: the device's item types could not be read "
                       "(error %d), tried again on the next call",
                       static_cast<int>(get_last_error().code()));
    }
    // After a failed read this still returns what arrived before the failure, so a type listed
    // early can be present in this call. The next call empties the table and starts over.
    return m_table[static_cast<std::size_t>(type)];
}

// A null lengths asks only whether the type is present. Otherwise the caller's array must have
// room for count values; it is left as it was when the type is absent.
bool Feature8130DisplayGameData::hasLengths(int type, std::uint64_t* lengths, std::size_t count) {
    const codec::ItemType t = item(type);
    if (!t.present)
        return false;
    if (lengths) {
        for (std::size_t i = 0; i < count; ++i)
            lengths[i] = t.lengths[i];
    }
    return true;
}

// Each entry of texts pairs a pointer into the caller's item with an index into t.lengths, so the
// item must live until this returns. An absent type gives false with no error code set here,
// unlike a block that is too large.
bool Feature8130DisplayGameData::sendItem(int type, const char* operation, const Bytes& fixed,
                                          const Texts& texts) {
    const codec::ItemType t = item(type);
    if (!t.present)
        return false;
    // The texts name their length by index; the table gives the length.
    Texts sized;
    sized.reserve(texts.size());
    // The order of texts is kept: for type 8, {text2, 1}, {text1, 0} becomes {text2, lengths[1]},
    // {text1, lengths[0]}.
    for (const auto& [text, index] : texts)
        sized.emplace_back(text, t.lengths[index]);
    const auto block = codec::textBlock(t.id, fixed, sized);
    if (!block) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature8130DisplayGameData::sendItem",
                   "Feature8130DisplayGameData::%s: the item's fields pass 255 bytes, nothing "
                   "sent",
                   operation);
        set_last_error(ErrorCode::WrongSize);
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetItem, *block, payload, Cached::No);
}

// Does not consult the item table, so it neither triggers the read of the types nor depends on its
// success.
bool Feature8130DisplayGameData::ClearDisplay() {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionClearDisplay, {}, payload, Cached::No);
}

bool Feature8130DisplayGameData::HasItem1() {
    return item(1).present;
}
bool Feature8130DisplayGameData::SetItem1() {
    return sendItem(1, "SetItem1", {}, {});
}
bool Feature8130DisplayGameData::HasItem2() {
    return item(2).present;
}
bool Feature8130DisplayGameData::SetItem2() {
    return sendItem(2, "SetItem2", {}, {});
}
bool Feature8130DisplayGameData::HasItem3() {
    return item(3).present;
}
bool Feature8130DisplayGameData::SetItem3(int value) {
    // Only the low byte is sent, so 300 goes out as 44.
    return sendItem(3, "SetItem3", {static_cast<Byte>(value & 0xFF)}, {});
}

bool Feature8130DisplayGameData::HasItem4(std::uint64_t* length) {
    return hasLengths(4, length, 1);
}
bool Feature8130DisplayGameData::SetItem4(const GameDataTextItem& item) {
    return sendItem(4, "SetItem4", {item.value1, item.value2}, {{&item.text1, 0}});
}

bool Feature8130DisplayGameData::HasItem5(Lengths2* lengths) {
    // A null pointer has to be passed on as null, since calling data() through it would be
    // undefined; hasLengths then reports presence only.
    return hasLengths(5, lengths ? lengths->data() : nullptr, 2);
}
bool Feature8130DisplayGameData::SetItem5(const GameDataTwoTextItem& item) {
    return sendItem(5, "SetItem5", {item.value1, item.value2},
                    {{&item.text1, 0}, {&item.text2, 1}});
}

bool Feature8130DisplayGameData::HasItem6(Lengths2* lengths) {
    return hasLengths(6, lengths ? lengths->data() : nullptr, 2);
}
bool Feature8130DisplayGameData::SetItem6(const GameDataTextPair& item) {
    return sendItem(6, "SetItem6", {}, {{&item.text1, 0}, {&item.text2, 1}});
}
bool Feature8130DisplayGameData::HasItem7(Lengths2* lengths) {
    return hasLengths(7, lengths ? lengths->data() : nullptr, 2);
}
bool Feature8130DisplayGameData::SetItem7(const GameDataTextPair& item) {
    return sendItem(7, "SetItem7", {}, {{&item.text1, 0}, {&item.text2, 1}});
}
bool Feature8130DisplayGameData::HasItem8(Lengths2* lengths) {
    return hasLengths(8, lengths ? lengths->data() : nullptr, 2);
}
bool Feature8130DisplayGameData::SetItem8(const GameDataTextPair& item) {
    // Type 8 puts the text its answer measured first (text 2) first.
    return sendItem(8, "SetItem8", {}, {{&item.text2, 1}, {&item.text1, 0}});
}

bool Feature8130DisplayGameData::HasItem9(Lengths4* lengths) {
    return hasLengths(9, lengths ? lengths->data() : nullptr, 4);
}
bool Feature8130DisplayGameData::SetItem9(const GameDataTextQuad& item) {
    // Within each pair the second text goes first: 2, 1, 4, 3. Every text carries its own index,
    // so reordering the list never gives a text another one's length.
    return sendItem(9, "SetItem9", {},
                    {{&item.text2, 1}, {&item.text1, 0}, {&item.text4, 3}, {&item.text3, 2}});
}
bool Feature8130DisplayGameData::HasItem10(Lengths4* lengths) {
    return hasLengths(10, lengths ? lengths->data() : nullptr, 4);
}
bool Feature8130DisplayGameData::SetItem10(const GameDataTextQuad& item) {
    // Same text order as type 9; only the type number differs, and with it the table entry that
    // supplies id and lengths.
    return sendItem(10, "SetItem10", {},
                    {{&item.text2, 1}, {&item.text1, 0}, {&item.text4, 3}, {&item.text3, 2}});
}

} // namespace devio
