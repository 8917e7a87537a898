#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8010: extra keys of a gaming device, their count and key information, one byte of
// key mode, and the keys' reports. Synchronous; outputs may be null.
class IIFeature8010Tessel {
public:
    class Report {
    public:
        virtual ~Report() = default;
        // The whole payload of the report, at least four bytes.
        virtual void onButtonReport(const std::vector<Byte>& payload) {}
    };

    virtual ~IIFeature8010Tessel() = default;
    // Cached: a fixed property of the device.
    [[nodiscard]] virtual bool GetCount(int* count) = 0;
    // Cached: bytes 0-1 as one number.
    [[nodiscard]] virtual bool GetKeyInfo(int* value) = 0;
    // The low 8 bits of `mode` are sent.
    [[nodiscard]] virtual bool SetKeyMode(int mode) = 0;
};

class IFeature8010Tessel : public IIFeature8010Tessel,
                           public Producer<IIFeature8010Tessel::Report> {
public:
    ~IFeature8010Tessel() override = default;
};

} // namespace devio
