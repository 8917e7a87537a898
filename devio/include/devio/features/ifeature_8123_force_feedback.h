#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8123: forces uploaded into numbered slots of the device, a device-wide word and a
// pair of levels; the device tells which slots have run out. Levels are floats the class turns
// into fixed-point fields (force_feedback_codec.h). Synchronous only; null outputs are not
// written, except an upload's slot, which is required.
class IIFeature8123ForceFeedback {
public:
    class ForceNotification {
    public:
        // Not produced by this feature; kept for the subscribers that implement it.
        virtual void onForceReport(const std::vector<unsigned char>& payload) {}
        virtual void onExpiredForces(const std::vector<unsigned int>& slots) {}
        virtual ~ForceNotification() = default;
    };

    virtual ~IIFeature8123ForceFeedback() = default;
    [[nodiscard]] virtual bool GetInfo(int* first, int* second) = 0;
    [[nodiscard]] virtual bool ResetAll() = 0;
    // The uploads send the caller's slot and, on success, store the slot the device used. The
    // longer layouts (B: 22 bytes, C and D: 18) need a device with a collection that holds them.
    [[nodiscard]] virtual bool UploadForceA(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, int v3,
                                            float v4, int v5) = 0;
    [[nodiscard]] virtual bool UploadForceB(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, int v3,
                                            float v4, float v5, int v6, float v7, int v8,
                                            float v9) = 0;
    [[nodiscard]] virtual bool UploadForceC(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, float v3,
                                            float v4, float v5, float v6) = 0;
    [[nodiscard]] virtual bool UploadForceD(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, float v3,
                                            int v4, float v5, int v6) = 0;
    [[nodiscard]] virtual bool SetForceValue(int slot, int value) = 0;
    [[nodiscard]] virtual bool ClearForce(int slot) = 0;
    [[nodiscard]] virtual bool GetWordSetting(int* value) = 0;
    [[nodiscard]] virtual bool SetWordSetting(int value) = 0;
    [[nodiscard]] virtual bool GetLevelPair(float* first, float* second) = 0;
    [[nodiscard]] virtual bool SetLevelPair(float first, float second) = 0;
};

class IFeature8123ForceFeedback : public IIFeature8123ForceFeedback,
                                  public Producer<IIFeature8123ForceFeedback::ForceNotification> {
public:
    ~IFeature8123ForceFeedback() override = default;
};

} // namespace devio
