/*
 * Fetches a device identifier as two halves, asks for it to be regenerated, and reports
 * regenerations seen in unexpected responses. GetIdentifier needs both halves to succeed and uses
 * the report id of each answer to tell a full half from a padded short report.
 * onUnexpectedResponse works the other way, from an incoming answer to the RegenDetect listeners.
 * The identifier is not stored here, so after a regeneration a caller must fetch it again.
 */
#include "devio/features/feature_0021_crypto_identifier.h"

#include "devio/features/crypto_identifier_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature0021CryptoIdentifier";
namespace codec = crypto_identifier;
} // namespace

Feature0021CryptoIdentifier::Feature0021CryptoIdentifier(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0021CryptoIdentifier::~Feature0021CryptoIdentifier() = default;

bool Feature0021CryptoIdentifier::GetIdentifier(std::vector<Byte>& identifier) {
    // The halves are appended below, so old contents must go first. On failure the vector is empty
    // or holds the first half alone; use it only when true is returned.
    identifier.clear();
    // This order fixes the byte order of the result: first half, then second, 32 bytes from two
    // 16-byte halves.
    for (Byte function : {codec::functionGetFirstHalf, codec::functionGetSecondHalf}) {
        std::vector<Byte> payload;
        Byte reportId = 0;
        if (!sendFeatureCommandWithReportId(function, {}, payload, reportId, Cached::No)) {
            xlog_print(k_tag, xlog_level_info, "devio::Feature0021CryptoIdentifier::GetIdentifier",
                       "Feature0021CryptoIdentifier::GetIdentifier fail");
            return false;
        }
        // The core pads a short report's 3 payload bytes with zeros: taking those as a half
        // would hand out 13 invented bytes as part of the identifier.
        const auto half = codec::decodeHalf(reportId, payload);
        if (!half) {
            xlog_print(k_tag, xlog_level_info, "devio::Feature0021CryptoIdentifier::GetIdentifier",
                       "Feature0021CryptoIdentifier::GetIdentifier fail, too short");
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        identifier.insert(identifier.end(), half->begin(), half->end());
    }
    // Both halves are in place here, so the first two bytes can be read; the log shows these and
    // not the whole identifier.
    xlog_print(k_tag, xlog_level_info, "devio::Feature0021CryptoIdentifier::GetIdentifier",
               "Feature0021CryptoIdentifier::GetIdentifier success, starts with %02x%02x",
               identifier[0], identifier[1]);
    return true;
}

bool Feature0021CryptoIdentifier::RegenerateIdentifier() {
    std::vector<Byte> payload;
    const bool ok = sendFeatureCommand(codec::functionRegenerate, {}, payload, Cached::No);
    xlog_print(k_tag, xlog_level_info, "devio::Feature0021CryptoIdentifier::RegenerateIdentifier",
               ok ? "Feature0021CryptoIdentifier::RegenerateIdentifier success"
                  : "Feature0021CryptoIdentifier::RegenerateIdentifier fail");
    return ok;
}

void Feature0021CryptoIdentifier::onUnexpectedResponse(unsigned function, unsigned swid,
                                                       const std::vector<Byte>& payload) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature0021CryptoIdentifier::onUnexpectedResponse",
               "Feature0021CryptoIdentifier::onUnexpectedResponse(func=%d, swid=0x%x)",
               static_cast<int>(function), swid);
    // The function number alone decides; the payload is not read, and swid is passed on to the
    // listeners unchanged.
    if (!codec::isForeignRegeneration(function))
        return;
    Producer<IIFeature0021CryptoIdentifier::RegenDetect>::produce(
        [swid](IIFeature0021CryptoIdentifier::RegenDetect* r) { r->onRegenerateIdentifier(swid); },
        "Feature0021CryptoIdentifier::RegenDetect::onRegenerateIdentifier");
}

} // namespace devio
