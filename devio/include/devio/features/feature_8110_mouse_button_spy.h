/*
 * Starts and stops button spying, and reads or replaces the remapping table, with reports arriving
 * through onFeatureReport. The table has the same byte vector form in both directions, so a caller
 * can read it, change an entry and write it back.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8110_mouse_button_spy.h"

namespace devio {

class Feature8110MouseButtonSpy : public Feature,
                                  public FeatureCreator<Feature8110MouseButtonSpy>,
                                  public IFeature8110MouseButtonSpy {
public:
    Feature8110MouseButtonSpy(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature8110MouseButtonSpy() override;

    bool GetButtonCount(int* count) override;
    bool StartSpy() override;
    bool StopSpy() override;
    bool GetRemapping(std::vector<Byte>* table) override;
    bool SetRemapping(const std::vector<Byte>& table) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // The request, with the payload as the device sent it (a short report's three bytes).
    bool request(Byte function, const Bytes& params, Bytes& payload);
};

} // namespace devio
