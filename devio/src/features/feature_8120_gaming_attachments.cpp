/*
 * Lists the attachments a device supports or has connected, sets them, and tells listeners when
 * they change. Both queries share readList, and both they and the notification turn bytes into ids
 * through attachments_of. That helper also writes the thread's last error, which is how a caller
 * can tell a decoding failure from a list that is really empty.
 */
#include "devio/features/feature_8120_gaming_attachments.h"

#include "devio/features/gaming_mouse_codec.h"
#include "devio/features/sent_payload.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = gaming_attachments;

// The decoded list, or empty with the decoding's error as the thread's last error.
std::vector<IIFeature8120GamingAttachments::AttachmentId> attachments_of(const Bytes& payload) {
    const codec::List list = codec::decodeList(payload);
    // Set on success as well, so a good list replaces an error left by an earlier call.
    set_last_error(list.error);
    std::vector<IIFeature8120GamingAttachments::AttachmentId> out;
    // The ids are cast one by one without a check against the known enumerators, so a caller may
    // meet a value that has no name.
    for (Byte id : list.ids)
        out.push_back(static_cast<IIFeature8120GamingAttachments::AttachmentId>(id));
    return out;
}
} // namespace

Feature8120GamingAttachments::Feature8120GamingAttachments(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8120GamingAttachments::~Feature8120GamingAttachments() = default;

std::vector<IIFeature8120GamingAttachments::AttachmentId>
Feature8120GamingAttachments::readList(Byte function) {
    Bytes payload;
    Byte reportId = 0;
    // A failed send also gives an empty list. It returns before attachments_of, so that helper
    // cannot overwrite the error of the send.
    if (!sendFeatureCommandWithReportId(function, {}, payload, reportId, Cached::No))
        return {};
    // A count in a short report counts only the two ids it can carry, not the zeros added.
    return attachments_of(sent_payload(reportId, std::move(payload)));
}

std::vector<IIFeature8120GamingAttachments::AttachmentId>
Feature8120GamingAttachments::GetSupportedAttachments() {
    return readList(codec::functionGetSupportedAttachments);
}

std::vector<IIFeature8120GamingAttachments::AttachmentId>
Feature8120GamingAttachments::GetConnectedAttachments() {
    return readList(codec::functionGetConnectedAttachments);
}

bool Feature8120GamingAttachments::SetAttachments(const std::vector<AttachmentId>& attachments) {
    const codec::SetRequest set =
        codec::setParams(std::vector<unsigned>(attachments.begin(), attachments.end()));
    // No parameters means the codec refused the list; its reason is recorded unless that is
    // Success.
    if (set.params.empty()) {
        if (set.refusal != ErrorCode::Success)
            set_last_error(set.refusal);
        return false;
    }
    Bytes payload;
    return sendFeatureCommand(codec::functionSetAttachments, set.params, payload, Cached::No);
}

void Feature8120GamingAttachments::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventAttachmentChanged || payload.empty())
        return;
    Producer<IIFeature8120GamingAttachments::Report>::produce(
        [list = attachments_of(payload)](IIFeature8120GamingAttachments::Report* r) {
            r->onAttachmentChanged(list);
        },
        "Feature8120GamingAttachments::Report::onAttachmentChanged");
}

} // namespace devio
