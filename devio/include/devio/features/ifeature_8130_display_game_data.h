#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace devio {

// Feature 0x8130: game data shown by the device. The device describes once which item types
// (1 to 10) it shows, with an id and text field lengths for each; the first call from HasItem1
// on loads that description (again on the next call while a load has failed). A set of a type
// the device does not show sends nothing. Texts are byte strings sent as exactly their field's
// length (cut or zero-filled); a set whose item would pass 255 bytes is refused with WrongSize.
class IIFeature8130DisplayGameData {
public:
    struct GameDataTextItem {
        std::uint8_t value1 = 0;
        std::uint8_t value2 = 0;
        std::string text1;
    };
    struct GameDataTwoTextItem {
        std::uint8_t value1 = 0;
        std::uint8_t value2 = 0;
        std::string text1;
        std::string text2;
    };
    struct GameDataTextPair {
        std::string text1;
        std::string text2;
    };
    struct GameDataTextQuad {
        std::string text1;
        std::string text2;
        std::string text3;
        std::string text4;
    };
    // Text lengths in text numbering; a null pointer is not written.
    using Lengths2 = std::array<std::uint64_t, 2>;
    using Lengths4 = std::array<std::uint64_t, 4>;

    virtual ~IIFeature8130DisplayGameData() = default;
    [[nodiscard]] virtual bool ClearDisplay() = 0;
    [[nodiscard]] virtual bool HasItem1() = 0;
    [[nodiscard]] virtual bool SetItem1() = 0;
    [[nodiscard]] virtual bool HasItem2() = 0;
    [[nodiscard]] virtual bool SetItem2() = 0;
    [[nodiscard]] virtual bool HasItem3() = 0;
    [[nodiscard]] virtual bool SetItem3(int value) = 0;
    [[nodiscard]] virtual bool HasItem4(std::uint64_t* length) = 0;
    [[nodiscard]] virtual bool SetItem4(const GameDataTextItem& item) = 0;
    [[nodiscard]] virtual bool HasItem5(Lengths2* lengths) = 0;
    [[nodiscard]] virtual bool SetItem5(const GameDataTwoTextItem& item) = 0;
    [[nodiscard]] virtual bool HasItem6(Lengths2* lengths) = 0;
    [[nodiscard]] virtual bool SetItem6(const GameDataTextPair& item) = 0;
    [[nodiscard]] virtual bool HasItem7(Lengths2* lengths) = 0;
    [[nodiscard]] virtual bool SetItem7(const GameDataTextPair& item) = 0;
    [[nodiscard]] virtual bool HasItem8(Lengths2* lengths) = 0;
    [[nodiscard]] virtual bool SetItem8(const GameDataTextPair& item) = 0;
    [[nodiscard]] virtual bool HasItem9(Lengths4* lengths) = 0;
    [[nodiscard]] virtual bool SetItem9(const GameDataTextQuad& item) = 0;
    [[nodiscard]] virtual bool HasItem10(Lengths4* lengths) = 0;
    [[nodiscard]] virtual bool SetItem10(const GameDataTextQuad& item) = 0;
};

class IFeature8130DisplayGameData : public IIFeature8130DisplayGameData {
public:
    ~IFeature8130DisplayGameData() override = default;
};

} // namespace devio
