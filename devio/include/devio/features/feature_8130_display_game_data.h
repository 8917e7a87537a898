/*
 * Shows game data on the device as one of ten item types, each either offered by the device or
 * not. The Has methods ask whether a type is present and how long its text fields are; the Set
 * methods send its content. Both rest on a description of the types that is loaded from the device
 * on first use and then kept. A text is fitted to the length the device gave for its field, so
 * content cannot be laid out before that description is known.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/game_data_display_codec.h"
#include "devio/features/ifeature_8130_display_game_data.h"

namespace devio {

class Feature8130DisplayGameData : public Feature,
                                   public FeatureCreator<Feature8130DisplayGameData>,
                                   public IFeature8130DisplayGameData {
public:
    Feature8130DisplayGameData(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol);
    ~Feature8130DisplayGameData() override;

    bool ClearDisplay() override;
    bool HasItem1() override;
    bool SetItem1() override;
    bool HasItem2() override;
    bool SetItem2() override;
    bool HasItem3() override;
    bool SetItem3(int value) override;
    bool HasItem4(std::uint64_t* length) override;
    // A text is sent as exactly the field's length: in a field of 8, a text of 3 characters goes
    // as 3 bytes and 5 zeros, and one of 12 loses its last 4.
    bool SetItem4(const GameDataTextItem& item) override;
    bool HasItem5(Lengths2* lengths) override;
    bool SetItem5(const GameDataTwoTextItem& item) override;
    bool HasItem6(Lengths2* lengths) override;
    bool SetItem6(const GameDataTextPair& item) override;
    bool HasItem7(Lengths2* lengths) override;
    bool SetItem7(const GameDataTextPair& item) override;
    bool HasItem8(Lengths2* lengths) override;
    bool SetItem8(const GameDataTextPair& item) override;
    bool HasItem9(Lengths4* lengths) override;
    // The whole block, id included, must fit 255 bytes. Four fields of 64 make 256 before the id
    // is counted, so textBlock would return empty for them and there would be no block to send.
    bool SetItem9(const GameDataTextQuad& item) override;
    bool HasItem10(Lengths4* lengths) override;
    bool SetItem10(const GameDataTextQuad& item) override;

private:
    using Table = std::array<game_data_display::ItemType, game_data_display::lastType + 1>;
    using Texts = std::vector<std::pair<const std::string*, std::size_t>>;

    // The item types, loaded on first use; a copy, so that no caller reads while a retried
    // load writes.
    game_data_display::ItemType item(int type);
    // The caller's array needs room for `count` values, and `count` may be at most 4, the number
    // of lengths an ItemType holds.
    bool hasLengths(int type, std::uint64_t* lengths, std::size_t count);
    // Sends the block of `type` with `fixed` bytes after the id, then the texts (indexes into
    // the type's lengths, in wire order).
    bool sendItem(int type, const char* operation, const Bytes& fixed,
                  const std::vector<std::pair<const std::string*, std::size_t>>& texts);

    // Held by value, which also makes the class impossible to copy.
    std::mutex m_loadMutex;
    // Tells a table not yet loaded from one in which the device offers nothing, since `present` is
    // false in both.
    bool m_loaded = false;
    // Has lastType + 1 = 11 slots, so that types 1 to 10 index it directly. Slot 0 belongs to no
    // item, because type 0 marks the end of the device's list.
    Table m_table{};
};

} // namespace devio
