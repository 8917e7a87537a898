#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x8071: zones and their effects, every description read through function 0. Zone
// and effect indexes are bytes on the wire: one beyond 255 is refused with
// Vxl20InvalidArgument and nothing is sent.
class IIFeature8071RGBEffects {
public:
    struct Info {
        std::uint16_t count = 0;
        int info1 = 0;
        int info2 = 0;
        std::uint16_t info3 = 0;
    };
    struct ZoneInfo {
        int index = 0;
        int id = 0;
        int effect_count = 0;
        int info = 0;
    };
    struct EffectInfo {
        int id = -1;
        std::uint16_t info1 = 0;
        std::uint16_t info2 = 0;
    };
    // Read in seven parts; selector1 and selector2 are the caller's.
    struct ExtendedInfo {
        std::uint8_t selector1 = 0;
        std::uint8_t selector2 = 0;
        std::uint8_t kind = 0;
        std::uint16_t value1 = 0;
        std::uint16_t value2 = 0;
        std::uint16_t value3 = 0;
        std::uint16_t value4 = 0;
        std::uint16_t value5 = 0;
        std::uint8_t flag = 0;
        std::vector<Byte> data1; // 11 bytes
        std::vector<Byte> data2; // 5 bytes
        std::vector<Byte> data3; // 33 bytes
    };
    struct ZoneValues {
        int value1 = 0;
        int value2 = 0;
        int value3 = 0;
        int value4 = 0;
    };

    class Report {
    public:
        virtual void onSyncReport(const std::vector<Byte>& payload) {}
        virtual void onUserActivity(const std::vector<Byte>& payload) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8071RGBEffects() = default;
    [[nodiscard]] virtual bool GetInfo(Info* info) = 0;
    [[nodiscard]] virtual bool GetZoneInfo(int zone_index, ZoneInfo* info) = 0;
    [[nodiscard]] virtual bool GetEffectInfo(int zone_index, int effect_index,
                                             EffectInfo* info) = 0;
    [[nodiscard]] virtual bool GetExtendedInfo(ExtendedInfo* info) = 0;
    [[nodiscard]] virtual bool SetEffectByIndex(int zone_index, int effect_index,
                                                const std::vector<Byte>& params) = 0;
    // An unsent set of the same zone index takes the newest parameters.
    virtual future<void> SetEffectByIndex_Async(int zone_index, int effect_index,
                                                const std::vector<Byte>& params) = 0;
    [[nodiscard]] virtual bool GetNvConfig(int config, std::uint8_t* o1, std::uint8_t* o2,
                                           std::uint8_t* o3, std::uint8_t* o4, std::uint8_t* o5,
                                           std::uint8_t* o6, std::uint8_t* o7) = 0;
    [[nodiscard]] virtual bool SetNvConfig(int config, int value1, int value2, int value3,
                                           int value4, int value5, int value6, int value7) = 0;
    [[nodiscard]] virtual bool GetFlags(int* value1, int* value2) = 0;
    [[nodiscard]] virtual bool SetFlags(int value1, int value2) = 0;
    [[nodiscard]] virtual bool GetZoneValues(int zone_index, const std::uint8_t& selector,
                                             ZoneValues* values) = 0;
    [[nodiscard]] virtual bool SetIndexPair(int first, int second) = 0;
    // pair[0] the low half, pair[1] the high half of the pair SetValues sends.
    [[nodiscard]] virtual bool GetValues(int* value, std::uint16_t pair[2]) = 0;
    [[nodiscard]] virtual bool SetValues(int value, int pair) = 0;
    [[nodiscard]] virtual bool GetOption(int* value) = 0;
    [[nodiscard]] virtual bool SetOption(int value) = 0;
    [[nodiscard]] virtual bool SetZoneValue(int zone_index, int value) = 0;
};

class IFeature8071RGBEffects : public IIFeature8071RGBEffects,
                               public Producer<IIFeature8071RGBEffects::Report> {
public:
    ~IFeature8071RGBEffects() override = default;
};

} // namespace devio
