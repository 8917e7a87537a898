#include "devio/features/feature_9001_test_pmw3816.h"

#include "devio/features/test_pmw3816_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature9001TestPMW3816";
namespace codec = test_pmw3816;
} // namespace

Feature9001TestPMW3816::Feature9001TestPMW3816(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature9001TestPMW3816::~Feature9001TestPMW3816() = default;

bool Feature9001TestPMW3816::send_only(Byte function, const std::vector<Byte>& params) {
    std::vector<Byte> payload;
    return sendFeatureCommand(function, params, payload, Cached::No);
}

bool Feature9001TestPMW3816::GetValue(std::uint8_t selector, std::uint8_t* value) {
    return get_decoded(codec::functionGetValue, {selector}, Cached::No, codec::decodeValue,
                       [&](std::uint8_t v) { store_out(value, v); });
}

bool Feature9001TestPMW3816::SetValue(std::uint8_t selector, std::uint8_t value) {
    return send_only(codec::functionSetValue, {selector, value});
}

bool Feature9001TestPMW3816::Command2() {
    return send_only(codec::functionCommand2, {});
}

bool Feature9001TestPMW3816::Command3() {
    return send_only(codec::functionCommand3, {});
}

bool Feature9001TestPMW3816::SetWord(std::uint16_t value) {
    return send_only(codec::functionSetWord, codec::setWordParams(value));
}

bool Feature9001TestPMW3816::Command5() {
    return send_only(codec::functionCommand5, {});
}

bool Feature9001TestPMW3816::Command6() {
    return send_only(codec::functionCommand6, {});
}

void Feature9001TestPMW3816::onFeatureReport(int function, const std::vector<Byte>& payload) {
    constexpr const char* where = "devio::Feature9001TestPMW3816::onFeatureReport";
    if (function == codec::eventTracking) {
        switch (codec::trackingFault(payload)) {
        case codec::TrackingFault::tooShort:
            xlog_print(k_tag, xlog_level_error, where,
                       "Feature9001TestPMW3816::Event::OnTrackingReport, invalid event packet "
                       "size %d bytes",
                       static_cast<int>(payload.size()));
            return;
        case codec::TrackingFault::markerSet:
            xlog_print(k_tag, xlog_level_error, where,
                       "Feature9001TestPMW3816::Event::OnTrackingReport, expected event packet "
                       "at byte offset 12 to be 0");
            return;
        case codec::TrackingFault::none: break;
        }
        const auto decoded = codec::decodeTracking(payload);
        if (!decoded)
            return;
        const codec::TrackingReport t = *decoded;
        Producer<IIFeature9001TestPMW3816::Event>::produce(
            [t](IIFeature9001TestPMW3816::Event* e) {
                e->OnTrackingReport(t.word0, t.word2, t.byte4, t.byte5, t.byte6, t.byte7, t.word8,
                                    t.word10, t.byte13, t.word14);
            },
            "Feature9001TestPMW3816::Event::OnTrackingReport");
        return;
    }
    if (function == codec::eventFrameCapture) {
        auto frame = codec::decodeFrameCapture(payload);
        if (!frame) {
            xlog_print(k_tag, xlog_level_error, where,
                       "Feature9001TestPMW3816::Event::OnFrameCaptureReport, invalid event "
                       "packet size %d bytes",
                       static_cast<int>(payload.size()));
            return;
        }
        Producer<IIFeature9001TestPMW3816::Event>::produce(
            [data = std::move(*frame)](IIFeature9001TestPMW3816::Event* e) {
                e->OnFrameCaptureReport(data);
            },
            "Feature9001TestPMW3816::Event::OnFrameCaptureReport");
    }
}

void Feature9001TestPMW3816::onUnexpectedResponse(unsigned function, unsigned swid,
                                                  const std::vector<Byte>& /*payload*/) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature9001TestPMW3816::onUnexpectedResponse",
               "func=%d, swid=0x%x", static_cast<int>(function), swid);
}

} // namespace devio
