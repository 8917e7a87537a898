/*
 * Reads the keyboard layout as one byte from the device and widens it to a 32-bit integer. The
 * request is made with Cached::Yes, and the result is the first byte of the payload.
 */
#include "devio/features/feature_4540_kb_layout.h"

#include <vector>

#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

namespace devio {

// The function name is fixed in the macro, so it suits GetKeyboardLayout and no other method.
#define F4540_LOG(level, ...)                                                                      \
    xlog_print("Feature4540KBLayout", level, "devio::Feature4540KBLayout::GetKeyboardLayout",      \
               __VA_ARGS__)

Feature4540KBLayout::Feature4540KBLayout(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4540KBLayout::~Feature4540KBLayout() = default;

bool Feature4540KBLayout::GetKeyboardLayout(std::int32_t* layout) {
    // The target is required: a null one is refused before anything is sent.
    if (!layout) {
        set_last_error(ErrorCode::Failure);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(0, {}, payload, Cached::Yes))
        return false;
    // This test guards the read of payload[0]; on an empty answer the target keeps its old value.
    if (payload.empty()) {
        F4540_LOG(xlog_level_error, "Feature4540KBLayout::GetKeyboardLayout(), response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    *layout = payload[0];
    F4540_LOG(xlog_level_info, "Feature4540KBLayout::GetKeyboardLayout(layout = %d)", payload[0]);
    return true;
}

} // namespace devio
