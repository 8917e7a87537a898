#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8137: the device's configuration profiles (a name and two flag bits each), the
// status (a profile byte and a flag), the profile to use and the names. Synchronous only. A
// profile count or a name length that reaches past the answer fails with
// CommandResponseTooShort.
class IIFeature8137ConfigurationProfiles {
public:
    struct ProfileFlags {
        bool firstBit = false;
        bool secondBit = false;
    };
    struct ConfigurationProfileStatus {
        std::uint8_t profile = 0;
        bool flag = false;
    };
    struct ProfileName {
        std::uint8_t index = 0;
        std::string name; // the device's bytes, no terminator
    };

    class Event {
    public:
        virtual void OnStatusChanged(unsigned char profile, unsigned char flag) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8137ConfigurationProfiles() = default;
    // Appends one entry per profile to `entries` (not cleared first).
    [[nodiscard]] virtual bool GetInfo(std::uint8_t& count, std::uint8_t* maxNameLength,
                                       std::vector<ProfileFlags>& entries) = 0;
    [[nodiscard]] virtual bool GetStatus(ConfigurationProfileStatus* status) = 0;
    [[nodiscard]] virtual bool SetProfile(std::uint8_t profile) = 0;
    // A length of 0 leaves the name as it was.
    [[nodiscard]] virtual bool GetProfileName(std::uint8_t index, ProfileName& name) = 0;
    // Refused, after reading the table, for an index past the profile count or a name longer
    // than the device takes.
    [[nodiscard]] virtual bool SetProfileName(std::uint8_t index, const std::string& name) = 0;
};

class IFeature8137ConfigurationProfiles
    : public IIFeature8137ConfigurationProfiles,
      public Producer<IIFeature8137ConfigurationProfiles::Event> {
public:
    ~IFeature8137ConfigurationProfiles() override = default;
};

} // namespace devio
