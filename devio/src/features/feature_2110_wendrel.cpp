/*
 * Reads and sets the status and the one setting byte of feature 2110, using the same parameter
 * lists as feature 2111. That feature has capabilities and a second setting, so the parameters for
 * them are accepted here but have no effect. Both commands decode their answer with decodeStatus
 * and copy it out through store_out.
 */
#include "devio/features/feature_2110_wendrel.h"

#include "devio/features/wendrel_codec.h"

namespace devio {

namespace {
namespace codec = wendrel_2110;
} // namespace

Feature2110Wendrel::Feature2110Wendrel(int featureId, Byte featureIndex,
                                       std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2110Wendrel::~Feature2110Wendrel() = default;

bool Feature2110Wendrel::GetCapabilities(bool*, std::uint8_t*, std::uint8_t*, std::uint8_t*) {
    // The feature has no capabilities read; the thread's last error stays as it was.
    return false;
}

bool Feature2110Wendrel::GetStatus(std::int32_t* status, std::uint8_t* setting1,
                                   std::uint8_t* /*setting2: the feature has no second byte*/) {
    return get_decoded(codec::functionGetStatus, {}, Cached::No, codec::decodeStatus,
                       [&](const codec::Status& s) {
                           store_out(status, s.status);
                           store_out(setting1, s.setting);
                       });
}

// setting2 is dropped without an error and setting2Out stays unwritten even when the call
// succeeds, so code that serves both features must initialise that variable itself.
bool Feature2110Wendrel::SetStatus(std::int32_t status, std::uint8_t setting1,
                                   std::uint8_t /*setting2*/, std::int32_t* statusOut,
                                   std::uint8_t* setting1Out, std::uint8_t* /*setting2Out*/) {
    return get_decoded(codec::functionSetStatus, codec::encodeStatus(status, setting1), Cached::No,
                       codec::decodeStatus, [&](const codec::Status& s) {
                           store_out(statusOut, s.status);
                           store_out(setting1Out, s.setting);
                       });
}

} // namespace devio
