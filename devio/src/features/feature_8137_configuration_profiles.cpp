/*
 * Lists, selects and renames the configuration profiles kept on a device, and passes status
 * changes to listeners. The codec decodes the answers and says why it refused one; an answer too
 * short for what it announces is logged and given its own error code, while other refusals just
 * return false. Renaming depends on GetInfo, whose cached answer supplies the limits checked
 * before anything is sent.
 */
#include "devio/features/feature_8137_configuration_profiles.h"

#include "devio/features/configuration_profiles_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8137ConfigurationProfiles";
namespace codec = configuration_profiles;
} // namespace

Feature8137ConfigurationProfiles::Feature8137ConfigurationProfiles(int featureId, Byte featureIndex,
                                                                   std::shared_ptr<IDevice> device,
                                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8137ConfigurationProfiles::~Feature8137ConfigurationProfiles() = default;

bool Feature8137ConfigurationProfiles::GetInfo(std::uint8_t& count, std::uint8_t* maxNameLength,
                                               std::vector<ProfileFlags>& entries) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::Yes))
        return false;
    // The codec fills in why when it refuses. Only beyondPayload sets an error code here; callers
    // see any other refusal as a plain false.
    codec::Refusal why = codec::Refusal::none;
    const auto info = codec::decodeInfo(payload, &why);
    if (!info) {
        // The message reads payload[0], so decodeInfo must not give this reason for an empty
        // answer.
        if (why == codec::Refusal::beyondPayload) {
            xlog_print(k_tag, xlog_level_warning,
                       "devio::Feature8137ConfigurationProfiles::GetInfo",
                       "Feature8137ConfigurationProfiles::GetInfo: %u profiles do not fit the "
                       "answer's %zu bytes",
                       static_cast<unsigned>(payload[0]), payload.size());
            set_last_error(ErrorCode::CommandResponseTooShort);
        }
        return false;
    }
    count = info->count;
    store_out(maxNameLength, info->maxNameLength);
    // Each info byte yields two flags from its lowest bits: 0x01 gives {true, false}, 0x02 gives
    // {false, true}, 0x03 gives both. Higher bits are dropped.
    for (std::uint8_t b : info->infoBytes)
        entries.push_back(ProfileFlags{(b & 0x01) != 0, (b & 0x02) != 0});
    return true;
}

bool Feature8137ConfigurationProfiles::GetStatus(ConfigurationProfileStatus* status) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetStatus, {}, payload, Cached::No))
        return false;
    const auto s = codec::decodeStatus(payload);
    // An answer that cannot be decoded returns false before status is touched. A null status is
    // allowed and makes the call a mere test that the status can be read.
    if (!s)
        return false;
    if (status)
        *status = ConfigurationProfileStatus{s->profile, s->flag};
    return true;
}

bool Feature8137ConfigurationProfiles::SetProfile(std::uint8_t profile) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetProfile, {profile}, payload, Cached::No);
}

bool Feature8137ConfigurationProfiles::GetProfileName(std::uint8_t index, ProfileName& name) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetProfileName, {index}, payload, Cached::No))
        return false;
    codec::Refusal why = codec::Refusal::none;
    const auto bytes = codec::decodeName(payload, &why);
    if (!bytes) {
        // As in GetInfo, but the announced length is the second byte, so this reason must imply an
        // answer of at least two bytes.
        if (why == codec::Refusal::beyondPayload) {
            xlog_print(k_tag, xlog_level_warning,
                       "devio::Feature8137ConfigurationProfiles::GetProfileName",
                       "Feature8137ConfigurationProfiles::GetProfileName: a name of %u bytes "
                       "does not fit the answer's %zu bytes",
                       static_cast<unsigned>(payload[1]), payload.size());
            set_last_error(ErrorCode::CommandResponseTooShort);
        }
        return false;
    }
    // The index is the one asked for, not one taken from the answer.
    name.index = index;
    if (!bytes->empty())
        name.name.assign(bytes->begin(), bytes->end());
    return true;
}

// Limits are fetched through GetInfo on each call; that read may be served from the cache, so it
// need not cost a device exchange. A refusal by the checks sends nothing and sets no error code
// here.
bool Feature8137ConfigurationProfiles::SetProfileName(std::uint8_t index, const std::string& name) {
    std::uint8_t count = 0;
    std::uint8_t maxNameLength = 0;
    std::vector<ProfileFlags> scratch;
    if (!GetInfo(count, &maxNameLength, scratch))
        return false;
    // The length is compared in bytes, not characters: with a limit of 14, a 15-byte name is
    // refused, and a letter that takes two bytes in UTF-8 counts twice.
    if (index > count || name.size() > maxNameLength)
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetProfileName, codec::nameParams(index, name),
                              payload, Cached::No);
}

void Feature8137ConfigurationProfiles::onFeatureReport(int function,
                                                       const std::vector<Byte>& payload) {
    // A report without a status event gives an empty result and is ignored.
    const auto e = codec::decodeEvent(function, payload);
    if (!e)
        return;
    using Event = IIFeature8137ConfigurationProfiles::Event;
    // Copied out of the optional so that the callback holds its own values.
    const codec::StatusEvent v = *e;
    Producer<Event>::produce([v](Event* h) { h->OnStatusChanged(v.first, v.second); },
                             "IFeature8137ConfigurationProfiles::Report::OnStatusChanged");
}

} // namespace devio
