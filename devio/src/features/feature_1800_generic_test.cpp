/*
 * Sends test commands with caller-chosen data and returns the raw answer once the codec has
 * accepted it. Device events are forwarded to listeners undecoded, with their function number.
 */
#include "devio/features/feature_1800_generic_test.h"

#include "devio/features/generic_test_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = generic_test;
} // namespace

Feature1800GenericTest::Feature1800GenericTest(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1800GenericTest::~Feature1800GenericTest() = default;

bool Feature1800GenericTest::SendTestCommand(std::uint8_t testId, std::vector<Byte> data,
                                             std::vector<Byte>* response) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSendTestCommand, codec::testCommandParams(testId, data),
                            payload, Cached::No))
        return false;
    // The answer is checked against the testId that was sent. A refusal becomes the last error,
    // and response keeps its old content.
    const ErrorCode checked = codec::checkTestAnswer(testId, payload);
    if (checked != ErrorCode::Success) {
        set_last_error(checked);
        return false;
    }
    // Moving comes last because the check above still reads payload.
    if (response)
        *response = std::move(payload);
    return true;
}

void Feature1800GenericTest::onFeatureReport(int function, const std::vector<Byte>& payload) {
    const std::int32_t event = function;
    // The lambda copies the payload: the parameter is a reference that may not outlive this call.
    // There is no filter, so every function number is forwarded.
    Producer<IIFeature1800GenericTest::GenericResponse>::produce(
        [event, payload](IIFeature1800GenericTest::GenericResponse* r) {
            r->onTestResponse(event, payload);
        },
        "Feature1800GenericTest::GenericResponse::onTestResponse");
}

} // namespace devio
