/*
 * Controls a light's on/off state, brightness and colour temperature, and passes changes reported
 * by the device to listeners. Brightness and colour temperature have matching sets of operations
 * that differ only in function number, so the public methods are thin wrappers around getValue,
 * getControlInfo, getControlLevels and setControlLevels. Levels come in two forms, told apart by
 * levelType: 1 is three values in a single message, 2 is a list that may span several pages. The
 * helpers log a failed step under the public method's name and return false.
 */
#include "devio/features/feature_1990_illumination_light.h"

#include "devio/features/illumination_light_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1990IlluminationLight";
namespace codec = illumination_light;
} // namespace

Feature1990IlluminationLight::Feature1990IlluminationLight(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1990IlluminationLight::~Feature1990IlluminationLight() = default;

bool Feature1990IlluminationLight::GetIllumination(bool* on) {
    std::vector<Byte> payload;
    const char* fn = "devio::Feature1990IlluminationLight::GetIllumination";
    // A failed send and an undecodable answer both return false, but only the second sets an error
    // code here. The caller's on is not written in either case.
    if (!sendFeatureCommand(codec::functionGetIllumination, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::GetIllumination failed");
        return false;
    }
    const auto v = codec::decodeIllumination(payload);
    if (!v) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::GetIllumination response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(on, *v);
    return true;
}

bool Feature1990IlluminationLight::SetIllumination(bool on) {
    std::vector<Byte> payload;
    // The conditional has type int, and a brace list does not accept a narrowing int to Byte
    // conversion, hence the cast. The parameter is exactly 1 or 0, matching the test for 1 in
    // onFeatureReport.
    if (!sendFeatureCommand(codec::functionSetIllumination, {static_cast<Byte>(on ? 1 : 0)},
                            payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature1990IlluminationLight::SetIllumination",
                   "Feature1990IlluminationLight::SetIllumination failed");
        return false;
    }
    return true;
}

// Shared body of GetBrightness and GetColorTemperature. Here function is the text shown as the
// log's source and id is the number sent to the device; in getControlInfo and the two level
// helpers, function is the number instead.
bool Feature1990IlluminationLight::getValue(const char* name, const char* function, Byte id,
                                            std::uint16_t* value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(id, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, function, "Feature1990IlluminationLight::%s failed",
                   name);
        return false;
    }
    // The command may succeed and still bring too few bytes, so the answer is decoded before
    // anything reaches value; an undecodable one is reported as CommandResponseTooShort.
    const auto v = codec::decodeValue(payload);
    if (!v) {
        xlog_print(k_tag, xlog_level_debug, function,
                   "Feature1990IlluminationLight::%s response too short", name);
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(value, *v);
    return true;
}

bool Feature1990IlluminationLight::GetBrightness(std::uint16_t* brightness) {
    return getValue("GetBrightness", "devio::Feature1990IlluminationLight::GetBrightness",
                    codec::functionGetBrightness, brightness);
}

bool Feature1990IlluminationLight::GetColorTemperature(std::uint16_t* temperature) {
    return getValue("GetColorTemperature",
                    "devio::Feature1990IlluminationLight::GetColorTemperature",
                    codec::functionGetColorTemperature, temperature);
}

bool Feature1990IlluminationLight::SetBrightness(std::uint16_t brightness) {
    std::vector<Byte> payload;
    // The value is passed to the codec as given, with no check here against the range that
    // GetBrightnessInfo reports.
    return sendFeatureCommand(codec::functionSetBrightness, codec::valueParams(brightness), payload,
                              Cached::No);
}

bool Feature1990IlluminationLight::SetColorTemperature(std::uint16_t temperature) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetColorTemperature, codec::valueParams(temperature),
                              payload, Cached::No);
}

bool Feature1990IlluminationLight::SetBrightnessLevelsFlag() {
    std::vector<Byte> payload;
    // Uses the same function number as SetBrightnessLevels but sends the fixed levelsFlagParams()
    // instead of a set of levels.
    return sendFeatureCommand(codec::functionSetBrightnessLevels, codec::levelsFlagParams(),
                              payload, Cached::No);
}

bool Feature1990IlluminationLight::SetColorTemperatureLevelsFlag() {
    std::vector<Byte> payload;
    // Counterpart of SetBrightnessLevelsFlag: the same parameters under the colour temperature
    // function number.
    return sendFeatureCommand(codec::functionSetColorTemperatureLevels, codec::levelsFlagParams(),
                              payload, Cached::No);
}

