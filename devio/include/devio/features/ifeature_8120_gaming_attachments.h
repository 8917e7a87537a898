#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8120: the attachments of a gaming device, as lists of ids 1 to 7: the supported
// and the connected ones read, a list written, and the device's change report. Synchronous
// and uncached.
class IIFeature8120GamingAttachments {
public:
    // 1 to 7; what each stands for is the device's.
    enum AttachmentId : std::uint8_t {};

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onAttachmentChanged(const std::vector<AttachmentId>& attachments) {}
    };

    virtual ~IIFeature8120GamingAttachments() = default;
    // Empty on failure: the thread's last error tells an empty list (Success) from a failure.
    virtual std::vector<AttachmentId> GetSupportedAttachments() = 0;
    virtual std::vector<AttachmentId> GetConnectedAttachments() = 0;
    // An id outside 1 to 7 is refused, nothing sent, the last error as it was; more than 255
    // entries (the count is one byte) are refused with WrongSize.
    [[nodiscard]] virtual bool SetAttachments(const std::vector<AttachmentId>& attachments) = 0;
};

class IFeature8120GamingAttachments : public IIFeature8120GamingAttachments,
                                      public Producer<IIFeature8120GamingAttachments::Report> {
public:
    ~IFeature8120GamingAttachments() override = default;
};

} // namespace devio
