// Every feature class of the start-up table over whatever a device may send it. The classes are
// made by the registry over a device without threads that answers from the input:
//   byte 0  the row of the feature list (modulo the rows)
//   byte 1  the kind: 0 a notification, 1 another program's answer, 2 the answer to one of the
//           class's own operations
//   byte 2  function (high nibble) and software id (low nibble)
//   then    up to 60 payload bytes
// Nothing may be read past the payload, no class may throw out of a report entry or stall, and
// where a class has a codec it is called directly: it refuses exactly the payloads shorter than
// its layout and gives values within their bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <array>
#include <devio/core/feature.h>
#include <devio/core/vexil_report.h>
#include <devio/features/adc_measurement_codec.h>
#include <devio/features/backlight_codec.h>
#include <devio/features/battery_level_status_codec.h>
#include <devio/features/battery_voltage_codec.h>
#include <devio/features/charging_control_codec.h>
#include <devio/features/config_change_codec.h>
#include <devio/features/configurable_device_properties_codec.h>
#include <devio/features/crypto_identifier_codec.h>
#include <devio/features/dfu_codec.h>
#include <devio/features/dfu_control_codec.h>
#include <devio/features/feature_classes.h>
#include <devio/features/force_pairing_codec.h>
#include <devio/features/generic_test_codec.h>
#include <devio/features/halcyn_prepairing_codec.h>
#include <devio/features/hidden_features_codec.h>
#include <devio/features/led_control_codec.h>
#include <devio/features/led_state_codec.h>
#include <devio/features/manufacturing_mode_codec.h>
#include <devio/features/presenter_control_codec.h>
#include <devio/features/rf_test_codec.h>
#include <devio/features/subdevices_codec.h>
#include <devio/features/switch_and_keep_alive_codec.h>
#include <devio/features/unified_battery_codec.h>
#include <devio/features/wireless_status_codec.h>
#include <devio/runtime/devio_exception.h>
#include <ombi/fuzzing/scratch_dir.h>

#include "feature_reports_pointing.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Bytes;

struct fuzz_row {
    int id;
    devio::ProtocolType protocol;
};

const fuzz_row k_rows[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class) {id, devio::ProtocolVexil20},
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class) {id, devio::ProtocolBrennicPlusPlus},
#include <devio/features/startup_feature_list.h>
};

