/*
 * Reads and sets a mode, a range of LED values and three RPM values. GetInfo also teaches the
 * object a format and a count, which are kept in atomics so that later calls on other threads can
 * use them.
 */
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_807a_rpm_indicator.h"

namespace devio {

class Feature807ARpmIndicator : public Feature,
                                public FeatureCreator<Feature807ARpmIndicator>,
                                public IFeature807ARpmIndicator {
public:
    Feature807ARpmIndicator(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature807ARpmIndicator() override;

    bool GetInfo(std::uint8_t* format, int* second, int* count) override;
    bool GetData(std::vector<Byte>* bytes) override;
    bool GetMode(std::uint8_t* mode) override;
    bool SetMode(int mode, std::uint8_t* result) override;
    bool GetLeds(int first, int second, std::vector<unsigned>* values) override;
    // The count is passed apart from the vector, so the caller has to keep it in step with the
    // size of values.
    bool SetLeds(int first, unsigned count, const std::vector<unsigned>& values) override;
    bool SetRpmValues(int value1, int value2, int value3) override;
    bool GetRpmValues(int* value1, int* value2, int* value3) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Learned from GetInfo; 0 until then. Concurrent first calls store the same values.
    std::atomic<std::uint8_t> m_format{0};
    // Atomic on its own, not together with m_format: the two are separate loads and stores.
    std::atomic<std::uint32_t> m_count{0};
};

} // namespace devio
