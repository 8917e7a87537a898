#include "devio/features/feature_807b_rpm_led_pattern.h"

#include <algorithm>

#include "devio/features/rpm_indicator_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = rpm_indicator;
} // namespace

Feature807BRpmLedPattern::Feature807BRpmLedPattern(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature807BRpmLedPattern::~Feature807BRpmLedPattern() = default;

bool Feature807BRpmLedPattern::GetInfo(Info* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::patternFunctionGetInfo, {}, payload, Cached::Yes))
        return false;
    const auto v = codec::decodePatternInfo(payload);
    if (!v)
        return false;
    if (info)
        *info = Info{v->indexBase, v->indexSpan, v->maxNameLength, v->format, v->valueCount};
    return true;
}

bool Feature807BRpmLedPattern::acceptedIndex(unsigned index, Info& info) {
    if (index > 0xFF) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    if (!GetInfo(&info))
        return false;
    return index <= static_cast<unsigned>(info.index_base) + info.index_span;
}

bool Feature807BRpmLedPattern::GetPattern(int index, std::uint8_t* attribute,
                                          std::vector<unsigned>* values) {
    Info info;
    if (!GetInfo(&info))
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::patternFunctionGetPattern,
                            {static_cast<Byte>(static_cast<unsigned>(index) & 0xFF)}, payload,
                            Cached::No) ||
        payload.size() < 3)
        return false;
    if (!codec::knownFormat(info.format))
        return false;
    store_out(attribute, payload[1]);
    const auto decoded = codec::unpackValues(info.format, info.value_count,
                                             Bytes(payload.begin() + 2, payload.end()));
    if (values)
        values->insert(values->end(), decoded.begin(), decoded.end());
    return true;
}

bool Feature807BRpmLedPattern::SetPattern(unsigned index, std::uint8_t attribute,
                                          const std::vector<unsigned>& values) {
    Info info;
    if (!acceptedIndex(index, info) || !codec::knownFormat(info.format))
        return false;
    Bytes params{static_cast<Byte>(index), attribute};
    const Bytes packed = codec::packValues(info.format, info.value_count, values);
    params.insert(params.end(), packed.begin(), packed.end());
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::patternFunctionSetPattern, params, payload, Cached::No);
}

bool Feature807BRpmLedPattern::GetPatternName(int index, std::string* name) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::patternFunctionGetName,
                            {static_cast<Byte>(static_cast<unsigned>(index) & 0xFF)}, payload,
                            Cached::No))
        return false;
    const auto v = codec::decodePatternName(payload);
    if (!v)
        return false;
    store_out(name, *v);
    return true;
}

bool Feature807BRpmLedPattern::SetPatternName(unsigned index, const std::string& name) {
    Info info;
    if (!acceptedIndex(index, info) || name.size() > info.max_name_length)
        return false;
    // The index, the name and its terminating zero. Sized at once: gcc 12 misreads an insert
    // into a one-byte vector as a write past it.
    Bytes params(name.size() + 2, 0x00);
    params[0] = static_cast<Byte>(index);
    std::copy(name.begin(), name.end(), params.begin() + 1);
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::patternFunctionSetName, params, payload, Cached::No);
}

} // namespace devio
