/*
 * Exposes a device's key count, key info and key mode as calls that return bool, and passes its
 * button events on to listeners. The two getters hand get_decoded a function number, a decoder and
 * a callback for the decoded value, while the mode write calls sendFeatureCommand itself. Events
 * travel the other way: onFeatureReport filters by function number, decodes the payload and then
 * produces a notification.
 */
#include "devio/features/feature_8010_tessel.h"

#include "devio/features/key_reports_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8010Tessel";
namespace codec = key_reports;
} // namespace

Feature8010Tessel::Feature8010Tessel(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8010Tessel::~Feature8010Tessel() = default;

bool Feature8010Tessel::GetCount(int* count) {
    return get_decoded(
        codec::functionTesselGetCount, {}, Cached::Yes, codec::decodeCount, [&](std::uint32_t v) {
            store_out(count, v);
            // Logs v rather than *count, so this line never reads through the caller's pointer.
            xlog_print(k_tag, xlog_level_info, "devio::Feature8010Tessel::GetCount",
                       "Feature8010Tessel::GetCount(count = %d)", static_cast<int>(v));
        });
}

bool Feature8010Tessel::GetKeyInfo(int* value) {
    return get_decoded(codec::functionTesselGetKeyInfo, {}, Cached::Yes, codec::decodeKeyInfo,
                       [&](std::uint16_t v) { store_out(value, v); });
}

bool Feature8010Tessel::SetKeyMode(int mode) {
    std::vector<Byte> payload;
    // Only the low eight bits of mode are sent: 0x101 goes out as 0x01, and -1 as 0xFF.
    return sendFeatureCommand(codec::functionTesselSetKeyMode, {static_cast<Byte>(mode & 0xFF)},
                              payload, Cached::No);
}

void Feature8010Tessel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventButtonReport)
        return;
    auto bytes = codec::decodeTesselReport(payload);
    if (!bytes)
        return;
    // The bytes are moved into the lambda, which then owns them and does not depend on this
    // function's locals.
    Producer<IIFeature8010Tessel::Report>::produce(
        [v = std::move(*bytes)](IIFeature8010Tessel::Report* r) { r->onButtonReport(v); },
        "IFeature8010Tessel::Report::onButtonReport");
}

} // namespace devio
