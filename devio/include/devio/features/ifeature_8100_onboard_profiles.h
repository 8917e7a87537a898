#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8100: a gaming device's onboard profile store. The host chooses host or onboard
// mode, reads and sets the active profile and its resolution entry, reads the non-volatile
// memory by sector and address, writes it in a BeginWrite / WriteData / EndWrite sequence (one
// 16-byte block per WriteData), and reads a sector's check value. A thin codec: callers loop
// over blocks themselves. Synchronous; outputs may be null.
class IIFeature8100OnboardProfiles {
public:
    // A profile as the device numbers it.
    enum ProfileId : std::uint16_t {};

    struct OnboardProfilesInfo {
        std::array<std::int32_t, 7> infoBytes{};
        std::int32_t infoWord = 0;
        bool flagLow = false;
        bool flagMid = false;
        std::int32_t bitsHigh = 0;
    };

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onProfileActivated(ProfileId profile) {}
        virtual void onActiveProfileResolutionChanged(int index) {}
    };

    virtual ~IIFeature8100OnboardProfiles() = default;
    [[nodiscard]] virtual bool GetOnboardProfilesInfo(OnboardProfilesInfo* info) = 0;
    [[nodiscard]] virtual bool SetOnboardMode(bool onboard) = 0;
    [[nodiscard]] virtual bool IsOnboardMode(bool* onboard) = 0;
    // The low 16 bits of `profile` are sent.
    [[nodiscard]] virtual bool SetActiveProfile(int profile) = 0;
    [[nodiscard]] virtual bool GetActiveProfile(int* profile) = 0;
    // Up to 16 bytes from (sector, sectorAddr): accepts a block of at least `count` bytes and
    // hands out all the bytes the device sent.
    [[nodiscard]] virtual bool ReadData(int sector, int sectorAddr, std::uint8_t count,
                                        std::vector<Byte>* data) = 0;
    // A whole 16-byte block from (sector, sectorAddr).
    [[nodiscard]] virtual bool ReadData(int sector, int sectorAddr, std::vector<Byte>* data) = 0;
    [[nodiscard]] virtual bool BeginWrite(int sector, int sectorAddr, int size) = 0;
    // 1 to 16 bytes, sent as one block filled with zeros; `result` is the device's answer word.
    [[nodiscard]] virtual bool WriteData(const std::vector<Byte>& data, int* result) = 0;
    [[nodiscard]] virtual bool EndWrite() = 0;
    [[nodiscard]] virtual bool ExecuteMacro(int first, int second) = 0;
    // The device's check value of `sector`, as it sent it.
    [[nodiscard]] virtual bool GetCRC(int sector, std::vector<Byte>* crc) = 0;
    [[nodiscard]] virtual bool GetActiveProfileResolution(int* index) = 0;
    // The low 8 bits of `index` are sent.
    [[nodiscard]] virtual bool SetActiveProfileResolution(int index) = 0;
};

class IFeature8100OnboardProfiles : public IIFeature8100OnboardProfiles,
                                    public Producer<IIFeature8100OnboardProfiles::Report> {
public:
    ~IFeature8100OnboardProfiles() override = default;
};

} // namespace devio
