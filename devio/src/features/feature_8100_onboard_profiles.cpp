/*
 * Controls a device's onboard profiles: switching between onboard and host mode, choosing the
 * active profile and resolution, and reading or writing the memory by sector and address. Most
 * calls go through request, which logs a failure under the caller's name, and then decode the
 * payload; an answer too short to decode sets CommandResponseTooShort. Memory reads take their own
 * path, because they need the report id to tell sent bytes from padding. A write is BeginWrite,
 * WriteData, EndWrite, and no state is kept here, so that order is up to the caller.
 */
#include "devio/features/feature_8100_onboard_profiles.h"

#include <string>

#include "devio/features/onboard_profiles_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8100OnboardProfiles";
namespace codec = onboard_profiles;

std::string onboard_profiles_function(const char* name) {
    return std::string("devio::Feature8100OnboardProfiles::") + name;
}
} // namespace

Feature8100OnboardProfiles::Feature8100OnboardProfiles(int featureId, Byte featureIndex,
                                                       std::shared_ptr<IDevice> device,
                                                       ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8100OnboardProfiles::~Feature8100OnboardProfiles() = default;

// Sends one uncached command and leaves the answer in payload. The name serves only the log.
// Decoding and the error for a short answer are left to the caller, since each answer has its own
// layout.
bool Feature8100OnboardProfiles::request(const char* name, Byte function,
                                         const std::vector<Byte>& params,
                                         std::vector<Byte>& payload) {
    if (sendFeatureCommand(function, params, payload, Cached::No))
        return true;
    // The temporary string lives until the end of this full statement, so its c_str() stays valid
    // during the call. Keeping that pointer in a variable for later would leave it dangling.
    xlog_print(k_tag, xlog_level_debug, onboard_profiles_function(name).c_str(),
               "Feature8100OnboardProfiles::%s failed", name);
    return false;
}

bool Feature8100OnboardProfiles::GetOnboardProfilesInfo(OnboardProfilesInfo* info) {
    std::vector<Byte> payload;
    if (!request("GetOnboardProfilesInfo", codec::functionGetInfo, {}, payload))
        return false;
    const auto v = codec::decodeInfo(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A null info turns the call into a check that the device answers with a decodable block.
    if (info) {
        // The bound is the size of the decoded array, so the caller's infoBytes must have at least
        // as many elements.
        for (std::size_t i = 0; i < v->infoBytes.size(); ++i)
            info->infoBytes[i] = static_cast<std::int32_t>(v->infoBytes[i]);
        info->infoWord = static_cast<std::int32_t>(v->infoWord);
        info->flagLow = v->flagLow;
        info->flagMid = v->flagMid;
        info->bitsHigh = static_cast<std::int32_t>(v->bitsHigh);
    }
    return true;
}

bool Feature8100OnboardProfiles::SetOnboardMode(bool onboard) {
    std::vector<Byte> payload;
    return request("SetOnboardMode", codec::functionSetOnboardMode,
                   {onboard ? codec::modeOnboard : codec::modeHost}, payload);
}

bool Feature8100OnboardProfiles::IsOnboardMode(bool* onboard) {
    std::vector<Byte> payload;
    if (!request("IsOnboardMode", codec::functionGetOnboardMode, {}, payload))
        return false;
    const auto v = codec::decodeOnboardMode(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Reads payload[0] directly, so it has to stay below the decoding check: an answer too short
    // to decode may have no first byte.
    xlog_print(k_tag, xlog_level_debug, "devio::Feature8100OnboardProfiles::IsOnboardMode",
               "Feature8100OnboardProfiles::IsOnboardMode mode %d", payload[0]);
    store_out(onboard, *v);
    return true;
}

bool Feature8100OnboardProfiles::SetActiveProfile(int profile) {
    std::vector<Byte> payload;
    return request("SetActiveProfile", codec::functionSetActiveProfile,
                   codec::wordParams({profile}), payload);
}

// Reports the active profile as the word the device sent, without checking that such a profile
// exists.
bool Feature8100OnboardProfiles::GetActiveProfile(int* profile) {
    std::vector<Byte> payload;
    if (!request("GetActiveProfile", codec::functionGetActiveProfile, {}, payload))
        return false;
    const auto v = codec::decodeWord(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    xlog_print(k_tag, xlog_level_debug, "devio::Feature8100OnboardProfiles::GetActiveProfile",
               "Feature8100OnboardProfiles::GetActiveProfile returned 0x%x",
               static_cast<unsigned>(*v));
    store_out(profile, *v);
    return true;
}

// Common body of both ReadData overloads. With a count, the request and the decoding both use it;
// with nullopt, the codec settles the length in both places. The same count must go to readParams
// and decodeBlock, or the answer would be measured against another request. The data vector is
// written only on success.
bool Feature8100OnboardProfiles::read(int sector, int sectorAddr, std::optional<std::uint8_t> count,
                                      std::vector<Byte>* data) {
    const char* fn = "devio::Feature8100OnboardProfiles::ReadData";
    std::vector<Byte> payload;
    Byte reportId = 0;
    if (!sendFeatureCommandWithReportId(codec::functionReadData,
                                        codec::readParams(sector, sectorAddr, count), payload,
                                        reportId, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn, "Feature8100OnboardProfiles::ReadData failed");
        return false;
    }
    // A short answer's zeros were added on the way in: they are no bytes of the memory.
    const Bytes sent = codec::sentPayload(reportId, std::move(payload));
    // Decodes the trimmed bytes, not the payload as delivered. Otherwise a short answer could pass
    // the length check on its padding and return zeros that were never in the memory.
    auto block = codec::decodeBlock(sent, count);
    if (!block) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature8100OnboardProfiles::ReadData returned too few bytes (%d)",
                   static_cast<int>(sent.size()));
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Logged before the block is moved out, because its size means nothing after the move.
    xlog_print(k_tag, xlog_level_debug, fn,
               "Feature8100OnboardProfiles::ReadData read %d bytes from sector %d sectorAddr %d",
               static_cast<int>(block->size()), sector, sectorAddr);
    if (data)
        *data = std::move(*block);
    return true;
}

bool Feature8100OnboardProfiles::ReadData(int sector, int sectorAddr, std::uint8_t count,
                                          std::vector<Byte>* data) {
    return read(sector, sectorAddr, count, data);
}

bool Feature8100OnboardProfiles::ReadData(int sector, int sectorAddr, std::vector<Byte>* data) {
    return read(sector, sectorAddr, std::nullopt, data);
}

// Announces where the following data goes and how much to expect, as three words in the order
// sector, address, size. The codec relies on that order, as the words carry no labels.
bool Feature8100OnboardProfiles::BeginWrite(int sector, int sectorAddr, int size) {
    std::vector<Byte> payload;
    return request("BeginWrite", codec::functionBeginWrite,
                   codec::wordParams({sector, sectorAddr, size}), payload);
}

bool Feature8100OnboardProfiles::WriteData(const std::vector<Byte>& data, int* result) {
    // The codec turns the data into the block to send or refuses it. A refusal ends here, before
    // anything reaches the device, so an open write is not disturbed by it.
    const auto block = codec::writeBlock(data);
    if (!block) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature8100OnboardProfiles::WriteData",
                   "Feature8100OnboardProfiles::WriteData invalid parameter");
        return false;
    }
    std::vector<Byte> payload;
    if (!request("WriteData", codec::functionWriteData, *block, payload))
        return false;
    // The device answers a written block with a word, which goes to the caller uninterpreted. If
    // it is missing the call fails although the block was sent, so a false does not prove that the
    // memory is unchanged.
    const auto v = codec::decodeWord(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(result, *v);
    return true;
}

bool Feature8100OnboardProfiles::EndWrite() {
    std::vector<Byte> payload;
    return request("EndWrite", codec::functionEndWrite, {}, payload);
}

bool Feature8100OnboardProfiles::ExecuteMacro(int first, int second) {
    std::vector<Byte> payload;
    return request("ExecuteMacro", codec::functionExecuteMacro, codec::wordParams({first, second}),
                   payload);
}

bool Feature8100OnboardProfiles::GetCRC(int sector, std::vector<Byte>* crc) {
    std::vector<Byte> payload;
    if (!request("GetCRC", codec::functionGetCRC, codec::wordParams({sector}), payload))
        return false;
    // The payload is handed over undecoded, so its length is whatever was delivered and the caller
    // has to pick out the checksum bytes. The move is fine because payload is not used again.
    if (crc)
        *crc = std::move(payload);
    return true;
}

bool Feature8100OnboardProfiles::GetActiveProfileResolution(int* index) {
    std::vector<Byte> payload;
    if (!request("GetActiveProfileResolution", codec::functionGetActiveProfileResolution, {},
                 payload))
        return false;
    const auto v = codec::decodeResolution(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(index, *v);
    return true;
}

bool Feature8100OnboardProfiles::SetActiveProfileResolution(int index) {
    std::vector<Byte> payload;
    // Only the low eight bits travel: 300 would select 44 and -1 would select 255. Callers have to
    // stay within 0 to 255.
    return request("SetActiveProfileResolution", codec::functionSetActiveProfileResolution,
                   {static_cast<Byte>(index & 0xFF)}, payload);
}

// Turns two kinds of device notification into listener calls and ignores other function numbers. A
// payload that does not decode is dropped without a call, so listeners never see a made-up profile
// or index. The profile number is cast to ProfileId without a range check, so listeners must cope
// with values they do not know.
void Feature8100OnboardProfiles::onFeatureReport(int function, const std::vector<Byte>& payload) {
    using R = IIFeature8100OnboardProfiles::Report;
    if (function == codec::eventProfileActivated) {
        const auto profile = codec::decodeProfileActivated(payload);
        if (!profile)
            return;
        Producer<R>::produce(
            [p = static_cast<ProfileId>(*profile)](R* r) { r->onProfileActivated(p); },
            "Feature8100OnboardProfiles::Report::onProfileActivated");
    } else if (function == codec::eventResolutionChanged) {
        const auto index = codec::decodeResolutionChanged(payload);
        if (!index)
            return;
        Producer<R>::produce(
            [i = static_cast<int>(*index)](R* r) { r->onActiveProfileResolutionChanged(i); },
            "Feature8100OnboardProfiles::Report::onActiveProfileResolutionChanged");
    }
}

} // namespace devio
