#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1800: a raw channel for device tests. The answer must name the test that was
// sent; every notification of the feature reaches subscribers as it came.
class IIFeature1800GenericTest {
public:
    class GenericResponse {
    public:
        virtual void onTestResponse(std::int32_t eventNumber, const std::vector<Byte>& payload) {}
        virtual ~GenericResponse() = default;
    };

    virtual ~IIFeature1800GenericTest() = default;
    // `response` (may be null) gets the whole payload, test id included; it is left as it was
    // on failure.
    virtual bool SendTestCommand(std::uint8_t testId, std::vector<Byte> data,
                                 std::vector<Byte>* response) = 0;
};

class IFeature1800GenericTest : public IIFeature1800GenericTest,
                                public Producer<IIFeature1800GenericTest::GenericResponse> {
public:
    ~IFeature1800GenericTest() override = default;
};

} // namespace devio
