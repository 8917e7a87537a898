/*
 * Reads a device's name and type code through requests that accept cached answers. GetDeviceName
 * asks GetCount for the length, has the chunks fetched by GetDeviceNameChunk, and keeps the joined
 * name in the object, so later calls send nothing. Both GetDeviceType forms go through read_type
 * and differ in how they treat a null target.
 */
#include "devio/features/feature_0005_device_name_type.h"

#include <optional>

#include "devio/features/device_name_type_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

namespace devio {

#define F0005_LOG(level, function, ...)                                                            \
    xlog_print("Feature0005DeviceNameType", level, "devio::Feature0005DeviceNameType::" function,  \
               __VA_ARGS__)

Feature0005DeviceNameType::Feature0005DeviceNameType(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0005DeviceNameType::~Feature0005DeviceNameType() = default;

bool Feature0005DeviceNameType::GetCount(std::uint32_t* count) {
    return get_decoded(
        0, {}, Cached::Yes, device_name_type::decodeFirstByte, [&](std::uint32_t value) {
            store_out(count, value);
            F0005_LOG(xlog_level_info, "GetCount",
                      "Feature0005DeviceNameType::GetCount(*count = %d)", static_cast<int>(value));
        });
}

// charIndex is the position in the name to read from. With a null chunk the request is still made
// and only its success is reported.
bool Feature0005DeviceNameType::GetDeviceNameChunk(std::uint8_t charIndex,
                                                   std::vector<Byte>* chunk) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, {charIndex}, payload, Cached::Yes))
        return false;
    if (chunk)
        *chunk = std::move(payload);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceName(std::string* name) {
    // A separate flag, not a test for an empty m_name, so that an empty name also counts as read.
    if (!m_name_read) {
        std::uint32_t count = 0;
        if (!GetCount(&count))
            return false;
        // Gathered in a local, so a failure halfway leaves m_name and the flag alone and the next
        // call starts afresh.
        std::string gathered;
        const bool ok = device_name_type::assembleDeviceName(
            count,
            [this](Byte offset, std::vector<Byte>& chunk) {
                return GetDeviceNameChunk(offset, &chunk);
            },
            gathered);
        if (!ok)
            return false;
        m_name = std::move(gathered);
        m_name_read = true;
    }
    if (name)
        *name = m_name;
    F0005_LOG(xlog_level_info, "GetDeviceName",
              "Feature0005DeviceNameType::GetDeviceName(*name = %s)", m_name.c_str());
    return true;
}

// type is written only once a value was decoded; the callers return early on false and never use
// it then.
bool Feature0005DeviceNameType::read_type(std::uint8_t& type) {
    return get_decoded(2, {}, Cached::Yes, device_name_type::decodeFirstByte,
                       [&](std::uint32_t value) {
                           type = static_cast<std::uint8_t>(value);
                           F0005_LOG(xlog_level_info, "GetDeviceType",
                                     "Feature0005DeviceNameType::GetDeviceType(*type = %d)",
                                     static_cast<int>(type));
                       });
}

bool Feature0005DeviceNameType::GetDeviceType(std::int32_t* type) {
    // The target is required: a null one is refused, not written through.
    if (!type) {
        set_last_error(ErrorCode::Failure);
        return false;
    }
    // Read as an unsigned byte, so the widened result lies in 0 to 255: 0xFF gives 255, not -1.
    std::uint8_t code = 0;
    if (!read_type(code))
        return false;
    *type = code;
    return true;
}

// Here a null target is accepted: the type is still read and the result tells whether that worked.
bool Feature0005DeviceNameType::GetDeviceType(std::uint8_t* type) {
    std::uint8_t code = 0;
    if (!read_type(code))
        return false;
    if (type)
        *type = code;
    return true;
}

} // namespace devio
