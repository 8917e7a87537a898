#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8030: the macro-record key, its light and its reports.
class IIFeature8030MR {
public:
    class Report {
    public:
        virtual ~Report() = default;
        virtual void onButtonReport(const bool& state) {}
    };

    virtual ~IIFeature8030MR() = default;
    // The low 8 bits of `state` are sent.
    [[nodiscard]] virtual bool SetMRState(int state) = 0;
};

class IFeature8030MR : public IIFeature8030MR, public Producer<IIFeature8030MR::Report> {
public:
    ~IFeature8030MR() override = default;
};

} // namespace devio
