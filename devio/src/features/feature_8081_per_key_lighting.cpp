#include "devio/features/feature_8081_per_key_lighting.h"

#include <string>

#include "devio/features/per_key_lighting_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8081PerKeyLighting";
namespace codec = per_key_lighting;

void log_too_many(const char* name) {
    xlog_print(k_tag, xlog_level_warning, "devio::Feature8081PerKeyLighting::send",
               "Feature8081PerKeyLighting::%s: more entries than one 16-byte block holds, "
               "nothing sent",
               name);
}
} // namespace

Feature8081PerKeyLighting::Feature8081PerKeyLighting(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8081PerKeyLighting::~Feature8081PerKeyLighting() = default;

bool Feature8081PerKeyLighting::GetInfo(PerKeyInfoBlock& block) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::zoneFunctionGetInfo, {block[0], block[1]}, payload, Cached::No))
        return false;
    if (payload.size() < codec::blockSize) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    std::copy(payload.begin(), payload.begin() + codec::blockSize, block.begin());
    return true;
}

bool Feature8081PerKeyLighting::sendChecked(const char* name, Byte function,
                                            const std::optional<Bytes>& block, Bytes& answer) {
    if (!block) {
        log_too_many(name);
        set_last_error(ErrorCode::WrongSize);
        return false;
    }
    answer.clear();
    return sendFeatureCommand(function, *block, answer, Cached::No);
}

