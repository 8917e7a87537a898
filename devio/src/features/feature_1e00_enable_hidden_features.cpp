/*
 * Reads and sets the device's switch for hidden features. Both methods send one uncached command,
 * check that the answer is long enough and log the outcome at debug level. The switch is not
 * remembered here, so each read asks the device again.
 */
#include "devio/features/feature_1e00_enable_hidden_features.h"

#include "devio/core/byte_reader.h"

#include "devio/features/hidden_features_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1E00EnableHiddenFeatures";
namespace codec = hidden_features;
} // namespace

Feature1E00EnableHiddenFeatures::Feature1E00EnableHiddenFeatures(int featureId, Byte featureIndex,
                                                                 std::shared_ptr<IDevice> device,
                                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1E00EnableHiddenFeatures::~Feature1E00EnableHiddenFeatures() = default;

bool Feature1E00EnableHiddenFeatures::GetEnableHiddenFeatures(bool* enabled) {
    constexpr const char* fn = "devio::Feature1E00EnableHiddenFeatures::GetEnableHiddenFeatures";
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetEnableHiddenFeatures, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1E00EnableHiddenFeatures::GetEnableHiddenFeatures failed");
        // The last error is left as the send set it; this method sets its own code just for an
        // answer that is too short.
        return false;
    }
    const auto decoded = codec::decodeEnabled(payload);
    if (!decoded) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1E00EnableHiddenFeatures::GetEnableHiddenFeatures response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A null pointer is allowed and turns the call into a check that the device answers properly.
    // On the failure paths above *enabled is not written, so the caller's earlier value stays.
    if (enabled)
        *enabled = *decoded;
    return true;
}

bool Feature1E00EnableHiddenFeatures::SetEnableHiddenFeatures(bool enabled) {
    constexpr const char* fn = "devio::Feature1E00EnableHiddenFeatures::SetEnableHiddenFeatures";
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetEnableHiddenFeatures, codec::encodeEnabled(enabled),
                            payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1E00EnableHiddenFeatures::SetEnableHiddenFeatures failed");
        return false;
    }
    // The answer must hold at least one byte, but that byte is not compared with the requested
    // state. An empty answer therefore fails even though the command itself succeeded.
    if (!ByteReader(payload).has(0, 1)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1E00EnableHiddenFeatures::SetEnableHiddenFeatures response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The text reports the state that was requested, not one read back from the device.
    xlog_print(k_tag, xlog_level_debug, fn, "Hidden Features have been %s",
               enabled ? "enabled" : "disabled");
    return true;
}

} // namespace devio
