#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1B03: 0x1B00's controls and key changes, each control's reporting flags, and the
// news that another program changed a control's reporting. Synchronous only; outputs may be
// null.
class IIFeature1B03SpecialKeys {
public:
    class KeyReport {
    public:
        virtual void onKeyChange(std::vector<unsigned int> controlIds) {}
        // Another program (software id `swid`) set the reporting of `control`.
        virtual void OnKeyDiverted(unsigned int swid, unsigned int control, bool diverted) {}
        virtual ~KeyReport() = default;
    };

    virtual ~IIFeature1B03SpecialKeys() = default;
    [[nodiscard]] virtual bool GetCount(std::uint32_t* count) = 0;
    [[nodiscard]] virtual bool GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                             std::uint32_t* taskId, Byte* flags) = 0;
    // The low 16 bits of `controlId` are sent.
    [[nodiscard]] virtual bool GetCtrlIdReporting(unsigned int controlId, Byte* flags) = 0;
    // A control id above 0xFFFF is refused with Vxl20InvalidArgument, nothing sent.
    [[nodiscard]] virtual bool SetCtrlIdReporting(unsigned int controlId, Byte flags) = 0;
};

class IFeature1B03SpecialKeys : public IIFeature1B03SpecialKeys,
                                public Producer<IIFeature1B03SpecialKeys::KeyReport> {
public:
    ~IFeature1B03SpecialKeys() override = default;
};

} // namespace devio
