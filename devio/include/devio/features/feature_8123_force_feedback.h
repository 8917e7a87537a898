/*
 * Uploads forces of four kinds to the device, then adjusts or clears them by slot, and reads or
 * sets a word and a pair of levels. Each upload begins with the same seven parameters and differs
 * in the values after them. The slot goes through a pointer, while SetForceValue and ClearForce
 * take it as an int.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8123_force_feedback.h"

namespace devio {

class Feature8123ForceFeedback : public Feature,
                                 public FeatureCreator<Feature8123ForceFeedback>,
                                 public IFeature8123ForceFeedback {
public:
    Feature8123ForceFeedback(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature8123ForceFeedback() override;

    bool GetInfo(int* first, int* second) override;
    bool ResetAll() override;
    bool UploadForceA(unsigned int* slot, int type, int bits3, bool flag, int word1, int word2,
                      float v1, float v2, int v3, float v4, int v5) override;
    bool UploadForceB(unsigned int* slot, int type, int bits3, bool flag, int word1, int word2,
                      float v1, float v2, int v3, float v4, float v5, int v6, float v7, int v8,
                      float v9) override;
    bool UploadForceC(unsigned int* slot, int type, int bits3, bool flag, int word1, int word2,
                      float v1, float v2, float v3, float v4, float v5, float v6) override;
    // Has as many parameters as UploadForceC, but v4 and v6 are int here: a 0.5 passed as v4 is
    // silently cut to 0.
    bool UploadForceD(unsigned int* slot, int type, int bits3, bool flag, int word1, int word2,
                      float v1, float v2, float v3, int v4, float v5, int v6) override;
    bool SetForceValue(int slot, int value) override;
    bool ClearForce(int slot) override;
    bool GetWordSetting(int* value) override;
    bool SetWordSetting(int value) override;
    bool GetLevelPair(float* first, float* second) override;
    bool SetLevelPair(float first, float second) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Takes parameters already put into bytes, so the four kinds can share one request path and
    // one handling of the slot.
    bool upload(unsigned int* slot, const std::vector<Byte>& params);
    // A request whose answer must carry `length` payload bytes as the device sent them.
    bool sendExpecting(Byte function, const std::vector<Byte>& params, std::size_t length);
};

} // namespace devio
