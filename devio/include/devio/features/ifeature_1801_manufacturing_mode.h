#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1801: a raw channel to a device's manufacturing functions; every notification of
// the feature reaches subscribers as it came.
class IIFeature1801ManufacturingMode {
public:
    class GenericResponse {
    public:
        virtual void onTestResponse(std::int32_t eventNumber, const std::vector<Byte>& payload) {}
        virtual ~GenericResponse() = default;
    };

    virtual ~IIFeature1801ManufacturingMode() = default;
    // A functionId above 15 does not fit a report: refused with Vxl20InvalidArgument, nothing
    // sent. `response` (may be null) gets the whole payload; it is left as it was on failure.
    virtual bool SendManufacturingCommand(std::uint8_t functionId, std::vector<Byte> params,
                                          std::vector<Byte>* response) = 0;
};

class IFeature1801ManufacturingMode
    : public IIFeature1801ManufacturingMode,
      public Producer<IIFeature1801ManufacturingMode::GenericResponse> {
public:
    ~IFeature1801ManufacturingMode() override = default;
};

} // namespace devio