bool Feature1990IlluminationLight::GetBrightnessInfo(ControlInfo* info) {
    return getControlInfo("GetBrightnessInfo", codec::functionGetBrightnessInfo, info);
}

bool Feature1990IlluminationLight::GetColorTemperatureInfo(ControlInfo* info) {
    return getControlInfo("GetColorTemperatureInfo", codec::functionGetColorTemperatureInfo, info);
}

bool Feature1990IlluminationLight::GetBrightnessLevels(ControlLevels* levels) {
    return getControlLevels("GetBrightnessLevels", codec::functionGetBrightnessLevels, levels);
}

bool Feature1990IlluminationLight::GetColorTemperatureLevels(ControlLevels* levels) {
    return getControlLevels("GetColorTemperatureLevels", codec::functionGetColorTemperatureLevels,
                            levels);
}

bool Feature1990IlluminationLight::SetBrightnessLevels(const ControlLevels& levels) {
    return setControlLevels("SetBrightnessLevels", codec::functionSetBrightnessLevels, levels);
}

bool Feature1990IlluminationLight::SetColorTemperatureLevels(const ControlLevels& levels) {
    return setControlLevels("SetColorTemperatureLevels", codec::functionSetColorTemperatureLevels,
                            levels);
}

// Reads the description of one control. name appears only in log messages, while function decides
// which control is asked.
bool Feature1990IlluminationLight::getControlInfo(const char* name, Byte function,
                                                  ControlInfo* info) {
    const char* fn = "devio::Feature1990IlluminationLight::getControlInfo";
    // Both accepted functions answer in the layout that decodeInfo reads. Another number is turned
    // away before anything is sent, so a new control has to be added to this test as well.
    if (function != codec::functionGetBrightnessInfo &&
        function != codec::functionGetColorTemperatureInfo) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::%s failed, invalid function", name);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(function, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn, "Feature1990IlluminationLight::%s failed", name);
        return false;
    }
    const auto v = codec::decodeInfo(payload);
    if (!v) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::%s response too short", name);
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // info may be null: the command is still sent and its answer checked, and only the copy is
    // left out. The initialiser is positional, so its order must follow the field order of
    // ControlInfo, four values and then three flags.
    if (info)
        *info =
            ControlInfo{v->value1, v->value2, v->value3, v->value4, v->flag1, v->flag2, v->flag3};
    return true;
}

// Fetches levels page by page until the list is complete, or returns at once when the device
// answers with the three-value form. The caller's object is filled as pages arrive, so it holds a
// full result only when true is returned; a later page can fail after earlier ones were stored.
bool Feature1990IlluminationLight::getControlLevels(const char* name, Byte function,
                                                    ControlLevels* levels) {
    const char* fn = "devio::Feature1990IlluminationLight::getControlLevels";
    if (function != codec::functionGetBrightnessLevels &&
        function != codec::functionGetColorTemperatureLevels) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::%s failed, invalid function", name);
        return false;
    }
    // With a null levels the whole exchange still runs and is checked, writing into scratch, so
    // the loop below needs no null tests.
    ControlLevels scratch;
    ControlLevels& out = levels ? *levels : scratch;
    std::size_t index = 0;
    std::size_t count = 0;
    bool listSeen = false;
    do {
        std::vector<Byte> payload;
        // index is the number of values received so far and serves as the start of the next
        // request. For a list of 10 sent 4 at a time, the requests start at 0, 4 and 8, and the
        // last page brings 2.
        if (!sendFeatureCommand(function, codec::readPageParams(index), payload, Cached::No)) {
            xlog_print(k_tag, xlog_level_debug, fn, "Feature1990IlluminationLight::%s failed",
                       name);
            return false;
        }
        const auto page = codec::decodePage(payload);
        if (!page) {
            xlog_print(k_tag, xlog_level_debug, fn,
                       "Feature1990IlluminationLight::%s response too short", name);
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        // The three-value form is complete in one answer. out.levels is left as it was, so a
        // caller must look at levelType before deciding which fields to read.
        if (page->three) {
            out.levelType = 1;
            out.value1 = page->value1;
            out.value2 = page->value2;
            out.value3 = page->value3;
            return true;
        }
        // Only the first list page sets the length. Later pages are measured against that count,
        // so the vector is not resized while it is being filled.
        if (!listSeen) {
            listSeen = true;
            count = page->count;
            out.levels.resize(count);
            out.levelType = 2;
        }
        // A page without values would be asked for again and again; values past the list's
        // end have no entry to go to.
        if ((page->values.empty() && index < count) || page->first + page->values.size() > count) {
            xlog_print(k_tag, xlog_level_warning, fn,
                       "Feature1990IlluminationLight::%s: a page of %zu values from entry %zu "
                       "does not fit a list of %zu entries",
                       name, page->values.size(), page->first, count);
            set_last_error(ErrorCode::CommandResponseInvalid);
            return false;
        }
        // Values go to the position the page itself states. The check above keeps first + j below
        // count, so each write stays inside the resized vector.
        for (std::size_t j = 0; j < page->values.size(); ++j)
            out.levels[page->first + j] = page->values[j];
        // An accepted page is non-empty while entries are outstanding, so index grows on each
        // round and the loop ends after at most count requests.
        index += page->values.size();
    } while (index < count);
    return true;
}

