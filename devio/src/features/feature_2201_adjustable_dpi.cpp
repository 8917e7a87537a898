/*
 * Reads the sensor count, the supported DPI values and the current and default DPI of a device,
 * and sets the DPI. Sensors are chosen by a 32-bit index of which one byte is sent, so the setters
 * refuse an index that does not fit while the getters send its low byte. SetSensorDPIInRange
 * builds on the rest: it fetches the list, clamps the wanted value against it and passes the
 * result to SetSensorDPI. The version decides whether a set command also carries a DPI level.
 */
#include "devio/features/feature_2201_adjustable_dpi.h"

#include "devio/core/device_interface.h"
#include "devio/features/adjustable_dpi_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2201AdjustableDPI";
namespace codec = adjustable_dpi;

bool adjustable_dpi_index_fits(std::int32_t index) {
    return index >= 0 && index <= 0xFF;
}

// Keeps the low eight bits: 300 becomes 44, 256 becomes 0 and -1 becomes 255. Where a wrong sensor
// would matter, check adjustable_dpi_index_fits first.
Byte adjustable_dpi_index_byte(std::int32_t index) {
    return static_cast<Byte>(static_cast<std::uint32_t>(index) & 0xFF);
}
} // namespace

Feature2201AdjustableDPI::Feature2201AdjustableDPI(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2201AdjustableDPI::~Feature2201AdjustableDPI() = default;

// The codec's unknown version is the one the base keeps while it has none.
static_assert(static_cast<int>(codec::unknownVersion) == Feature::unknown_version);

int Feature2201AdjustableDPI::version() {
    return cached_version(Cached::Yes);
}

bool Feature2201AdjustableDPI::GetSensorCount(std::int32_t& sensorCount) {
    xlog_print(k_tag, xlog_level_debug, "devio::Feature2201AdjustableDPI::GetSensorCount",
               "Feature2201AdjustableDPI::GetSensorCount");
    return get_decoded(codec::functionGetSensorCount, {}, Cached::Yes, codec::decodeSensorCount,
                       [&](std::int32_t n) { sensorCount = n; });
}

bool Feature2201AdjustableDPI::GetSensorDPIList(std::vector<std::uint16_t>& dpiList,
                                                std::int32_t& step, std::int32_t index) {
    constexpr const char* where = "devio::Feature2201AdjustableDPI::GetSensorDPIList";
    // Both outputs are reset before anything can fail, so an early return never leaves values from
    // a previous call.
    dpiList.clear();
    step = 0;
    xlog_print(k_tag, xlog_level_debug, where,
               "Feature2201AdjustableDPI::GetSensorDPIList (index=%d)", index);
    const Byte sent = adjustable_dpi_index_byte(index);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetSensorDPIList, {sent}, payload, Cached::Yes))
        return false;
    // An index the wire could not carry never matches the device's echo.
    const codec::DpiList list = adjustable_dpi_index_fits(index)
                                    ? codec::decodeDpiList(payload, sent)
                                    : codec::DpiList{ErrorCode::CommandResponseInvalid, {}};
    // Entries are copied out before the result is checked, so a false return can still leave
    // values in dpiList. If several step entries occur, the last one wins.
    for (const codec::DpiEntry& e : list.entries) {
        if (e.step) {
            step = e.value;
            xlog_print(k_tag, xlog_level_debug, where,
                       "Feature2201AdjustableDPI::GetSensorDPIList: step=%d", e.value);
        } else {
            dpiList.push_back(e.value);
            xlog_print(k_tag, xlog_level_debug, where,
                       "Feature2201AdjustableDPI::GetSensorDPIList: value=%d", e.value);
        }
    }
    if (list.result != ErrorCode::Success) {
        set_last_error(list.result);
        return false;
    }
    return true;
}

bool Feature2201AdjustableDPI::GetSensorDPI(std::uint16_t& dpi, std::int32_t index) {
    // After a failure dpi is 0, not the caller's old value.
    dpi = 0;
    xlog_print(k_tag, xlog_level_debug, "devio::Feature2201AdjustableDPI::GetSensorDPI",
               "Feature2201AdjustableDPI::GetSensorDPI (index=%d)", index);
    // The current DPI can change at any time, hence Cached::No, whereas GetDefaultDPI sends the
    // same command and accepts a cached answer.
    return get_decoded(codec::functionGetSensorDPI, {adjustable_dpi_index_byte(index)}, Cached::No,
                       codec::decodeCurrentDpi, [&](std::uint16_t v) { dpi = v; });
}

bool Feature2201AdjustableDPI::GetDefaultDPI(std::uint16_t& defaultDpi, std::int32_t index) {
    defaultDpi = 0;
    xlog_print(k_tag, xlog_level_debug, "devio::Feature2201AdjustableDPI::GetDefaultDPI",
               "Feature2201AdjustableDPI::GetDefaultDPI (index=%d)", index);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetSensorDPI, {adjustable_dpi_index_byte(index)},
                            payload, Cached::Yes))
        return false;
    // decodeDefaultDpi returns a plain number, so there is no decoding failure to report; true
    // means only that the command succeeded.
    defaultDpi = codec::decodeDefaultDpi(payload);
    return true;
}

bool Feature2201AdjustableDPI::SetSensorDPI(std::uint16_t dpi, std::int32_t index,
                                            std::int32_t dpiLevel) {
    constexpr const char* where = "devio::Feature2201AdjustableDPI::SetSensorDPI";
    // Its low byte would set another sensor.
    if (!adjustable_dpi_index_fits(index)) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // The version picks the layout of the command. When it does not carry a level, dpiLevel is
    // left out of the log as well, and the caller is not told that it went unused.
    const bool withLevel = codec::setCarriesLevel(version());
    if (withLevel)
        xlog_print(k_tag, xlog_level_debug, where,
                   "Feature2201AdjustableDPI::SetSensorDPI (index=%d) (dpi=%d) (dpiLevel=%d)",
                   index, dpi, dpiLevel);
    else
        xlog_print(k_tag, xlog_level_debug, where,
                   "Feature2201AdjustableDPI::SetSensorDPI (index=%d) (dpi=%d)", index, dpi);
    std::vector<Byte> payload;
    // dpi is sent as given, without a look at the supported values; SetSensorDPIInRange is the
    // call that checks them.
    return sendFeatureCommand(
        codec::functionSetSensorDPI,
        codec::setDpiParams(adjustable_dpi_index_byte(index), dpi, dpiLevel, withLevel), payload,
        Cached::No);
}

bool Feature2201AdjustableDPI::SetSensorDPIInRange(std::uint16_t dpi, std::int32_t index,
                                                   std::int32_t dpiLevel) {
    // Checked here as well as in SetSensorDPI, because the list read comes first: it would send
    // the cut index and then fail with CommandResponseInvalid, hiding the real cause.
    if (!adjustable_dpi_index_fits(index)) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<std::uint16_t> values;
    std::int32_t step = 0;
    if (!GetSensorDPIList(values, step, index))
        return false;
    // Only the listed values take part in the clamping. step is fetched because GetSensorDPIList
    // needs somewhere to put it, and is not used afterwards.
    const auto clamped = codec::clampDpi(dpi, values);
    if (!clamped) {
        // A list without values gives nothing to clamp against: setting the caller's dpi
        // unchecked could send one the sensor does not support.
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    // SetSensorDPI asks the same version question again, so the 0 is passed only when the command
    // has no place for a level.
    const std::int32_t level = codec::setCarriesLevel(version()) ? dpiLevel : 0;
    return SetSensorDPI(*clamped, index, level);
}

} // namespace devio
