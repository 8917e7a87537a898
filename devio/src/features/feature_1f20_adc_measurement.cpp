/*
 * Reads and writes a device's ADC measurement values by feature command and passes its state
 * events on to listeners. Calls pack their parameters into bytes, send them with
 * sendFeatureCommand and, where a value is wanted, decode the answer before touching the caller's
 * outputs, so a false result leaves those unwritten. Functions 3 and 4 also need a known, recent
 * enough version. Pushed events enter through onFeatureReport, share decodeState with
 * GetDeviceState and leave through the Report producer.
 */
#include "devio/features/feature_1f20_adc_measurement.h"

#include "devio/core/byte_reader.h"

#include "devio/core/device_interface.h"
#include "devio/features/adc_measurement_codec.h"

namespace devio {

namespace {
namespace codec = adc_measurement;
} // namespace

Feature1F20ADCMeasurement::Feature1F20ADCMeasurement(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1F20ADCMeasurement::~Feature1F20ADCMeasurement() = default;

// The codec's unknown version is the one the base keeps while it has none.
static_assert(static_cast<int>(codec::unknownVersion) == Feature::unknown_version);

int Feature1F20ADCMeasurement::version() {
    return cached_version(Cached::No);
}

bool Feature1F20ADCMeasurement::has_functions_3_and_4() {
    // The comparison is unsigned: a negative version such as -1 would become 4294967295 and pass
    // the minimum check, so the unknown version has to be excluded separately.
    const auto known = static_cast<std::uint32_t>(version());
    return known != codec::unknownVersion && known >= codec::firstVersionWithFunctions3And4;
}

bool Feature1F20ADCMeasurement::GetDeviceState(DeviceState& state, std::uint8_t index) {
    if (index > codec::maxIndex)
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetDeviceState, {index}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeState(payload);
    if (!decoded)
        return false;
    // DeviceState is filled by position, with bit1 before bit0. onFeatureReport must keep the same
    // order, or polled and pushed states would disagree.
    state = {decoded->value, decoded->bit1, decoded->bit0, decoded->bit2, decoded->bit3};
    return true;
}

bool Feature1F20ADCMeasurement::GetFunction1Value(std::uint8_t& value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetFunction1Value, {}, payload, Cached::No))
        return false;
    ByteReader in(payload);
    const std::uint8_t read = in.u8(0);
    if (!in.ok())
        return false;
    value = read;
    return true;
}

bool Feature1F20ADCMeasurement::SetFunction2Value(std::uint32_t value) {
    std::vector<Byte> payload;
    // Only the low byte goes out: 0x1FF is sent as 0xFF and 256 as 0, without an error.
    return sendFeatureCommand(codec::functionSetFunction2Value, {static_cast<Byte>(value & 0xFF)},
                              payload, Cached::No);
}

bool Feature1F20ADCMeasurement::GetFunction3Value(std::int32_t& number, bool& flag) {
    if (!has_functions_3_and_4())
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetFunction3Value, {}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeFunction3(payload);
    if (!decoded)
        return false;
    number = decoded->number;
    // An answer may decode without the flag. The call then still returns true and flag keeps its
    // old value, so callers should initialise it.
    if (decoded->flag)
        flag = *decoded->flag;
    return true;
}

bool Feature1F20ADCMeasurement::SetFunction4Value(std::int32_t kind, std::uint8_t value) {
    // A refused kind needs no version, and so no question to the root.
    if (kind != 1 || !has_functions_3_and_4())
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetFunction4Value, {0x01, value}, payload, Cached::No);
}

void Feature1F20ADCMeasurement::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // GetDeviceState makes no such length check of its own; here a shorter event is dropped
    // silently.
    if (function != 0 || !ByteReader(payload).has(0, codec::eventLength))
        return;
    const auto decoded = codec::decodeState(payload);
    if (!decoded)
        return;
    const DeviceState state{decoded->value, decoded->bit1, decoded->bit0, decoded->bit2,
                            decoded->bit3};
    Producer<IIFeature1F20ADCMeasurement::Report>::produce(
        [state](IIFeature1F20ADCMeasurement::Report* r) { r->onStatusChange(state); },
        "IFeature1F20ADCMeasurement::Report::onStatusChange");
}

} // namespace devio
