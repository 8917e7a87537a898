/*
 * Reads the capabilities of feature 2111 and reads or sets its status with two setting bytes. Each
 * call is one get_decoded round trip: the codec turns the answer into a struct, and the lambda
 * spreads its fields over the caller's pointers. The parameter lists match those of feature 2110,
 * which lacks the capabilities and the second setting.
 */
#include "devio/features/feature_2111_wendrel_with_tunable_torque.h"

#include "devio/features/wendrel_codec.h"

namespace devio {

namespace {
namespace codec = wendrel_2111;
} // namespace

Feature2111WendrelWithTunableTorque::Feature2111WendrelWithTunableTorque(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2111WendrelWithTunableTorque::~Feature2111WendrelWithTunableTorque() = default;

bool Feature2111WendrelWithTunableTorque::GetCapabilities(bool* flag, std::uint8_t* value1,
                                                          std::uint8_t* value2,
                                                          std::uint8_t* value3) {
    return get_decoded(codec::functionGetCapabilities, {}, Cached::No, codec::decodeCapabilities,
                       [&](const codec::Capabilities& c) {
                           store_out(flag, c.flag);
                           store_out(value1, c.value1);
                           store_out(value2, c.value2);
                           store_out(value3, c.value3);
                       });
}

// The status and both settings come from a single answer, so they describe the same moment;
// separate reads could mix values from before and after a change.
bool Feature2111WendrelWithTunableTorque::GetStatus(std::int32_t* status, std::uint8_t* setting1,
                                                    std::uint8_t* setting2) {
    return get_decoded(codec::functionGetStatus, {}, Cached::No, codec::decodeStatus,
                       [&](const codec::Status& s) {
                           store_out(status, s.status);
                           store_out(setting1, s.setting1);
                           store_out(setting2, s.setting2);
                       });
}

bool Feature2111WendrelWithTunableTorque::SetStatus(std::int32_t status, std::uint8_t setting1,
                                                    std::uint8_t setting2, std::int32_t* statusOut,
                                                    std::uint8_t* setting1Out,
                                                    std::uint8_t* setting2Out) {
    // The two settings have the same type, so swapping them here would compile without a warning.
    // The outputs are filled from the device's answer through decodeStatus, as in GetStatus, and
    // may differ from the values sent.
    return get_decoded(codec::functionSetStatus, codec::encodeStatus(status, setting1, setting2),
                       Cached::No, codec::decodeStatus, [&](const codec::Status& s) {
                           store_out(statusOut, s.status);
                           store_out(setting1Out, s.setting1);
                           store_out(setting2Out, s.setting2);
                       });
}

} // namespace devio
