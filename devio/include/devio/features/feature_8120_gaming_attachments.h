/*
 * Lists supported and connected attachments and sets a list of them. The getters return the list
 * directly, so the return type alone cannot tell an empty list from a failed read.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8120_gaming_attachments.h"

namespace devio {

class Feature8120GamingAttachments : public Feature,
                                     public FeatureCreator<Feature8120GamingAttachments>,
                                     public IFeature8120GamingAttachments {
public:
    Feature8120GamingAttachments(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature8120GamingAttachments() override;

    std::vector<AttachmentId> GetSupportedAttachments() override;
    std::vector<AttachmentId> GetConnectedAttachments() override;
    bool SetAttachments(const std::vector<AttachmentId>& attachments) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Fits both getters, which differ only in the list they ask for.
    std::vector<AttachmentId> readList(Byte function);
};

} // namespace devio
