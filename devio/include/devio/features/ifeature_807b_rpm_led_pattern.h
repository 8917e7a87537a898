#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x807B: stored RPM LED patterns and their names. Pattern indexes up to index_base +
// index_span are accepted; an index beyond a byte is refused with Vxl20InvalidArgument.
class IIFeature807BRpmLedPattern {
public:
    struct Info {
        std::uint8_t index_base = 0;
        std::uint8_t index_span = 0;
        std::uint8_t max_name_length = 0;
        std::uint8_t format = 0;
        std::uint8_t value_count = 0;
    };

    virtual ~IIFeature807BRpmLedPattern() = default;
    [[nodiscard]] virtual bool GetInfo(Info* info) = 0;
    // Appends to `values` without clearing it.
    [[nodiscard]] virtual bool GetPattern(int index, std::uint8_t* attribute,
                                          std::vector<unsigned>* values) = 0;
    [[nodiscard]] virtual bool SetPattern(unsigned index, std::uint8_t attribute,
                                          const std::vector<unsigned>& values) = 0;
    [[nodiscard]] virtual bool GetPatternName(int index, std::string* name) = 0;
    [[nodiscard]] virtual bool SetPatternName(unsigned index, const std::string& name) = 0;
};

class IFeature807BRpmLedPattern : public IIFeature807BRpmLedPattern {
public:
    ~IFeature807BRpmLedPattern() override = default;
};

} // namespace devio
