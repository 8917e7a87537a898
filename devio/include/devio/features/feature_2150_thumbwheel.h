#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2150_thumbwheel.h"
#include "devio/runtime/safe_executor.h"

namespace devio {

class Feature2150Thumbwheel : public Feature,
                              public FeatureCreator<Feature2150Thumbwheel>,
                              public IFeature2150Thumbwheel {
public:
    Feature2150Thumbwheel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature2150Thumbwheel() override;

    bool GetThumbwheelInfo(std::uint16_t* word0, std::uint16_t* word2, bool* byte4Bit0,
                           bool* byte5Bit0, bool* byte5Bit1, bool* byte5Bit2, bool* byte5Bit3,
                           std::uint16_t* word6) override;
    bool GetThumbwheelStatus(bool* reportingMode, bool* reportingFlag, bool* byte1Bit1,
                             bool* byte1Bit2) override;
    bool SetThumbwheelReporting(Byte reportingMode, Byte reportingFlag) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    // Another program's set of the reporting mode: the status is read again on the
    // re-read executor (the "devio threadpool"), since a request may not wait on the thread
    // that delivers the device's reports; the job runs only while the feature exists.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;

    // Where the re-read after another program's set runs; a test holds its jobs.
    void set_reread_executor(const continuable& inner);

private:
    std::mutex m_executor_mutex;
    safe_executor m_reread_inner;
};

} // namespace devio
