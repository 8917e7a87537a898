#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1B04: the controls, their information and reporting (diversion and remap), and
// key, raw motion, raw wheel and diversion reports. Every request is asynchronous with a
// blocking form beside it; a short answer reads as zeros. Outputs of the blocking forms may be
// null.
class IIFeature1B04SpecialKeys {
public:
    struct GetCountResponse {
        std::uint32_t count = 0;
    };
    struct GetCtrlIdInfoResponse {
        std::uint32_t control_id = 0;
        std::uint32_t task_id = 0;
        Byte control_flags = 0;
        std::uint32_t byte5 = 0;
        std::uint32_t byte6 = 0;
        Byte byte7 = 0;
        Byte byte8 = 0;
    };
    struct GetCtrlIdReportingResponse {
        Byte reporting_flags = 0;
        std::uint32_t remap = 0;
        Byte byte5 = 0;
    };

    class KeyReport {
    public:
        virtual void onKeyChange(std::vector<unsigned int> controlIds) {}
        // Another program (software id `swid`) set the reporting of `control`: bit 1 of its
        // flags, bit 0 (`diverted`) and the remap.
        virtual void OnKeyDiverted(unsigned int swid, unsigned int control, bool bit1,
                                   bool diverted, unsigned int remap) {}
        // Five control ids and the value byte of each, zeros included.
        virtual void onKeyEvents(std::vector<unsigned int> controlIds,
                                 std::vector<unsigned int> values) {}
        virtual ~KeyReport() = default;
    };
    class RawXYReport {
    public:
        virtual void onRawXY(int x, int y) {}
        virtual ~RawXYReport() = default;
    };
    class RawWheelReport {
    public:
        virtual void onRawWheel(bool flag, unsigned int value, int motion) {}
        virtual ~RawWheelReport() = default;
    };

    virtual ~IIFeature1B04SpecialKeys() = default;
    [[nodiscard]] virtual bool GetCount(std::uint32_t* count) = 0;
    virtual future<GetCountResponse> GetCount() = 0;
    // The low 8 bits of `index` are sent.
    [[nodiscard]] virtual bool GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                             std::uint32_t* taskId, Byte* controlFlags,
                                             std::uint32_t* byte5, std::uint32_t* byte6,
                                             Byte* byte7, Byte* byte8) = 0;
    virtual future<GetCtrlIdInfoResponse> GetCtrlIdInfo(unsigned int index) = 0;
    // The low 16 bits of `controlId` are sent.
    [[nodiscard]] virtual bool GetCtrlIdReporting(unsigned int controlId, Byte* reportingFlags,
                                                  std::uint32_t* remap, Byte* byte5) = 0;
    virtual future<GetCtrlIdReportingResponse> GetCtrlIdReporting(unsigned int controlId) = 0;
    // Puts the device into the configured state first; when that fails, the future fails with
    // its error. A control id above 0xFFFF is refused with Vxl20InvalidArgument, nothing sent;
    // the remap's low 16 bits are sent.
    virtual future<void> SetCtrlIdReportingAsync(std::uint32_t controlId, Byte reportingFlags,
                                                 std::uint32_t remap, Byte byte5) = 0;
    [[nodiscard]] virtual bool SetCtrlIdReporting(std::uint32_t controlId, Byte reportingFlags,
                                                  std::uint32_t remap, Byte byte5) = 0;
};

class IFeature1B04SpecialKeys : public IIFeature1B04SpecialKeys,
                                public Producer<IIFeature1B04SpecialKeys::KeyReport>,
                                public Producer<IIFeature1B04SpecialKeys::RawXYReport>,
                                public Producer<IIFeature1B04SpecialKeys::RawWheelReport> {
public:
    ~IFeature1B04SpecialKeys() override = default;
};

} // namespace devio
