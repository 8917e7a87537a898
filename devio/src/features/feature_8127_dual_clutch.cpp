/*
 * Translates calls on a dual-clutch feature into device commands, and device reports into
 * OnSettingsChanged calls. Each getter sends its command with caching off and writes the
 * out-parameters only after the command succeeded, so a false return leaves them untouched. The
 * byte layouts belong to the dual_clutch codec, and the methods here store nothing between calls.
 */
#include "devio/features/feature_8127_dual_clutch.h"

#include "devio/features/dual_clutch_codec.h"

namespace devio {

namespace {
namespace codec = dual_clutch;
} // namespace

Feature8127DualClutch::Feature8127DualClutch(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8127DualClutch::~Feature8127DualClutch() = default;

bool Feature8127DualClutch::GetInfo(int* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::No))
        return false;
    // payload_of_length brings the answer to one byte first, so indexing [0] holds even for an
    // empty answer, which reads as zero.
    store_out(info, payload_of_length(payload, 1)[0]);
    return true;
}

bool Feature8127DualClutch::GetParameter(int selector, int* value) {
    std::vector<Byte> payload;
    // Only the low byte of selector travels: 0x102 goes out as 0x02, and no range check turns it
    // down.
    if (!sendFeatureCommand(codec::functionGetParameter, {static_cast<Byte>(selector & 0xFF)},
                            payload, Cached::No))
        return false;
    store_out(value, codec::decodeParameter(payload));
    return true;
}

bool Feature8127DualClutch::GetSettings(bool* flag, int* first, int* second, bool* secondFlag) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetSettings, {0, 0, 0, 0}, payload, Cached::No))
        return false;
    const codec::Settings s = codec::decodeSettings(payload);
    store_out(flag, s.flag);
    store_out(first, s.first);
    store_out(second, s.second);
    store_out(secondFlag, s.secondFlag);
    return true;
}

bool Feature8127DualClutch::SetSettings(int flag, int first, int second, int secondFlag) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetSettings,
                              codec::settingsParams(flag, first, second, secondFlag), payload,
                              Cached::No);
}

void Feature8127DualClutch::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // An empty result means the codec found no settings event in this report, and it is dropped
    // without a trace.
    const auto e = codec::decodeEvent(function, payload);
    if (!e)
        return;
    using Report = IIFeature8127DualClutch::Report;
    // The event is copied and captured by value, so the callback refers to neither the payload nor
    // the optional, whenever the producer runs it.
    const codec::SettingsEvent v = *e;
    Producer<Report>::produce(
        [v](Report* r) {
            r->OnSettingsChanged(v.settings.flag, v.settings.first, v.settings.second,
                                 v.settings.secondFlag, static_cast<DualClutchState>(v.state),
                                 v.last);
        },
        "feature8127dualclutch::report::OnSettingsChanged");
}

} // namespace devio
