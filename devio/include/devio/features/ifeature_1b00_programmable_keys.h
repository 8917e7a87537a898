#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1B00: a device's special keys and buttons (controls) and its key-change reports.
// Synchronous only; outputs may be null.
class IIFeature1B00SpecialKeys {
public:
    class KeyReport {
    public:
        // Four control ids, zeros included, in report order.
        virtual void onKeyChange(std::vector<unsigned int> controlIds) {}
        virtual ~KeyReport() = default;
    };

    virtual ~IIFeature1B00SpecialKeys() = default;
    [[nodiscard]] virtual bool GetCount(std::uint32_t* count) = 0;
    // The low 8 bits of `index` are sent.
    [[nodiscard]] virtual bool GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                             std::uint32_t* taskId, Byte* flags) = 0;
};

class IFeature1B00SpecialKeys : public IIFeature1B00SpecialKeys,
                                public Producer<IIFeature1B00SpecialKeys::KeyReport> {
public:
    ~IFeature1B00SpecialKeys() override = default;
};

} // namespace devio