// Writes either form of levels, chosen by levelType. The numbers match those set by
// getControlLevels, so a result read from the device can be handed back here.
bool Feature1990IlluminationLight::setControlLevels(const char* name, Byte function,
                                                    const ControlLevels& levels) {
    const char* fn = "devio::Feature1990IlluminationLight::setControlLevels";
    if (function != codec::functionSetBrightnessLevels &&
        function != codec::functionSetColorTemperatureLevels) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::%s failed, invalid function", name);
        return false;
    }
    std::vector<Byte> payload;
    // Type 1 fits in one message, so it is sent directly; levels.levels is ignored.
    if (levels.levelType == 1) {
        if (!sendFeatureCommand(
                function, codec::threeValuesParams(levels.value1, levels.value2, levels.value3),
                payload, Cached::No)) {
            xlog_print(k_tag, xlog_level_debug, fn,
                       "Feature1990IlluminationLight::%s sendFeatureCommand failed", name);
            return false;
        }
        return true;
    }
    // A value other than 1 or 2 is refused before any command goes out.
    if (levels.levelType != 2) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature1990IlluminationLight::%s failed, unsupported levelType", name);
        return false;
    }
    // The whole list is split into pages before the first is sent, so a list of 16 entries is
    // rejected outright and not after some pages have already reached the device.
    const auto pages = codec::listPages(levels.levels);
    if (!pages) {
        // The count travels in four bits: a longer list would be written as another one.
        xlog_print(k_tag, xlog_level_warning, fn,
                   "Feature1990IlluminationLight::%s: %zu entries, at most 15 fit, nothing sent",
                   name, levels.levels.size());
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Pages go out in list order and stop at the first failure. The device has by then received
    // the earlier pages, so false does not mean that nothing was sent. Each answer lands in the
    // same payload buffer and is not examined.
    for (const std::vector<Byte>& page : *pages) {
        if (!sendFeatureCommand(function, page, payload, Cached::No)) {
            xlog_print(k_tag, xlog_level_debug, fn, "Feature1990IlluminationLight::%s failed",
                       name);
            return false;
        }
    }
    return true;
}

void Feature1990IlluminationLight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Decoded up front for all events, including the on/off one that does not use the value. A
    // payload that fails here is dropped without a log entry or an error code.
    const auto value = codec::decodeValue(payload);
    if (!value)
        return;
    using Report = IIFeature1990IlluminationLight::Report;
    const std::uint16_t v = *value;
    switch (function) {
    case codec::eventIllumination: {
        // Only a first byte of 1 counts as on; 0, 2 or any other value reports off. The index is
        // reached only after decodeValue has accepted the payload.
        const bool on = payload[0] == 1;
        Producer<Report>::produce([on](Report* r) { r->onIlluminationChanged(on); },
                                  "IFeature1990IlluminationLight::Report::onIlluminationChanged");
        break;
    }
    case codec::eventBrightness:
        Producer<Report>::produce([v](Report* r) { r->onBrightnessChanged(v); },
                                  "IFeature1990IlluminationLight::Report::onBrightnessChanged");
        break;
    case codec::eventColorTemperature:
        Producer<Report>::produce(
            [v](Report* r) { r->onColorTemperatureChanged(v); },
            "IFeature1990IlluminationLight::Report::onColorTemperatureChanged");
        break;
    // Other event numbers are ignored silently.
    default: break;
    }
}

} // namespace devio
