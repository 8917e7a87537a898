/*
 * Reads, writes and resets the name a device holds, moving it in chunks because one report cannot
 * carry a long name. The whole-name methods first ask for the lengths, then work through the chunk
 * overloads: reads by way of assembleName, writes by way of writableLength and writeChunk. Both
 * kinds of chunk read share GetNameHelper and differ in the function number they give it. No name
 * or length is kept between calls. Failures come back as false, and answers found too short here
 * also set the last error.
 */
#include "devio/features/feature_0007_device_friendly_name.h"

#include "devio/features/device_friendly_name_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

namespace devio {

// The function argument must be a string literal, as it is joined to the class prefix at compile
// time. A name known only at run time has to go into the format arguments, as GetNameHelper does
// with operation.
#define F0007_LOG(level, function, ...)                                                            \
    xlog_print("Feature0007DeviceFriendlyName", level,                                             \
               "devio::Feature0007DeviceFriendlyName::" function, __VA_ARGS__)

namespace {

// Function numbers sent with the requests. Functions 1 and 2 are answered in the same layout,
// which lets one helper serve both.
constexpr int k_get_lengths = 0;
constexpr int k_get_name = 1;
constexpr int k_get_default_name = 2;
constexpr int k_set_name = 3;
constexpr int k_reset_name = 4;

// What a long report holds: the echoed index and 15 name bytes.
constexpr std::size_t k_chunk_answer = 1 + device_friendly_name::chunk_length;

// The index takes one byte in a request, so 0x0123 would go out as 0x23.
Byte low_byte(std::uint16_t value) {
    return static_cast<Byte>(value & 0xFF);
}

} // namespace

Feature0007DeviceFriendlyName::Feature0007DeviceFriendlyName(int featureId, Byte featureIndex,
                                                             std::shared_ptr<IDevice> device,
                                                             ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0007DeviceFriendlyName::~Feature0007DeviceFriendlyName() = default;

bool Feature0007DeviceFriendlyName::GetFriendlyNameLen(std::uint16_t* nameLen,
                                                       std::uint16_t* nameMaxLen,
                                                       std::uint16_t* defaultNameLen) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(k_get_lengths, {}, payload, Cached::No))
        return false;
    // The three lengths are read by position below, so fewer than 3 bytes fails before an output
    // is touched.
    if (payload.size() < 3) {
        F0007_LOG(xlog_level_error, "GetFriendlyNameLen",
                  "Feature0007DeviceFriendlyName::GetFriendlyNameLen(), response too short (%d "
                  "bytes)",
                  static_cast<int>(payload.size()));
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Each output may be null, so a caller can ask for one length alone. An answer starting 12,
    // 30, 14 gives a current length of 12, a maximum of 30 and a default length of 14.
    if (nameLen)
        *nameLen = payload[0];
    if (nameMaxLen)
        *nameMaxLen = payload[1];
    if (defaultNameLen)
        *defaultNameLen = payload[2];
    F0007_LOG(xlog_level_info, "GetFriendlyNameLen",
              "Feature0007DeviceFriendlyName::GetFriendlyNameLen(*nameLen = %d, *nameMaxLen = %d, "
              "*defaultNameLen = %d)",
              payload[0], payload[1], payload[2]);
    return true;
}

bool Feature0007DeviceFriendlyName::GetNameHelper(std::uint16_t charIndex, std::vector<Byte>* chunk,
                                                  int function, const char* operation) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(function, {low_byte(charIndex)}, payload, Cached::No)) {
        F0007_LOG(xlog_level_error, "GetNameHelper",
                  "Feature0007DeviceFriendlyName::%s(charIndex = %d), feature command returned "
                  "false",
                  operation, charIndex);
        return false;
    }
    // The answer must hold the echoed index and a full chunk, 16 bytes, even when the name ends
    // inside that chunk.
    if (payload.size() < k_chunk_answer) {
        F0007_LOG(xlog_level_error, "GetNameHelper",
                  "Feature0007DeviceFriendlyName::%s(charIndex = %d), response too short",
                  operation, charIndex);
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (payload[0] != charIndex)
        F0007_LOG(xlog_level_error, "GetNameHelper",
                  "Feature0007DeviceFriendlyName::%s(charIndex = %d), return charIndex (= %d) "
                  "does not match parameter charIndex",
                  operation, charIndex, payload[0]);
    // Drops the echo and replaces what chunk held: a 16-byte answer yields 15 bytes. The name's
    // length is not applied here; the whole-name reads pass it to assembleName.
    if (chunk)
        chunk->assign(payload.begin() + 1, payload.end());
    F0007_LOG(xlog_level_info, "GetNameHelper", "Feature0007DeviceFriendlyName::%s(charIndex = %d)",
              operation, charIndex);
    return true;
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(std::uint16_t charIndex,
                                                    std::vector<Byte>* chunk) {
    return GetNameHelper(charIndex, chunk, k_get_name, "GetFriendlyName");
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(std::uint16_t charIndex,
                                                           std::vector<Byte>* chunk) {
    return GetNameHelper(charIndex, chunk, k_get_default_name, "GetDefaultFriendlyName");
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(std::string* name) {
    std::uint16_t length = 0;
    if (!GetFriendlyNameLen(&length, nullptr, nullptr))
        return false;
    if (!name)
        return false;
    return device_friendly_name::assembleName(
        length,
        [this](std::uint16_t charIndex, std::vector<Byte>& chunk) {
            // The vector pointer selects the chunk overload, so this does not call itself again.
            return GetFriendlyName(charIndex, &chunk);
        },
        *name);
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(std::string* name) {
    std::uint16_t length = 0;
    // The third length is the default name's own; the current name can have a different one.
    if (!GetFriendlyNameLen(nullptr, nullptr, &length))
        return false;
    if (!name)
        return false;
    return device_friendly_name::assembleName(
        length,
        [this](std::uint16_t charIndex, std::vector<Byte>& chunk) {
            return GetDefaultFriendlyName(charIndex, &chunk);
        },
        *name);
}

bool Feature0007DeviceFriendlyName::SetFriendlyName(std::uint16_t charIndex,
                                                    const std::vector<Byte>& chunk) {
    // The request is the index byte followed by the name bytes: 5 bytes written at index 15 make 6
    // parameters, the first being 15. The chunk's size is not checked here.
    std::vector<Byte> params;
    params.reserve(1 + chunk.size());
    params.push_back(low_byte(charIndex));
    params.insert(params.end(), chunk.begin(), chunk.end());
    std::vector<Byte> payload;
    if (!sendFeatureCommand(k_set_name, params, payload, Cached::No))
        return false;
    if (payload.empty()) {
        F0007_LOG(xlog_level_error, "SetFriendlyName",
                  "Feature0007DeviceFriendlyName::SetFriendlyName(charIndex = %d), response too "
                  "short",
                  charIndex);
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (payload[0] != charIndex)
        F0007_LOG(
            xlog_level_error, "SetFriendlyName",
            "Feature0007DeviceFriendlyName::SetFriendlyName(charIndex = %d), return charIndex "
            "(= %d) does not match parameter charIndex",
            charIndex, payload[0]);
    F0007_LOG(xlog_level_info, "SetFriendlyName",
              "Feature0007DeviceFriendlyName::SetFriendlyName(charIndex = %d)", payload[0]);
    return true;
}

bool Feature0007DeviceFriendlyName::SetFriendlyName(const std::string& name) {
    std::uint16_t maxLength = 0;
    if (!GetFriendlyNameLen(nullptr, &maxLength, nullptr))
        return false;
    const std::size_t count = device_friendly_name::writableLength(name, maxLength);
    // With 32 bytes to write the offsets are 0, 15 and 30, which makes three requests. A count of
    // 0 sends none and returns true.
    for (std::size_t offset = 0; offset < count; offset += device_friendly_name::chunk_length) {
        const auto charIndex = static_cast<std::uint16_t>(offset);
        // Stops at the first failed chunk. The chunks before it have already been sent and are not
        // taken back, so the device can be left with part of the new name.
        if (!SetFriendlyName(charIndex, device_friendly_name::writeChunk(name, offset, count))) {
            F0007_LOG(xlog_level_error, "SetFriendlyName",
                      "Feature0007DeviceFriendlyName::SetFriendlyName(charIndex = %d) failed",
                      charIndex);
            return false;
        }
    }
    return true;
}

bool Feature0007DeviceFriendlyName::ResetFriendlyName() {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(k_reset_name, {}, payload, Cached::No)) {
        F0007_LOG(xlog_level_error, "ResetFriendlyName",
                  "Feature0007DeviceFriendlyName::ResetFriendlyName() failed");
        return false;
    }
    F0007_LOG(xlog_level_info, "ResetFriendlyName",
              "Feature0007DeviceFriendlyName::ResetFriendlyName()");
    return true;
}

} // namespace devio