// The synchronous operations of a class, called with the input's payload as the device's
// answer. A class added to the list adds its operations here under its id.
void call_operations(int id, devio::IFeature& feature) {
    switch (id) {
    case 0x0003: {
        auto* f = dynamic_cast<devio::IFeature0003FirmwareInfo*>(&feature);
        int type = 0;
        std::string prefix;
        std::uint16_t version = 0, build = 0;
        f->GetFwInfo(0, &type, &prefix, &version, &build, nullptr, nullptr, devio::Cached::No);
        OMBI_FUZZ_CHECK(type >= 0 && type <= 15, "a firmware type beyond its nibble");
        break;
    }
    case 0x0005: {
        auto* f = dynamic_cast<devio::IFeature0005DeviceNameType*>(&feature);
        std::int32_t type = -1;
        if (f->GetDeviceType(&type))
            OMBI_FUZZ_CHECK(type >= 0 && type <= 255, "a device type beyond its byte");
        break;
    }
    case 0x0020: {
        auto* f = dynamic_cast<devio::IFeature0020ConfigChange*>(&feature);
        std::uint16_t cookie = 0;
        f->GetCookieNow(&cookie);
        break;
    }
    case 0x1000: {
        auto* f = dynamic_cast<devio::IFeature1000BatteryUnifiedLevelStatus*>(&feature);
        std::int16_t level = -1, next = -1, status = -1;
        if (f->GetBatteryLevelStatus(&level, &next, &status))
            OMBI_FUZZ_CHECK(level >= 0 && level <= 255 && next >= 0 && next <= 255 && status >= 0 &&
                                status <= 255,
                            "a level beyond its byte");
        std::int16_t levels = 0, flags = 0;
        std::int32_t life = -1, critical = 0;
        if (f->GetBatteryCapability(&levels, &flags, &life, &critical))
            OMBI_FUZZ_CHECK(life >= 0 && life <= 0xFFFF, "a battery life beyond its two bytes");
        break;
    }
    case 0x1004: {
        auto* f = dynamic_cast<devio::IFeature1004UnifiedBattery*>(&feature);
        std::uint32_t soc = 0;
        devio::IIFeature1004UnifiedBattery::BatteryLevel level{};
        devio::IIFeature1004UnifiedBattery::ChargingStatus charging{};
        devio::IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
        if (f->GetStatus(&soc, &level, &charging, &power))
            OMBI_FUZZ_CHECK(soc <= 255, "a state of charge beyond its byte");
        break;
    }
    case 0x4540: {
        auto* f = dynamic_cast<devio::IFeature4540KBLayout*>(&feature);
        std::int32_t layout = -1;
        if (f->GetKeyboardLayout(&layout))
            OMBI_FUZZ_CHECK(layout >= 0 && layout <= 255, "a layout beyond its byte");
        break;
    }
    case 0x1001: {
        auto* f = dynamic_cast<devio::IFeature1001BatteryVoltage*>(&feature);
        devio::IIFeature1001BatteryVoltage::BatteryInfo info;
        if (f->GetBatteryInfo(&info))
            OMBI_FUZZ_CHECK(info.statusLowBits <= 7 && info.statusBit7 <= 1 &&
                                info.statusBit4 <= 1 && info.statusBit3 <= 1 && !info.reported,
                            "a battery status beyond its bits");
        f->SendFunction1();
        break;
    }
    case 0x1010: {
        auto* f = dynamic_cast<devio::IFeature1010ChargingControl*>(&feature);
        std::uint8_t control = 0;
        f->GetChargingControl(&control);
        f->SetChargingControl(0x1FF);
        break;
    }
    case 0x1300: {
        auto* f = dynamic_cast<devio::IFeature1300LEDControl*>(&feature);
        std::int32_t count = -1, state = -1, byte3 = -1, value = -1, config = -1;
        std::uint8_t flag = 9, has = 9;
        if (f->GetLEDCount(&count))
            OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "an LED count beyond its byte");
        devio::IFeature1300LEDControl::LEDInfo info;
        if (f->GetLEDInfo(1, &info))
            OMBI_FUZZ_CHECK(info.capabilities >= 0 && info.capabilities <= 0xFFFF,
                            "LED capabilities beyond their two bytes");
        if (f->HasSWControl(&flag))
            OMBI_FUZZ_CHECK(flag <= 1, "a software control flag beyond 0 and 1");
        f->SetSWControl(1);
        f->GetLEDState(1, &state);
        if (f->GetLEDStateAdditionalInfo(1, &state, &byte3, &has, &value))
            OMBI_FUZZ_CHECK(has <= 1 && (has == 1 || value == 0), "a state value without its flag");
        f->SetLEDState(1, 1, 2, 3, 4, false);
        f->SetLEDState(1, 1, 2, 3, 4, true);
        f->GetNvConfig(1, &config);
        f->SetNvConfig(1, 2);
        OMBI_FUZZ_CHECK(!f->SetLEDState(256, 0, 0, 0, 0, false), "LED 256 was not refused");
        try {
            f->SetLEDState_Async(1, 1, 2, 3, 4).get();
        } catch (const devio::DevioException&) {
        }
        break;
    }
    case 0x1500: {
        auto* f = dynamic_cast<devio::IFeature1500ForcePairing*>(&feature);
        try {
            const auto c = f->getCapabilities().get();
            OMBI_FUZZ_CHECK(c.capabilityByte0 >= 0 && c.capabilityByte0 <= 255 &&
                                c.capabilityByte1 >= 0 && c.capabilityByte1 <= 255,
                            "a capability beyond its byte");
        } catch (const devio::DevioException&) {
        }
        try {
            f->setForcePairing({1, 2}).get();
        } catch (const devio::DevioException&) {
        }
        break;
    }
    case 0x1800: {
        auto* f = dynamic_cast<devio::IFeature1800GenericTest*>(&feature);
        Bytes response;
        if (f->SendTestCommand(0x21, {1, 2}, &response))
            OMBI_FUZZ_CHECK(!response.empty() && response[0] == 0x21, "an answer for another test");
        break;
    }
    case 0x1801: {
        auto* f = dynamic_cast<devio::IFeature1801ManufacturingMode*>(&feature);
        Bytes response;
        if (f->SendManufacturingCommand(3, {0x0A}, &response))
            OMBI_FUZZ_CHECK(!response.empty(), "an empty manufacturing answer taken");
        OMBI_FUZZ_CHECK(!f->SendManufacturingCommand(16, {}, nullptr),
                        "function 16 was not refused");
        break;
    }
    case 0x1802: {
        dynamic_cast<devio::IFeature1802DeviceReset*>(&feature)->forceDeviceReset();
        break;
    }
    case 0x1806: {
        auto* f = dynamic_cast<devio::IFeature1806ConfigurableDeviceProperties*>(&feature);
        std::int32_t capacity = -1;
        if (!f->GetDataCapacity(&capacity))
            OMBI_FUZZ_CHECK(capacity == 0, "a failed capacity read left a value");
        OMBI_FUZZ_CHECK(capacity >= 0 && capacity <= 255, "a capacity beyond its byte");
        f->WriteData(0, Bytes(40, 1), 0);
        f->SetDataLength(300);
        f->SendFunction3(1);
        f->SetProperty(5, true, 1, Bytes(14, 2));
        std::int32_t id = 5, value = 1;
        bool flag = true;
        Bytes data;
        if (f->GetProperty(id, flag, value, data))
            OMBI_FUZZ_CHECK(data.size() == 14 && id >= 0 && id <= 255 && value >= 0 && value <= 127,
                            "a property beyond its bytes");
        break;
    }
    case 0x18A1: {
        auto* f = dynamic_cast<devio::IFeature18A1LEDState*>(&feature);
        devio::IFeature18A1LEDState::LEDStateFlags flags;
        if (f->GetLEDState(&flags))
            OMBI_FUZZ_CHECK(devio::led_state::encodeFlags(flags.flag).size() == 5,
                            "the LED flags do not pack into five bytes");
        break;
    }
    case 0x1890: {
        auto* f = dynamic_cast<devio::IFeature1890RfTest*>(&feature);
        std::uint32_t answer = 0;
        if (f->RFSendPeriodicMsg(1, 2, 3, 4, 5, 6, 7, 8, 9, &answer))
            OMBI_FUZZ_CHECK(answer <= 0xFFFF, "a periodic answer beyond its two bytes");
        break;
    }
    case 0x1981: {
        auto* f = dynamic_cast<devio::IFeature1981KeyboardBacklight*>(&feature);
        std::uint16_t duration = 0;
        if (f->GetBacklightDuration(&duration))
            OMBI_FUZZ_CHECK(duration <= 255, "a duration beyond its byte");
        break;
    }
    case 0x1982: {
        auto* f = dynamic_cast<devio::IFeature1982Backlight*>(&feature);
        std::array<bool, 4> four{};
        f->GetBacklightConfig(&four, nullptr, nullptr);
        Byte a = 0;
        f->GetBacklightInfo(&a, nullptr, nullptr, nullptr);
        break;
    }
    case 0x1983: {
        auto* f = dynamic_cast<devio::IFeature1983KeyboardBacklight*>(&feature);
        std::uint16_t value = 0;
        bool flag = false;
        f->GetBacklightConfig(&value, &flag, nullptr, nullptr, nullptr);
        Byte a = 0;
        f->GetBacklightInfo(&a, nullptr, nullptr);
        break;
    }
    case 0x1E00: {
        auto* f = dynamic_cast<devio::IFeature1E00EnableHiddenFeatures*>(&feature);
        bool enabled = false;
        f->GetEnableHiddenFeatures(&enabled);
        break;
    }
    case 0x1F20: {
        auto* f = dynamic_cast<devio::IFeature1F20ADCMeasurement*>(&feature);
        devio::IIFeature1F20ADCMeasurement::DeviceState state;
        f->GetDeviceState(state, 3);
        std::int32_t number = -1;
        bool flag = false;
        // Made without discovery and with no root to ask, the gate stays closed.
        OMBI_FUZZ_CHECK(!f->GetFunction3Value(number, flag), "function 3 without a version");
        break;
    }
    case 0x1A00: {
        auto* f = dynamic_cast<devio::IFeature1A00PresenterControl*>(&feature);
        std::uint16_t value = 0;
        f->GetValue(&value);
        std::uint8_t b = 0;
        f->GetParameters(&b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    case 0x1805: dynamic_cast<devio::IFeature1805OOBState*>(&feature)->SetOobState(); break;
    case 0x1816: {
        auto* f = dynamic_cast<devio::IFeature1816HalcynPrepairing*>(&feature);
        const devio::PrepairingData got = f->GetPrepairingDataAsync(1).get();
        OMBI_FUZZ_CHECK(got.data.size() >= 15, "a prepairing record shorter than 16 bytes");
        break;
    }
    default: {
        if (call_pointing_operations(id, feature))
            break;
        // Every class: the base's own synchronous request and its checks.
        auto* base = dynamic_cast<devio::Feature*>(&feature);
        Bytes response;
        base->sendFeatureCommand(0, {}, response, devio::Cached::No);
        break;
    }
    }
}

// The codecs of the row's id, called directly with the payload.
void check_codecs(int id, unsigned function, const Bytes& p) {
    switch (id) {
    case 0x0020: {
        const auto strict = devio::config_change::decodeCookieStrict(p);
        OMBI_FUZZ_CHECK(strict.has_value() == (p.size() >= 2), "the cookie refuses wrongly");
        if (strict)
            OMBI_FUZZ_CHECK(devio::config_change::decodeCookie(
                                devio::config_change::cookieParams(*strict)) == *strict,
                            "the cookie does not round-trip");
        break;
    }
    case 0x1000: {
        const auto s = devio::battery_level_status::decodeLevelStatus(p);
        OMBI_FUZZ_CHECK(s.has_value() == (p.size() >= 3), "the level status refuses wrongly");
        const auto c = devio::battery_level_status::decodeCapability(p);
        OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 5), "the capability refuses wrongly");
        break;
    }
    case 0x1004: {
        const auto e = devio::unified_battery::decodeStatusEvent(static_cast<int>(function), p);
        OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && p.size() >= 4),
                        "the status event refuses wrongly");
        break;
    }
    case 0x1D4B: {
        const auto w = devio::wireless_status::decodeWirelessStatus(p);
        OMBI_FUZZ_CHECK(w.has_value() == (p.size() >= 3), "the wireless status refuses wrongly");
        break;
    }
    case 0x1001: {
        const auto v = devio::battery_voltage::decodeInfo(p);
        OMBI_FUZZ_CHECK(v.has_value() == (p.size() >= 3), "the battery info refuses wrongly");
        if (v)
            OMBI_FUZZ_CHECK(v->voltage == (p[0] << 8 | p[1]) && v->statusLowBits == (p[2] & 7u),
                            "the battery info misreads its bytes");
        const auto e = devio::battery_voltage::decodeInfoEvent(static_cast<int>(function), p);
        OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && p.size() >= 4),
                        "the battery event refuses wrongly");
        break;
    }
    case 0x1010: {
        const auto c = devio::charging_control::decodeGet(p);
        OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 2), "the control byte refuses wrongly");
        if (c) {
            Bytes back = devio::charging_control::setParams(*c);
            back.push_back(0);
            OMBI_FUZZ_CHECK(devio::charging_control::decodeGet(back) == c,
                            "the control byte does not round-trip");
        }
        break;
    }
    case 0x1300: {
        namespace lc = devio::led_control;
        OMBI_FUZZ_CHECK(lc::decodeCount(p).has_value() == (p.size() >= 1),
                        "the count refuses wrongly");
        OMBI_FUZZ_CHECK(lc::decodeInfo(p).has_value() == (p.size() >= 6),
                        "the info refuses wrongly");
        OMBI_FUZZ_CHECK(lc::decodeSWControl(p).has_value() == (p.size() >= 1),
                        "the control flag refuses wrongly");
        OMBI_FUZZ_CHECK(lc::decodeState(p).has_value() == (p.size() >= 2),
                        "the state refuses wrongly");
        OMBI_FUZZ_CHECK(lc::decodeNvConfig(p).has_value() == (p.size() >= 2),
                        "the configuration refuses wrongly");
        const auto a = lc::decodeStateAdditional(p);
        OMBI_FUZZ_CHECK(a.has_value() == (p.size() >= 2), "the state refuses wrongly");
        if (a)
            OMBI_FUZZ_CHECK(a->hasStateValue <= 1 && (a->hasStateValue == 1 || a->stateValue == 0),
                            "a state value without its flag");
        if (p.size() >= 9) {
            const Bytes params = lc::setStateParams(p[0], p[1] << 8 | p[2], p[3] << 8 | p[4],
                                                    p[5] << 8 | p[6], p[7] << 8 | p[8]);
            OMBI_FUZZ_CHECK(params == Bytes(p.begin(), p.begin() + 9),
                            "the state does not round-trip");
        }
        lc::capabilitiesText(lc::decodeInfo(p) ? lc::decodeInfo(p)->capabilities : 0);
        break;
    }
    case 0x1500: {
        OMBI_FUZZ_CHECK(devio::force_pairing::decodeCapabilities(p).has_value() == (p.size() >= 2),
                        "the capabilities refuse wrongly");
        break;
    }
    case 0x1800: {
        const std::uint8_t test = static_cast<std::uint8_t>(function);
        const devio::ErrorCode checked = devio::generic_test::checkTestAnswer(test, p);
        OMBI_FUZZ_CHECK(checked == (p.empty()      ? devio::ErrorCode::CommandResponseTooShort
                                    : p[0] == test ? devio::ErrorCode::Success
                                                   : devio::ErrorCode::CommandResponseInvalid),
                        "the test answer is checked wrongly");
        OMBI_FUZZ_CHECK(devio::generic_test::testCommandParams(test, p).size() == p.size() + 1,
                        "the test command lost bytes");
        break;
    }
    case 0x1801: {
        OMBI_FUZZ_CHECK((devio::manufacturing_mode::checkAnswer(p) == devio::ErrorCode::Success) ==
                            !p.empty(),
                        "the manufacturing answer is checked wrongly");
        break;
    }
    case 0x1806: {
        namespace cp = devio::configurable_device_properties;
        OMBI_FUZZ_CHECK(cp::decodeCapacity(p).has_value() == (p.size() >= 1),
                        "the capacity refuses wrongly");
        const auto prop = cp::decodeProperty(p);
        OMBI_FUZZ_CHECK(prop.has_value() == (p.size() >= cp::propertyLength),
                        "the property refuses wrongly");
        if (prop) {
            const Bytes data(prop->data.begin(), prop->data.end());
            OMBI_FUZZ_CHECK(
                cp::setPropertyParams(prop->propertyId, prop->flag, prop->value, data) ==
                    Bytes(p.begin(), p.begin() + cp::propertyLength),
                "the property does not round-trip");
        }
        // The function nibble picks an offset over the whole byte.
        const std::int64_t offset = static_cast<std::int64_t>(function) * 17;
        const auto chunks = cp::writeDataChunks(offset, p);
        const bool fits = p.empty() || offset + static_cast<std::int64_t>(p.size()) - 1 <= 255;
        OMBI_FUZZ_CHECK(chunks.has_value() == fits, "a write refused wrongly");
        if (chunks) {
            Bytes joined;
            std::int64_t at = offset;
            for (const Bytes& c : *chunks) {
                OMBI_FUZZ_CHECK(!c.empty() && c.size() <= 16 && c[0] == at,
                                "a chunk at the wrong offset");
                joined.insert(joined.end(), c.begin() + 1, c.end());
                at += static_cast<std::int64_t>(c.size()) - 1;
            }
            OMBI_FUZZ_CHECK(joined == p, "the chunks do not carry the data");
        }
        break;
    }
    case 0x18A1: {
        const auto flags = devio::led_state::decodeFlags(p);
        OMBI_FUZZ_CHECK(flags.has_value() == (p.size() >= 5), "the LED flags refuse wrongly");
        if (flags) {
            const Bytes packed = devio::led_state::encodeFlags(*flags);
            OMBI_FUZZ_CHECK(devio::led_state::decodeFlags(packed) == flags,
                            "the LED flags do not round-trip");
            OMBI_FUZZ_CHECK(packed[1] == 0 && (packed[0] & 0xC0) == 0,
                            "unused LED bits were written");
        }
        break;
    }
    case 0x1890:
        OMBI_FUZZ_CHECK(devio::rf_test::decodePeriodicMsgAnswer(p).has_value() == (p.size() >= 2),
                        "the periodic answer refuses wrongly");
        break;
    case 0x1981:
        OMBI_FUZZ_CHECK(devio::backlight_1981::decodeChange(p).has_value() == (p.size() >= 3),
                        "the backlight change refuses wrongly");
        break;
    case 0x1982: {
        const auto config = devio::backlight_1982::decodeConfig(p);
        OMBI_FUZZ_CHECK(config.has_value() == (p.size() >= 5),
                        "the backlight config refuses wrongly");
        if (config)
            OMBI_FUZZ_CHECK(devio::backlight_1982::encodeConfig(config->four, 0)[0] <= 1,
                            "a flag byte beyond its bit");
        OMBI_FUZZ_CHECK(devio::backlight_1982::decodeInfo(p).has_value() == (p.size() >= 4),
                        "the backlight info refuses wrongly");
        break;
    }
    case 0x1983: {
        const auto config = devio::backlight_1983::decodeConfig(p);
        OMBI_FUZZ_CHECK(config.has_value() == (p.size() >= 3),
                        "the backlight config refuses wrongly");
        if (config) {
            const auto again =
                devio::backlight_1983::decodeConfig(devio::backlight_1983::encodeConfig(*config));
            OMBI_FUZZ_CHECK(again && again->value == config->value && again->flags == config->flags,
                            "the backlight config does not round-trip");
        }
        break;
    }
    case 0x1E00:
        OMBI_FUZZ_CHECK(devio::hidden_features::decodeEnabled(p).has_value() == !p.empty(),
                        "the hidden state refuses wrongly");
        break;
    case 0x1F20: {
        OMBI_FUZZ_CHECK(devio::adc_measurement::decodeState(p).has_value() == (p.size() >= 3),
                        "the ADC state refuses wrongly");
        const auto f3 = devio::adc_measurement::decodeFunction3(p);
        OMBI_FUZZ_CHECK(f3.has_value() == (p.size() >= 2), "function 3 refuses wrongly");
        if (f3)
            OMBI_FUZZ_CHECK(f3->number >= 0 && f3->number <= 255 &&
                                f3->flag.has_value() == ((p[0] & 1) != 0),
                            "function 3 beyond its bytes");
        break;
    }
    case 0x1A00: {
        const auto r = devio::presenter_control::decodeParameters(p);
        OMBI_FUZZ_CHECK(r.has_value() == (p.size() >= 9), "the parameters refuse wrongly");
        if (r)
            OMBI_FUZZ_CHECK(r->i.has_value() == (p.size() >= 10), "i read without its byte");
        break;
    }
    case 0x1816: {
        const auto record = devio::halcyn_prepairing::decodeRecord(p);
        OMBI_FUZZ_CHECK(record.data.size() == std::max<std::size_t>(p.size(), 16) - 1,
                        "the prepairing record lost or invented bytes");
        OMBI_FUZZ_CHECK(p.size() < 16 || devio::halcyn_prepairing::encodeRecord(record) == p,
                        "the prepairing record does not round-trip");
        break;
    }
    case 0x0008: {
        namespace c = devio::switch_and_keep_alive;
        const auto range = c::decodeTimeoutRange(p);
        OMBI_FUZZ_CHECK(range.has_value() == (p.size() >= c::timeoutRangeLength),
                        "a codec refuses or reads wrongly");
        const auto granted = c::decodeFinalTimeout(p);
        OMBI_FUZZ_CHECK(granted.has_value() == (p.size() >= c::finalTimeoutLength),
                        "a codec refuses or reads wrongly");
        break;
    }
    case 0x0009: {
        namespace c = devio::subdevices;
        const bool fits = p.size() >= c::layoutLength;
        OMBI_FUZZ_CHECK(c::decodeCount(p).has_value() == fits, "a codec refuses or reads wrongly");
        OMBI_FUZZ_CHECK(c::decodeSubdeviceInfo(p).has_value() == fits,
                        "a codec refuses or reads wrongly");
        OMBI_FUZZ_CHECK(c::decodeChange(function, p).has_value() ==
                            (fits && function == c::eventSubDeviceChanged),
                        "a codec refuses or reads wrongly");
        break;
    }
    case 0x0021: {
        namespace c = devio::crypto_identifier;
        for (devio::Byte id : {devio::vexil::short_report_id, devio::vexil::long_report_id}) {
            const auto half = c::decodeHalf(id, p);
            OMBI_FUZZ_CHECK(half.has_value() ==
                                (id != devio::vexil::short_report_id && p.size() >= c::halfLength),
                            "a codec refuses or reads wrongly");
            if (half)
                OMBI_FUZZ_CHECK(std::equal(half->begin(), half->end(), p.begin()),
                                "a codec refuses or reads wrongly");
        }
        break;
    }
    case 0x00C0:
    case 0x00C1:
    case 0x00C2:
    case 0x00C3: {
        namespace c = devio::dfu_control;
        const std::int32_t value = c::decodeC1Value(p);
        OMBI_FUZZ_CHECK(value >= 0 && value <= 255, "a codec refuses or reads wrongly");
        OMBI_FUZZ_CHECK(c::decodeC2Flag(p).has_value() == (p.size() >= c::c2ReadLength),
                        "a codec refuses or reads wrongly");
        OMBI_FUZZ_CHECK(c::decodeC3State(p).has_value() == (p.size() >= c::c3ReadLength),
                        "a codec refuses or reads wrongly");
        const auto set = c::decodeC0ForeignAnswer(function, 1u, p);
        OMBI_FUZZ_CHECK(set.has_value() == (function == c::functionWrite && p.size() >= 2),
                        "a codec refuses or reads wrongly");
        break;
    }
    case 0x00D0: {
        namespace c = devio::dfu;
        const std::int32_t status = c::statusOf(p);
        OMBI_FUZZ_CHECK(status >= 0 && status <= 255, "a codec refuses or reads wrongly");
        OMBI_FUZZ_CHECK(c::decodeNotifiedPacket(p).has_value() ==
                            (p.size() >= c::notificationMinimum),
                        "a codec refuses or reads wrongly");
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 3 + 60)
        return 0;
    const fuzz_row& row = k_rows[data[0] % std::size(k_rows)];
    const unsigned kind = data[1] % 3;
    const unsigned function = data[2] >> 4;
    const unsigned swid = data[2] & 0x0F;
    // An exact-size copy, so that the sanitizers see any read past the payload.
    const Bytes payload(data + 3, data + size);

    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->answer_with([&](const Bytes& request) {
        Bytes answer = devio::testing::feature_test_device::answer_to(request, payload);
        // The answer carries the input's function and software id when it asks for another.
        if (swid != 0)
            answer[3] = static_cast<Byte>(function << 4 | swid);
        return answer;
    });
    std::shared_ptr<devio::IFeature> feature =
        devio::Feature::create_feature(row.id, 3, device, row.protocol);
    OMBI_FUZZ_CHECK(feature != nullptr, "the registry made nothing");
    auto* base = dynamic_cast<devio::Feature*>(feature.get());
    OMBI_FUZZ_CHECK(base != nullptr, "a feature that is no Feature");
    const auto held = std::make_shared<devio::testing::held_impl>();
    hold_pointing_jobs(*feature, held);
    try {
        switch (kind) {
        case 0: base->processFeatureReport(static_cast<int>(function), payload); break;
        case 1: base->processUnexpectedResponse(function, swid, payload); break;
        default: call_operations(row.id, *feature); break;
        }
    } catch (const devio::DevioException&) {
        OMBI_FUZZ_CHECK(kind == 2, "a report entry let a library failure out");
    }
    held->run_all();
    check_codecs(row.id, function, payload);
    check_pointing_codecs(row.id, function, payload);
    return 0;
}
