#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8110: a mouse's button count, reporting of its button states to the host (the
// spy), a 16-entry button remapping table, and the button reports. Synchronous and uncached.
class IIFeature8110MouseButtonSpy {
public:
    class Report {
    public:
        virtual ~Report() = default;
        virtual void onButtonReport(std::uint16_t buttons) {}
    };

    virtual ~IIFeature8110MouseButtonSpy() = default;
    // False for a null `count`, nothing sent.
    [[nodiscard]] virtual bool GetButtonCount(int* count) = 0;
    [[nodiscard]] virtual bool StartSpy() = 0;
    [[nodiscard]] virtual bool StopSpy() = 0;
    // The table becomes exactly the 16 entries the device holds.
    [[nodiscard]] virtual bool GetRemapping(std::vector<Byte>* table) = 0;
    // Entry i where `table` has one, else i + 1 (the identity); entries after the 16th are
    // ignored.
    [[nodiscard]] virtual bool SetRemapping(const std::vector<Byte>& table) = 0;
};

class IFeature8110MouseButtonSpy : public IIFeature8110MouseButtonSpy,
                                   public Producer<IIFeature8110MouseButtonSpy::Report> {
public:
    ~IFeature8110MouseButtonSpy() override = default;
};

} // namespace devio