future<void> Feature8081PerKeyLighting::sendAsync(const char* name, Byte function,
                                                  const std::optional<Bytes>& block) {
    if (!block) {
        log_too_many(name);
        return make_exceptional_future<void>(std::make_exception_ptr(DevioExceptionWrongSize()));
    }
    future<std::vector<Byte>> answer = send(function, *block, Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // The label outlives the call: the continuation keeps its own copy.
    const std::string label =
        std::string("decoding Feature8081PerKeyLighting::") + name + " response";
    return answer.then(wait_and_discard_response, label.c_str());
}

std::vector<Byte> Feature8081PerKeyLighting::report(const char* name, Byte function,
                                                    const std::optional<Bytes>& block) {
    if (!block) {
        log_too_many(name);
        set_last_error(ErrorCode::WrongSize);
        return {};
    }
    std::vector<Byte> out;
    if (!build_command(function, *block, out))
        return {};
    return out;
}

bool Feature8081PerKeyLighting::SetIndividualRgbZones(std::vector<RgbZone> zones) {
    Bytes answer;
    if (!sendChecked("SetIndividualRgbZones", codec::zoneFunctionIndividual,
                     codec::individualBlock(zones), answer))
        return false;
    if (answer.size() < 4 * zones.size()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (!zones.empty() && zones[0].zoneId != unchecked_zone && answer[0] != zones[0].zoneId) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    return true;
}

bool Feature8081PerKeyLighting::consecutiveEcho(const char* name, Byte function,
                                                const std::optional<Bytes>& block, Byte echo) {
    Bytes answer;
    if (!sendChecked(name, function, block, answer))
        return false;
    if (answer.size() < codec::blockSize || answer[0] != echo) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    return true;
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZones(ConsecutiveRgbZones zones) {
    return consecutiveEcho("SetConsecutiveRgbZones", codec::zoneFunctionConsecutive,
                           codec::consecutiveBlock(zones), zones.startZoneId);
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit(DeltaBlock5bit block) {
    return consecutiveEcho("SetConsecutiveRgbZonesDeltaCompression_5bit", codec::zoneFunctionDelta5,
                           codec::delta5Block(block), block[0]);
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit(
    ConsecutiveRgbZones zones) {
    return consecutiveEcho("SetConsecutiveRgbZonesDeltaCompression_4bit", codec::zoneFunctionDelta4,
                           codec::consecutiveBlock(zones), zones.startZoneId);
}

bool Feature8081PerKeyLighting::SetRangeRgbZones(std::vector<RgbZoneRange> ranges) {
    Bytes answer;
    if (!sendChecked("SetRangeRgbZones", codec::zoneFunctionRange, codec::rangeBlock(ranges),
                     answer))
        return false;
    if (answer.size() < 5 * ranges.size()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Only the first range's echo is known to stand at a fixed place in the answer.
    if (!ranges.empty() && ranges[0].firstZoneId != unchecked_zone &&
        answer[0] != ranges[0].firstZoneId) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    return true;
}

bool Feature8081PerKeyLighting::SetRgbZonesSingleValue(RgbZonesSingleValue zones) {
    Bytes answer;
    if (!sendChecked("SetRgbZonesSingleValue", codec::zoneFunctionSingleValue,
                     codec::singleValueBlock(zones), answer))
        return false;
    if (answer.size() < 3 + zones.zoneIds.size()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Without zones there is no echo to compare.
    if (!zones.zoneIds.empty() && (answer.size() < 4 || answer[3] != zones.zoneIds[0])) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    return true;
}

bool Feature8081PerKeyLighting::FrameEnd(Byte frameFlags, std::uint16_t frameValueA,
                                         std::uint16_t frameValueB) {
    Bytes answer;
    return sendChecked("FrameEnd", codec::zoneFunctionFrameEnd,
                       codec::frameEndParams(frameFlags, frameValueA, frameValueB), answer);
}

future<void> Feature8081PerKeyLighting::SetIndividualRgbZones_Async(std::vector<RgbZone> zones) {
    return sendAsync("SetIndividualRgbZones_Async", codec::zoneFunctionIndividual,
                     codec::individualBlock(zones));
}

future<void> Feature8081PerKeyLighting::SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) {
    return sendAsync("SetConsecutiveRgbZones_Async", codec::zoneFunctionConsecutive,
                     codec::consecutiveBlock(zones));
}

future<void>
Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit_Async(DeltaBlock5bit block) {
    return sendAsync("SetConsecutiveRgbZonesDeltaCompression_5bit_Async", codec::zoneFunctionDelta5,
                     codec::delta5Block(block));
}

future<void> Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit_Async(
    ConsecutiveRgbZones zones) {
    return sendAsync("SetConsecutiveRgbZonesDeltaCompression_4bit_Async", codec::zoneFunctionDelta4,
                     codec::consecutiveBlock(zones));
}

future<void> Feature8081PerKeyLighting::SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) {
    return sendAsync("SetRangeRgbZones_Async", codec::zoneFunctionRange, codec::rangeBlock(ranges));
}

future<void> Feature8081PerKeyLighting::SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) {
    return sendAsync("SetRgbZonesSingleValue_Async", codec::zoneFunctionSingleValue,
                     codec::singleValueBlock(zones));
}

future<void> Feature8081PerKeyLighting::FrameEnd_Async(Byte frameFlags, std::uint16_t frameValueA,
                                                       std::uint16_t frameValueB) {
    return sendAsync("FrameEnd_Async", codec::zoneFunctionFrameEnd,
                     codec::frameEndParams(frameFlags, frameValueA, frameValueB));
}

std::vector<Byte>
Feature8081PerKeyLighting::SetIndividualRgbZones_Report(std::vector<RgbZone> zones) {
    return report("SetIndividualRgbZones_Report", codec::zoneFunctionIndividual,
                  codec::individualBlock(zones));
}

std::vector<Byte>
Feature8081PerKeyLighting::SetConsecutiveRgbZones_Report(ConsecutiveRgbZones zones) {
    return report("SetConsecutiveRgbZones_Report", codec::zoneFunctionConsecutive,
                  codec::consecutiveBlock(zones));
}

std::vector<Byte> Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit_Report(
    DeltaBlock5bit block) {
    return report("SetConsecutiveRgbZonesDeltaCompression_5bit_Report", codec::zoneFunctionDelta5,
                  codec::delta5Block(block));
}

std::vector<Byte> Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit_Report(
    ConsecutiveRgbZones zones) {
    return report("SetConsecutiveRgbZonesDeltaCompression_4bit_Report", codec::zoneFunctionDelta4,
                  codec::consecutiveBlock(zones));
}

std::vector<Byte>
Feature8081PerKeyLighting::SetRangeRgbZones_Report(std::vector<RgbZoneRange> ranges) {
    return report("SetRangeRgbZones_Report", codec::zoneFunctionRange, codec::rangeBlock(ranges));
}

std::vector<Byte>
Feature8081PerKeyLighting::SetRgbZonesSingleValue_Report(RgbZonesSingleValue zones) {
    return report("SetRgbZonesSingleValue_Report", codec::zoneFunctionSingleValue,
                  codec::singleValueBlock(zones));
}

std::vector<Byte> Feature8081PerKeyLighting::FrameEnd_Report(Byte frameFlags,
                                                             std::uint16_t frameValueA,
                                                             std::uint16_t frameValueB) {
    return report("FrameEnd_Report", codec::zoneFunctionFrameEnd,
                  codec::frameEndParams(frameFlags, frameValueA, frameValueB));
}

} // namespace devio
