/*
 * Reads and writes a device's data area and its properties. Each call builds its parameters
 * through the codec, and writes and property settings that do not fit are refused with a log line
 * and a last error before anything is sent. Setting the data length first asks for the capacity,
 * so it depends on a second command. The capacity query accepts a cached answer, while the other
 * commands use Cached::No.
 */
#include "devio/features/feature_1806_configurable_device_properties.h"

#include "devio/features/configurable_device_properties_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1806ConfigurableDeviceProperties";
namespace codec = configurable_device_properties;
} // namespace

Feature1806ConfigurableDeviceProperties::Feature1806ConfigurableDeviceProperties(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1806ConfigurableDeviceProperties::~Feature1806ConfigurableDeviceProperties() = default;

bool Feature1806ConfigurableDeviceProperties::GetDataCapacity(std::int32_t* capacity) {
    std::vector<Byte> payload;
    // Stays empty if either the send or the decoding fails, so one test at the end covers both.
    std::optional<std::int32_t> decoded;
    if (sendFeatureCommand(codec::functionGetDataCapacity, {}, payload, Cached::Yes))
        decoded = codec::decodeCapacity(payload);
    // Unlike the property getter below, this one writes on failure too: the caller's variable
    // becomes 0. A capacity of 0 is therefore ambiguous without the return value.
    if (capacity)
        *capacity = decoded.value_or(0);
    return decoded.has_value();
}

bool Feature1806ConfigurableDeviceProperties::WriteData(std::int32_t offset, std::vector<Byte> data,
                                                        std::uint32_t chunkIndex) {
    // One byte holds the offset: a write past byte 255 would wrap and overwrite the start.
    const auto chunks = codec::writeDataChunks(offset, data);
    // For example, 6 bytes at offset 250 end at byte 255 and fit; a seventh would need byte 256,
    // so the whole write is refused. chunkIndex appears in the log line and does not influence the
    // position.
    if (!chunks) {
        xlog_print(k_tag, xlog_level_warning,
                   "devio::Feature1806ConfigurableDeviceProperties::WriteData",
                   "write of %zu bytes at offset %d (chunk %u) does not fit bytes 0-255, nothing "
                   "sent",
                   data.size(), offset, chunkIndex);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Chunks go out one after another, and the first failure stops the loop. Chunks already sent
    // are not undone, so false can mean that part of the data was written.
    for (const std::vector<Byte>& chunk : *chunks) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec::functionWriteData, chunk, payload, Cached::No))
            return false;
    }
    return true;
}

bool Feature1806ConfigurableDeviceProperties::SetDataLength(std::uint32_t length) {
    std::int32_t capacity = 0;
    // Without a capacity nothing is sent, because the codec needs it next to the requested length
    // to build the parameters.
    if (!GetDataCapacity(&capacity))
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetDataLength,
                              codec::dataLengthParams(length, static_cast<std::uint32_t>(capacity)),
                              payload, Cached::No);
}

bool Feature1806ConfigurableDeviceProperties::SendFunction3(std::int32_t value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSendFunction3, codec::function3Params(value), payload,
                              Cached::No);
}

bool Feature1806ConfigurableDeviceProperties::SetProperty(std::int32_t propertyId, bool flag,
                                                          std::int32_t value,
                                                          std::vector<Byte> data) {
    const auto params = codec::setPropertyParams(propertyId, flag, value, data);
    // The codec refuses data of an unsuitable size, which is reported as WrongSize and not as an
    // invalid argument.
    if (!params) {
        xlog_print(k_tag, xlog_level_warning,
                   "devio::Feature1806ConfigurableDeviceProperties::SetProperty",
                   "property %d has %zu data bytes, %zu needed, nothing sent", propertyId,
                   data.size(), codec::propertyData);
        set_last_error(ErrorCode::WrongSize);
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetProperty, *params, payload, Cached::No);
}

bool Feature1806ConfigurableDeviceProperties::GetProperty(std::int32_t& propertyId, bool& flag,
                                                          std::int32_t& value,
                                                          std::vector<Byte>& data) {
    std::vector<Byte> payload;
    // The first three references are inputs as well as outputs: their current values form the
    // request, and the answer replaces them. If the command fails, all four arguments keep what
    // the caller passed.
    if (!sendFeatureCommand(codec::functionGetProperty,
                            codec::propertyHeadParams(propertyId, flag, value), payload,
                            Cached::No))
        return false;
    // Bytes the device did not send count as 0.
    const codec::Property p =
        *codec::decodeProperty(payload_of_length(std::move(payload), codec::propertyLength));
    propertyId = p.propertyId;
    flag = p.flag;
    value = p.value;
    // std::copy does not enlarge its target, so the vector must have room first. It is grown but
    // never shrunk: a longer one keeps its size and the bytes after the copied part.
    if (data.size() < codec::propertyData)
        data.resize(codec::propertyData);
    std::copy(p.data.begin(), p.data.end(), data.begin());
    return true;
}

} // namespace devio
