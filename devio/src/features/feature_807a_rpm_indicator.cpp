#include "devio/features/feature_807a_rpm_indicator.h"

#include "devio/features/rpm_indicator_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = rpm_indicator;
} // namespace

Feature807ARpmIndicator::Feature807ARpmIndicator(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature807ARpmIndicator::~Feature807ARpmIndicator() = default;

bool Feature807ARpmIndicator::GetInfo(std::uint8_t* format, int* second, int* count) {
    return get_decoded(codec::functionGetInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const codec::Info& v) {
                           if (format) {
                               *format = v.format;
                               m_format = v.format;
                           }
                           store_out(second, v.second);
                           store_out(count, v.count);
                           m_count = v.count;
                       });
}

bool Feature807ARpmIndicator::GetData(std::vector<Byte>* bytes) {
    std::vector<Byte> payload;
    if (m_count.load() == 0) {
        if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::No))
            return false;
        if (const auto info = codec::decodeInfo(payload))
            m_count = info->count;
    }
    payload.clear();
    if (!sendFeatureCommand(codec::functionGetData, {}, payload, Cached::No))
        return false;
    const std::size_t count = m_count.load();
    if (payload.size() < count)
        return false;
    if (bytes)
        bytes->assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

bool Feature807ARpmIndicator::GetMode(std::uint8_t* mode) {
    if (!mode)
        return false;
    return get_decoded(
        codec::functionGetMode, {}, Cached::No,
        [](const Bytes& p) -> std::optional<Byte> {
            if (p.empty())
                return std::nullopt;
            return p[0];
        },
        [&](Byte v) { *mode = v; });
}

bool Feature807ARpmIndicator::SetMode(int mode, std::uint8_t* result) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetMode,
                            {static_cast<Byte>(static_cast<unsigned>(mode) & 0xFF)}, payload,
                            Cached::No))
        return false;
    if (result) {
        if (payload.empty()) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        *result = payload[0];
    }
    return true;
}

bool Feature807ARpmIndicator::GetLeds(int first, int second, std::vector<unsigned>* values) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetLeds,
                            {static_cast<Byte>(static_cast<unsigned>(first) & 0xFF),
                             static_cast<Byte>(static_cast<unsigned>(second) & 0xFF)},
                            payload, Cached::No))
        return false;
    if (values)
        values->clear();
    if (m_format.load() == 0) {
        // Its failure leaves the format unknown, and nothing is decoded.
        std::uint8_t format = 0;
        (void)GetInfo(&format, nullptr, nullptr);
    }
    if (payload.size() < 2)
        return true;
    const unsigned len = payload[1];
    const Bytes data(payload.begin() + 2, payload.end());
    if (values)
        *values = codec::unpackValues(m_format.load(), len, data);
    return true;
}

bool Feature807ARpmIndicator::SetLeds(int first, unsigned count,
                                      const std::vector<unsigned>& values) {
    if (first < 0 || first > 0xFF || count > 0xFF) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    Bytes params{static_cast<Byte>(first), static_cast<Byte>(count)};
    if (m_format.load() == 0) {
        std::uint8_t format = 0;
        (void)GetInfo(&format, nullptr, nullptr);
    }
    const Bytes packed = codec::packValues(m_format.load(), count, values);
    params.insert(params.end(), packed.begin(), packed.end());
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetLeds, params, payload, Cached::No);
}

bool Feature807ARpmIndicator::SetRpmValues(int value1, int value2, int value3) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetRpmValues,
                              codec::rpmValuesParams(value1, value2, value3), payload, Cached::No);
}

bool Feature807ARpmIndicator::GetRpmValues(int* value1, int* value2, int* value3) {
    return get_decoded(codec::functionGetRpmValues, {}, Cached::No, codec::decodeRpmValues,
                       [&](const codec::RpmValues& v) {
                           store_out(value1, v.value1);
                           store_out(value2, v.value2);
                           store_out(value3, v.value3);
                       });
}

void Feature807ARpmIndicator::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventModeChanged || payload.empty())
        return;
    using Report = IIFeature807ARpmIndicator::Report;
    const auto m = static_cast<IIFeature807ARpmIndicator::mode>(payload[0]);
    Producer<Report>::produce([m](Report* r) { r->OnRPMModeChanged(m); },
                              "Feature807ARpmIndicator::report::OnRPMModeChanged");
}

} // namespace devio
