/*
 * Sends a single command without parameters and logs an info line when it succeeds. The method
 * returns void, so the caller gets no direct sign of the outcome.
 */
#include "devio/features/feature_1805_oob_state.h"

#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1805OOBState";
constexpr Byte k_oob_function_set = 0;
} // namespace

Feature1805OOBState::Feature1805OOBState(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1805OOBState::~Feature1805OOBState() = default;

void Feature1805OOBState::SetOobState() {
    std::vector<Byte> payload;
    // A failure returns without a log line here; the line below therefore means that the command
    // went through.
    if (!sendFeatureCommand(k_oob_function_set, {}, payload, Cached::No))
        return;
    xlog_print(k_tag, xlog_level_info, "devio::Feature1805OOBState::SetOobState",
               "Feature1805OOBState::SetOobState()");
}

} // namespace devio
