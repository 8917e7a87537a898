#include "devio/features/feature_8310_equalizer.h"

#include "devio/core/device_interface.h"
#include "devio/features/equalizer_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8310Equalizer";
namespace codec = equalizer;
} // namespace

Feature8310Equalizer::Feature8310Equalizer(int featureId, Byte featureIndex,
                                           std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8310Equalizer::~Feature8310Equalizer() = default;

bool Feature8310Equalizer::getEQInfo(EQInfo* info) {
    return get_decoded(
        codec::functionGetInfo, {}, Cached::Yes, codec::decodeInfo, [&](const codec::Info& d) {
            if (info) {
                info->count = d.count;
                info->dbRange = d.dbRange;
                info->capabilities = d.capabilities;
                info->dbMin = d.dbMin;
                info->dbMax = d.dbMax;
            }
            xlog_print(k_tag, xlog_level_info, "devio::Feature8310Equalizer::getEQInfo",
                       "Feature8310Equalizer::getEQInfo(count = %d, dbRange = %d, "
                       "capabilities = %d, dbMin = %d, dbMax = %d)",
                       static_cast<int>(d.count), static_cast<int>(d.dbRange),
                       static_cast<int>(d.capabilities), static_cast<int>(d.dbMin),
                       static_cast<int>(d.dbMax));
        });
}

bool Feature8310Equalizer::getEQBandValues(std::int32_t startBand,
                                           std::vector<std::int32_t>& values) {
    EQInfo info;
    if (!getEQInfo(&info))
        return false;
    if (!codec::bandInRange(startBand, info.count))
        return false;
    return get_decoded(
        codec::functionGetBandValues, {static_cast<Byte>(startBand)}, Cached::Yes,
        [&](const Bytes& payload) {
            return codec::decodeBandValues(payload, startBand, info.count);
        },
        [&](const std::vector<std::int32_t>& page) { values = page; });
}

bool Feature8310Equalizer::getEQGains(std::vector<std::int32_t>& gains) {
    EQInfo info;
    if (!getEQInfo(&info))
        return false;
    return get_decoded(
        codec::functionGetGains, {}, Cached::No,
        [&](const Bytes& payload) { return codec::decodeGains(payload, info.count); },
        [&](const std::vector<std::int32_t>& read) {
            gains.insert(gains.end(), read.begin(), read.end());
        });
}

bool Feature8310Equalizer::setEQGains(Byte selector, const std::vector<std::int32_t>& gains) {
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetGains, codec::encodeGains(selector, gains), ignored,
                              Cached::No);
}

bool Feature8310Equalizer::getEQState(std::int32_t* state) {
    return get_decoded(codec::functionGetState, {}, Cached::No, codec::decodeState,
                       [&](std::int32_t s) { store_out(state, s); });
}

bool Feature8310Equalizer::setEQState(std::int32_t state) {
    if (!codec::stateValid(state)) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetState, {static_cast<Byte>(state)}, ignored,
                              Cached::No);
}

// The codec's unknown version is the one the base keeps while it has none.
static_assert(static_cast<int>(codec::unknownVersion) == Feature::unknown_version);

int Feature8310Equalizer::version() {
    return cached_version(Cached::No);
}

} // namespace devio
