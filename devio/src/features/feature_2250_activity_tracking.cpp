/*
 * Sets and reads an analysis mode on the device and fetches four unsigned 32-bit values for the X
 * and Y directions. Calls made through this object return their results directly. Answers that
 * reach onUnexpectedResponse instead become Event callbacks carrying their swid. Both paths read
 * the analysis data with the same decoder from the activity_tracking codec.
 */
#include "devio/features/feature_2250_activity_tracking.h"

#include "devio/features/activity_tracking_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2250ActivityTracking";
namespace codec = activity_tracking;
} // namespace

Feature2250ActivityTracking::Feature2250ActivityTracking(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2250ActivityTracking::~Feature2250ActivityTracking() = default;

bool Feature2250ActivityTracking::getAnalysisMode(bool& enabled, bool* byte1Bit0) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetAnalysisMode, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_info, "devio::Feature2250ActivityTracking::getAnalysisMode",
                   "sendFeatureCommand failed");
        return false;
    }
    // An empty decode is reported as CommandResponseTooShort. The outputs are written after this
    // check, so a failed call changes neither of them.
    const auto m = codec::decodeMode(payload);
    if (!m) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    enabled = m->enabled;
    store_out(byte1Bit0, m->byte1Bit0);
    return true;
}

bool Feature2250ActivityTracking::setAnalysisMode(Byte mode) {
    constexpr const char* where = "devio::Feature2250ActivityTracking::setAnalysisMode";
    // set_configured has to succeed before the mode is sent. Both failures in this method return
    // false, and the log text is what tells them apart here.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, where, "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetAnalysisMode, {mode}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_info, where, "sendFeatureCommand failed");
        return false;
    }
    return true;
}

bool Feature2250ActivityTracking::getAnalysisData(std::uint32_t& posX, std::uint32_t& negX,
                                                  std::uint32_t& posY, std::uint32_t& negY) {
    // The four outputs are filled from one decoded record, so they belong to the same answer and
    // can be compared with each other.
    return get_decoded(codec::functionGetAnalysisData, {}, Cached::No, codec::decodeData,
                       [&](const codec::Data& d) {
                           posX = d.posX;
                           negX = d.negX;
                           posY = d.posY;
                           negY = d.negY;
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature2250ActivityTracking::getAnalysisData",
                                      "Feature2250ActivityTracking::getAnalysisData(posX=%u, "
                                      "negX=%u, posY=%u, negY=%u)",
                                      d.posX, d.negX, d.posY, d.negY);
                       });
}

void Feature2250ActivityTracking::onUnexpectedResponse(unsigned function, unsigned swid,
                                                       const std::vector<Byte>& payload) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature2250ActivityTracking::onUnexpectedResponse",
               "func=%d, swid=0x%x", static_cast<int>(function), swid);
    // The number is matched against the request functions, because what arrives here is an answer
    // to a command and not a numbered event. Other functions are logged above and go no further.
    if (function == codec::functionSetAnalysisMode) {
        // decodeForeignMode yields a plain bool, so this branch has no too-short case and goes on
        // to produce the callback for each such answer.
        const bool enabled = codec::decodeForeignMode(payload);
        Producer<IIFeature2250ActivityTracking::Event>::produce(
            [swid, enabled](IIFeature2250ActivityTracking::Event* e) {
                e->onModeChanged(swid, enabled);
            },
            "Feature2250ActivityTracking:::Event::onModeChanged");
    } else if (function == codec::functionGetAnalysisData) {
        const auto d = codec::decodeData(payload);
        if (!d) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return;
        }
        // The record is copied out of the optional and captured by value together with swid, so
        // the callback does not depend on locals of this method.
        const codec::Data v = *d;
        Producer<IIFeature2250ActivityTracking::Event>::produce(
            [swid, v](IIFeature2250ActivityTracking::Event* e) {
                e->onDataFetched(swid, v.posX, v.negX, v.posY, v.negY);
            },
            "Feature2250ActivityTracking:::Event::onDataFetched");
    }
}

} // namespace devio
