#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"
#include "devio/features/ifeature_0009_subdevices.h"

// The bytes of feature 0x0009: a count with two flags, a flags byte per sub-device (bits 4 to
// 7), and the change notification.

namespace devio::subdevices {

constexpr std::uint16_t featureId = 0x0009;
constexpr Byte functionGetCount = 0;
constexpr Byte functionGetSubdeviceInfo = 1;
constexpr Byte functionSendFunction2 = 2;
constexpr int eventSubDeviceChanged = 0;

using SubdeviceFlags = IIFeature0009Subdevices::SubdeviceFlags;
using CountFlags = IIFeature0009Subdevices::CountFlags;

struct Count {
    std::uint8_t count;
    CountFlags flags;
};
struct SubdeviceInfo {
    SubdeviceFlags flags;
    std::uint8_t info;
};
struct Change {
    int index;
    SubdeviceFlags flags;
};
// Every answer and the notification read two bytes.
constexpr std::size_t layoutLength = 2;

SubdeviceFlags flagsOf(Byte b);

// Empty when the payload is shorter than its layout.
std::optional<Count> decodeCount(const Bytes& payload);
std::optional<SubdeviceInfo> decodeSubdeviceInfo(const Bytes& payload);
// Empty also for an event number other than SubDeviceChanged's.
std::optional<Change> decodeChange(int function, const Bytes& payload);

} // namespace devio::subdevices
