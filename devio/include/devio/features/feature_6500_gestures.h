#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_6500_gestures.h"

namespace devio {

class Feature6500Gestures : public Feature,
                            public FeatureCreator<Feature6500Gestures>,
                            public IFeature6500Gestures {
public:
    Feature6500Gestures(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);

    bool GetGestureCount(int* count) override;
    bool GetGestureIDInfo(int index, int* gestureId, int* taskId, int* flags) override;
    bool IsEnabled(std::uint16_t gestureId, std::int16_t* enabled) override;
    bool Enable(std::uint16_t gestureId, int enable) override;
    bool ReadGestureData(std::uint16_t a, std::uint16_t b, std::vector<Byte>* data) override;
    bool ReservedA() override;
    bool ReservedB() override;
    void ParseReport(int event, const std::vector<Byte>& payload) override;
    ~Feature6500Gestures() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // The gesture in progress of each kind, shared by every id of the kind. ParseReport may
    // run beside the delivery thread, so the parser holds the lock while it steps them.
    std::mutex m_mutex;
    Report::Direction swipe_direction = Report::None;
    std::int32_t zoom_start = 0;
    std::int32_t zoom_total = 0;
    std::int32_t rotate_start = 0;
    std::int32_t rotate_total = 0;
};

} // namespace devio
