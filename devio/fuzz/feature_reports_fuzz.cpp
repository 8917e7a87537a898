// Every feature class of the start-up table over whatever a device may send it. The classes are
// made by the registry over a device without threads that answers from the input:
//   bytes 0-1  the feature id, big-endian; an id the list lacks picks the row (id modulo the
//              rows), so that any input still reaches a class
//   byte 2     the kind, modulo 3 of its low seven bits: 0 a notification, 1 another program's
//              answer, 2 the answer to one of the class's own operations; bit 7 asks for the
//              Brennic++ row of an id that has one
//   byte 3     function (high nibble) and software id (low nibble)
//   then       up to 60 payload bytes
// The class is named by its id rather than its place, so that a row added to the list leaves
// every seed reaching the class it was written for.
// Nothing may be read past the payload, no class may throw out of a report entry or stall, and
// where a class has a codec it is called directly: it refuses exactly the payloads shorter than
// its layout and gives values within their bytes.
// The rows are made from the feature list, each with its class's operations (kind 2) and
// codecs (every kind), as feature_reports_rows.h describes: a class added to the list without
// them does not build, and one without a seed of each protocol's row that calls its operations
// fails the devio test FeatureReportsSeeds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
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
#include <devio/features/change_host_codec.h>
#include <devio/features/charging_control_codec.h>
#include <devio/features/config_change_codec.h>
#include <devio/features/configurable_device_properties_codec.h>
#include <devio/features/crypto_identifier_codec.h>
#include <devio/features/dfu_codec.h>
#include <devio/features/dfu_control_codec.h>
#include <devio/features/disable_keys_by_usage_codec.h>
#include <devio/features/disable_keys_codec.h>
#include <devio/features/dual_platform_codec.h>
#include <devio/features/feature_classes.h>
#include <devio/features/firmware_properties_codec.h>
#include <devio/features/fn_inversion_codec.h>
#include <devio/features/force_pairing_codec.h>
#include <devio/features/generic_test_codec.h>
#include <devio/features/gestures_6500_codec.h>
#include <devio/features/gestures_6501_codec.h>
#include <devio/features/halcyn_prepairing_codec.h>
#include <devio/features/hidden_features_codec.h>
#include <devio/features/hosts_info_codec.h>
#include <devio/features/illumination_light_codec.h>
#include <devio/features/led_control_codec.h>
#include <devio/features/led_state_codec.h>
#include <devio/features/lock_key_state_codec.h>
#include <devio/features/manufacturing_mode_codec.h>
#include <devio/features/multi_platform_codec.h>
#include <devio/features/persistent_remappable_action_codec.h>
#include <devio/features/presenter_control_codec.h>
#include <devio/features/programmable_keys_codec.h>
#include <devio/features/report_hid_usages_codec.h>
#include <devio/features/rf_test_codec.h>
#include <devio/features/rundel_codec.h>
#include <devio/features/subdevices_codec.h>
#include <devio/features/switch_and_keep_alive_codec.h>
#include <devio/features/unified_battery_codec.h>
#include <devio/features/wireless_status_codec.h>
#include <devio/runtime/devio_exception.h>
#include <ombi/fuzzing/scratch_dir.h>

#include "feature_reports_gaming.h"
#include "feature_reports_lighting.h"
#include "feature_reports_pointing.h"
#include "feature_reports_racing.h"
#include "feature_reports_rows.h"
#include "feature_reports_touch_sensor.h"
#include "feature_reports_wheel_audio.h"
#include "support/feature_test_device.h"

namespace {

// The operations blocks run for kind 2, through the row's operations pointer. The requests a block
// makes are answered from the input's payload, and a DevioException that leaves the block is
// swallowed by the entry point, while an exception of another type is not caught there and ends
// the run.
OMBI_FUZZ_OPERATIONS(Feature0003FirmwareInfo) {
    // The row's class has to implement the interface named in the cast, since the result is used
    // at once. The operations blocks below rest on the same pairing of class and interface.
    auto* f = dynamic_cast<devio::IFeature0003FirmwareInfo*>(&feature);
    // Zero lies inside the checked range on purpose of the check below: the return value of
    // GetFwInfo is not looked at, so the check must also hold when the call fails and leaves type
    // untouched.
    int type = 0;
    std::string prefix;
    std::uint16_t version = 0, build = 0;
    f->GetFwInfo(0, &type, &prefix, &version, &build, nullptr, nullptr, devio::Cached::No);
    OMBI_FUZZ_CHECK(type >= 0 && type <= 15, "a firmware type beyond its nibble");
}

OMBI_FUZZ_OPERATIONS(Feature0005DeviceNameType) {
    auto* f = dynamic_cast<devio::IFeature0005DeviceNameType*>(&feature);
    // Starting at -1, outside 0 to 255, makes a call that reports success without writing its
    // output fail the check. Several blocks below start their outputs out of range for the same
    // effect.
    std::int32_t type = -1;
    if (f->GetDeviceType(&type))
        OMBI_FUZZ_CHECK(type >= 0 && type <= 255, "a device type beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature0020ConfigChange) {
    auto* f = dynamic_cast<devio::IFeature0020ConfigChange*>(&feature);
    std::uint16_t cookie = 0;
    (void)f->GetCookieNow(&cookie);
}

// The macro argument is the class name as k_rows will look it up, spelled Leve, while the
// interface is spelled Level. Both spellings have to stay as their declarations have them.
OMBI_FUZZ_OPERATIONS(Feature1000BatteryUnifiedLeveStatus) {
    auto* f = dynamic_cast<devio::IFeature1000BatteryUnifiedLevelStatus*>(&feature);
    std::int16_t level = -1, next = -1, status = -1;
    if (f->GetBatteryLevelStatus(&level, &next, &status))
        OMBI_FUZZ_CHECK(level >= 0 && level <= 255 && next >= 0 && next <= 255 && status >= 0 &&
                            status <= 255,
                        "a level beyond its byte");
    std::int16_t levels = 0, flags = 0;
    // Thirty-two bits leave room for the whole range up to 0xFFFF as a positive number. A two-byte
    // life of FF FF must come out as 65535 and not as -1, which the lower bound would catch.
    std::int32_t life = -1, critical = 0;
    if (f->GetBatteryCapability(&levels, &flags, &life, &critical))
        OMBI_FUZZ_CHECK(life >= 0 && life <= 0xFFFF, "a battery life beyond its two bytes");
}

OMBI_FUZZ_OPERATIONS(Feature1004UnifiedBattery) {
    auto* f = dynamic_cast<devio::IFeature1004UnifiedBattery*>(&feature);
    // An unsigned output needs no lower bound: a sign-extended byte such as 0xFF would turn into
    // 4294967295 and fail the upper one.
    std::uint32_t soc = 0;
    devio::IIFeature1004UnifiedBattery::BatteryLevel level{};
    devio::IIFeature1004UnifiedBattery::ChargingStatus charging{};
    devio::IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
    if (f->GetStatus(&soc, &level, &charging, &power))
        OMBI_FUZZ_CHECK(soc <= 255, "a state of charge beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature1814ChangeHost) {
    auto* f = dynamic_cast<devio::IFeature1814ChangeHost*>(&feature);
    std::int16_t n = -1, c = -1, fl = -1;
    if (f->GetHostInfo(&n, &c, &fl))
        OMBI_FUZZ_CHECK(n >= 0 && n <= 255 && c >= 0 && c <= 255 && fl >= 0 && fl <= 255,
                        "a host byte beyond its byte");
    // The count goes in as the room in the array and is read back as the number of cookies. The
    // payload has at most 60 bytes, so 64 is above the accepted bound and a success that left the
    // count as it was would fail.
    std::int16_t room = 64;
    std::int16_t cookies[64];
    if (f->GetCookies(&room, cookies))
        OMBI_FUZZ_CHECK(room >= 0 && room <= 60, "more cookies than payload bytes");
    (void)f->SetCookie(1, 2);
}

OMBI_FUZZ_OPERATIONS(Feature1815HostsInfos) {
    // The name assembly, primed from the input: every answer is the input's payload.
    auto* f = dynamic_cast<devio::IFeature1815HostsInfos*>(&feature);
    // The name is fetched twice from the same payload, with the last argument false and then true.
    // The length is judged after the first call alone, because the second one's result is dropped.
    std::string name;
    if (f->GetHostFriendlyName(0, &name, false))
        OMBI_FUZZ_CHECK(name.size() <= 255, "a name longer than its length byte");
    (void)f->GetHostFriendlyName(0, &name, true);
    std::int16_t host = 0, type = 0;
    std::int32_t major = 0, minor = 0, patch = 0;
    (void)f->GetHostOSVersion(1, &host, &type, &major, &minor, &patch);
    std::vector<devio::Byte> block;
    (void)f->GetHostBlock(1, 1, &block);
}

OMBI_FUZZ_OPERATIONS(Feature1990IlluminationLight) {
    auto* f = dynamic_cast<devio::IFeature1990IlluminationLight*>(&feature);
    devio::IIFeature1990IlluminationLight::ControlLevels levels;
    // The list length is held to 15 for levelType 2 and left unjudged for other types, so the type
    // has to be tested together with the success of the call.
    if (f->GetBrightnessLevels(&levels) && levels.levelType == 2)
        OMBI_FUZZ_CHECK(levels.levels.size() <= 15, "a list beyond its four bits");
    devio::IIFeature1990IlluminationLight::ControlInfo info;
    if (f->GetColorTemperatureInfo(&info))
        OMBI_FUZZ_CHECK(info.value4 <= 15, "value4 beyond its four bits");
    bool on = false;
    (void)f->GetIllumination(&on);
}

// Nothing is compared in this block. The calls are made so that a read outside a buffer shows up
// in the sanitizers and a foreign exception type ends the run.
OMBI_FUZZ_OPERATIONS(Feature1B00SpecialKeys) {
    auto* f = dynamic_cast<devio::IFeature1B00SpecialKeys*>(&feature);
    std::uint32_t count = 0, id = 0, task = 0;
    devio::Byte flags = 0;
    (void)f->GetCount(&count);
    (void)f->GetCtrlIdInfo(1, &id, &task, &flags);
}

OMBI_FUZZ_OPERATIONS(Feature1B03SpecialKeys) {
    auto* f = dynamic_cast<devio::IFeature1B03SpecialKeys*>(&feature);
    devio::Byte flags = 0;
    (void)f->GetCtrlIdReporting(0xC3, &flags);
    (void)f->SetCtrlIdReporting(0xC3, 1);
}

OMBI_FUZZ_OPERATIONS(Feature1B04SpecialKeys) {
    auto* f = dynamic_cast<devio::IFeature1B04SpecialKeys*>(&feature);
    // The outputs are 32 bits wide although the checks hold them to 16 or 8 bits. A wrongly
    // shifted or sign-extended field therefore stays visible instead of being cut to size by the
    // variable.
    std::uint32_t id = 0, task = 0, b5 = 0, b6 = 0, remap = 0;
    devio::Byte flags = 0, b7 = 0, b8 = 0, rb5 = 0;
    if (f->GetCtrlIdInfo(1, &id, &task, &flags, &b5, &b6, &b7, &b8))
        OMBI_FUZZ_CHECK(id <= 0xFFFF && task <= 0xFFFF && b5 <= 255 && b6 <= 255,
                        "a control field beyond its bytes");
    // The flags variable is used again here, but the check reads remap alone, so what the previous
    // call left in flags does not matter.
    if (f->GetCtrlIdReporting(0xC3, &flags, &remap, &rb5))
        OMBI_FUZZ_CHECK(remap <= 0xFFFF, "a remap beyond its two bytes");
    (void)f->SetCtrlIdReporting(0xC3, 1, 0xC4, 0);
}

OMBI_FUZZ_OPERATIONS(Feature1BC0ReportHIDUsages) {
    auto* f = dynamic_cast<devio::IFeature1BC0ReportHIDUsages*>(&feature);
    (void)f->SendUsagePackage(1, {0x0C, {1, 2, 3, 4, 5, 6, 7, 8}});
    (void)f->SendFunction2();
}

OMBI_FUZZ_OPERATIONS(Feature1C00PersistentRemappableAction) {
    auto* f = dynamic_cast<devio::IFeature1C00PersistentRemappableAction*>(&feature);
    devio::IFeature1C00PersistentRemappableAction::Function3Record r;
    std::int32_t a = 0, b = 0;
    (void)f->GetFunction3(0xC3, 2, &r);
    // Both values start at 0 and are checked after a success only, so this proves the range of
    // what was written but not that something was written.
    if (f->GetFunction1(&a, &b))
        OMBI_FUZZ_CHECK(a >= 0 && a <= 255 && b >= 0 && b <= 255, "a byte beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature1F1FFirmwareProperties) {
    // A load primed from the input (every answer is its payload), then its change report.
    auto* f = dynamic_cast<devio::IFeature1F1FFirmwareProperties*>(&feature);
    (void)f->LoadProperties();
    // The count is checked whatever LoadProperties returned, so the bound must also hold after a
    // load that failed or stopped half way.
    OMBI_FUZZ_CHECK(f->GetPropertyCount() <= 255, "more properties than the count byte");
    // The change report goes in after the load, so that ids in it can meet the properties the same
    // payload has just produced. The entry is a member of devio::Feature, hence the cast from the
    // interface to that base.
    dynamic_cast<devio::Feature*>(&feature)->processFeatureReport(0, payload);
    // The property is absent when the load gave none, so the pointer is tested before it is
    // written to and read back. It stays owned by p while GetPropertyValue works on the raw
    // pointer.
    if (auto p = f->GetProperty(0)) {
        (void)p->SetIntValue(1);
        (void)f->GetPropertyValue(p.get());
    }
}

OMBI_FUZZ_OPERATIONS(Feature4540KBLayout) {
    auto* f = dynamic_cast<devio::IFeature4540KBLayout*>(&feature);
    std::int32_t layout = -1;
    if (f->GetKeyboardLayout(&layout))
        OMBI_FUZZ_CHECK(layout >= 0 && layout <= 255, "a layout beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature1001BatteryVoltage) {
    auto* f = dynamic_cast<devio::IFeature1001BatteryVoltage*>(&feature);
    devio::IIFeature1001BatteryVoltage::BatteryInfo info;
    // The three status fields are held to three bits, one bit and one bit. The last term asks that
    // an info fetched by a request has reported false.
    if (f->GetBatteryInfo(&info))
        OMBI_FUZZ_CHECK(info.statusLowBits <= 7 && info.statusBit7 <= 1 && info.statusBit4 <= 1 &&
                            info.statusBit3 <= 1 && !info.reported,
                        "a battery status beyond its bits");
    f->SendFunction1();
}

OMBI_FUZZ_OPERATIONS(Feature1010ChargingControl) {
    auto* f = dynamic_cast<devio::IFeature1010ChargingControl*>(&feature);
    std::uint8_t control = 0;
    f->GetChargingControl(&control);
    // 0x1FF needs nine bits. The result is not judged, so cutting the value and refusing it both
    // pass; what counts is that the call gets through.
    f->SetChargingControl(0x1FF);
}

OMBI_FUZZ_OPERATIONS(Feature1300LEDControl) {
    auto* f = dynamic_cast<devio::IFeature1300LEDControl*>(&feature);
    std::int32_t count = -1, state = -1, byte3 = -1, value = -1, config = -1;
    // Both flags start at 9, outside the accepted 0 and 1, so a success that leaves one of them
    // unwritten fails its check.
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
    // The value is meaningful when has is 1; with has at 0 it must be 0. A value of 5 beside has 0
    // would mean bytes were handed out as a state the answer did not announce.
    if (f->GetLEDStateAdditionalInfo(1, &state, &byte3, &has, &value))
        OMBI_FUZZ_CHECK(has <= 1 && (has == 1 || value == 0), "a state value without its flag");
    // The same state is set twice, with the last argument false and then true, so that both
    // settings of it meet the input's answer.
    f->SetLEDState(1, 1, 2, 3, 4, false);
    f->SetLEDState(1, 1, 2, 3, 4, true);
    f->GetNvConfig(1, &config);
    f->SetNvConfig(1, 2);
    // 256 is the first number past a byte. Cut down to eight bits it would become LED 0, so the
    // call has to return false and not address another LED.
    OMBI_FUZZ_CHECK(!f->SetLEDState(256, 0, 0, 0, 0, false), "LED 256 was not refused");
    // A library failure surfaces from get(), and it is caught on the spot so that the end of this
    // block does not depend on how the asynchronous variant ends.
    try {
        f->SetLEDState_Async(1, 1, 2, 3, 4).get();
    } catch (const devio::DevioException&) {
    }
}

OMBI_FUZZ_OPERATIONS(Feature1500ForcePairing) {
    auto* f = dynamic_cast<devio::IFeature1500ForcePairing*>(&feature);
    // Caught here and not left to the entry point, so that setForcePairing below still runs when
    // the capabilities cannot be read from the payload.
    try {
        const auto c = f->getCapabilities().get();
        OMBI_FUZZ_CHECK(c.capabilityByte0 >= 0 && c.capabilityByte0 <= 255 &&
                            c.capabilityByte1 >= 0 && c.capabilityByte1 <= 255,
                        "a capability beyond its byte");
    } catch (const devio::DevioException&) {
    }
    // Setting has its own try for the same reason as reading: a payload that makes one fail says
    // nothing about the other.
    try {
        f->setForcePairing({1, 2}).get();
    } catch (const devio::DevioException&) {
    }
}

OMBI_FUZZ_OPERATIONS(Feature1800GenericTest) {
    auto* f = dynamic_cast<devio::IFeature1800GenericTest*>(&feature);
    Bytes response;
    // A test answer must begin with the number of the test that was asked. A payload 21 05 is an
    // answer to test 0x21, while 22 05 must make the call return false. Emptiness is tested first
    // because the next term reads byte 0.
    if (f->SendTestCommand(0x21, {1, 2}, &response))
        OMBI_FUZZ_CHECK(!response.empty() && response[0] == 0x21, "an answer for another test");
}

OMBI_FUZZ_OPERATIONS(Feature1801ManufacturingMode) {
    auto* f = dynamic_cast<devio::IFeature1801ManufacturingMode*>(&feature);
    Bytes response;
    if (f->SendManufacturingCommand(3, {0x0A}, &response))
        OMBI_FUZZ_CHECK(!response.empty(), "an empty manufacturing answer taken");
    // The function travels in four bits, so 15 is the highest and 16 would wrap to function 0. It
    // has to be refused, here with no parameters and no place for a response.
    OMBI_FUZZ_CHECK(!f->SendManufacturingCommand(16, {}, nullptr), "function 16 was not refused");
}

OMBI_FUZZ_OPERATIONS(Feature1802DeviceReset) {
    dynamic_cast<devio::IFeature1802DeviceReset*>(&feature)->forceDeviceReset();
}

OMBI_FUZZ_OPERATIONS(Feature1806ConfigurableDeviceProperties) {
    auto* f = dynamic_cast<devio::IFeature1806ConfigurableDeviceProperties*>(&feature);
    std::int32_t capacity = -1;
    // A failed read must set the output to 0. Since capacity goes in as -1, leaving it alone on
    // failure is caught here.
    if (!f->GetDataCapacity(&capacity))
        OMBI_FUZZ_CHECK(capacity == 0, "a failed capacity read left a value");
    // This holds on both paths: a failure has just been shown to give 0, and a success must give a
    // byte.
    OMBI_FUZZ_CHECK(capacity >= 0 && capacity <= 255, "a capacity beyond its byte");
    // Forty bytes do not fit one chunk of writeDataChunks, whose chunks are checked further down
    // to be at most 16 bytes with the offset in the first. That leaves 15 data bytes a chunk, so
    // at least three are needed.
    f->WriteData(0, Bytes(40, 1), 0);
    // 300 lies past a byte. As with the other calls around it the result is dropped, so refusing
    // it and cutting it are both accepted.
    f->SetDataLength(300);
    f->SendFunction3(1);
    f->SetProperty(5, true, 1, Bytes(14, 2));
    // id, flag and value are handed to GetProperty as variables it may overwrite, so they start
    // with usable values and are checked again afterwards.
    std::int32_t id = 5, value = 1;
    bool flag = true;
    Bytes data;
    // A property that was read carries exactly 14 data bytes, the same number SetProperty was
    // given above, and its value stays within seven bits, 0 to 127.
    if (f->GetProperty(id, flag, value, data))
        OMBI_FUZZ_CHECK(data.size() == 14 && id >= 0 && id <= 255 && value >= 0 && value <= 127,
                        "a property beyond its bytes");
}

OMBI_FUZZ_OPERATIONS(Feature18A1LEDState) {
    auto* f = dynamic_cast<devio::IFeature18A1LEDState*>(&feature);
    devio::IFeature18A1LEDState::LEDStateFlags flags;
    // The flags that were read are packed again with the codec, which must give five bytes, the
    // shortest payload decodeFlags accepts.
    if (f->GetLEDState(&flags))
        OMBI_FUZZ_CHECK(devio::led_state::encodeFlags(flags.flag).size() == 5,
                        "the LED flags do not pack into five bytes");
}

OMBI_FUZZ_OPERATIONS(Feature1890RfTest) {
    auto* f = dynamic_cast<devio::IFeature1890RfTest*>(&feature);
    std::uint32_t answer = 0;
    if (f->RFSendPeriodicMsg(1, 2, 3, 4, 5, 6, 7, 8, 9, &answer))
        OMBI_FUZZ_CHECK(answer <= 0xFFFF, "a periodic answer beyond its two bytes");
}

OMBI_FUZZ_OPERATIONS(Feature1981KeyboardBacklight) {
    auto* f = dynamic_cast<devio::IFeature1981KeyboardBacklight*>(&feature);
    std::uint16_t duration = 0;
    if (f->GetBacklightDuration(&duration))
        OMBI_FUZZ_CHECK(duration <= 255, "a duration beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature1982Backlight) {
    auto* f = dynamic_cast<devio::IFeature1982Backlight*>(&feature);
    // One output is given and the others are null, so the run also shows that a caller may leave
    // out the outputs it does not want. The blocks with null arguments below do the same.
    std::array<bool, 4> four{};
    (void)f->GetBacklightConfig(&four, nullptr, nullptr);
    Byte a = 0;
    (void)f->GetBacklightInfo(&a, nullptr, nullptr, nullptr);
}

OMBI_FUZZ_OPERATIONS(Feature1983KeyboardBacklight) {
    auto* f = dynamic_cast<devio::IFeature1983KeyboardBacklight*>(&feature);
    std::uint16_t value = 0;
    bool flag = false;
    (void)f->GetBacklightConfig(&value, &flag, nullptr, nullptr, nullptr);
    Byte a = 0;
    (void)f->GetBacklightInfo(&a, nullptr, nullptr);
}

OMBI_FUZZ_OPERATIONS(Feature1E00EnableHiddenFeatures) {
    auto* f = dynamic_cast<devio::IFeature1E00EnableHiddenFeatures*>(&feature);
    bool enabled = false;
    (void)f->GetEnableHiddenFeatures(&enabled);
}

OMBI_FUZZ_OPERATIONS(Feature1F20ADCMeasurement) {
    auto* f = dynamic_cast<devio::IFeature1F20ADCMeasurement*>(&feature);
    devio::IIFeature1F20ADCMeasurement::DeviceState state;
    (void)f->GetDeviceState(state, 3);
    // Neither output is examined, because the call itself is expected to return false.
    std::int32_t number = -1;
    bool flag = false;
    // Made without discovery and with no root to ask, the gate stays closed.
    OMBI_FUZZ_CHECK(!f->GetFunction3Value(number, flag), "function 3 without a version");
}

OMBI_FUZZ_OPERATIONS(Feature1A00PresenterControl) {
    auto* f = dynamic_cast<devio::IFeature1A00PresenterControl*>(&feature);
    std::uint16_t value = 0;
    (void)f->GetValue(&value);
    std::uint8_t b = 0;
    (void)f->GetParameters(&b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

OMBI_FUZZ_OPERATIONS(Feature6500Gestures) {
    auto* f = dynamic_cast<devio::IFeature6500Gestures*>(&feature);
    int count = -1, id = 0, task = 0, flags = -1;
    if (f->GetGestureCount(&count))
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a gesture count beyond its byte");
    // The id is accepted over the signed 16-bit range, so a negative one is allowed, while the
    // flags must be a plain byte.
    if (f->GetGestureIDInfo(3, &id, &task, &flags))
        OMBI_FUZZ_CHECK(id >= -32768 && id <= 32767 && flags >= 0 && flags <= 255,
                        "gesture info beyond its bytes");
    // The vector goes in holding three stale bytes. A class that appended a full 60-byte answer to
    // them instead of replacing them would give 63 bytes and fail the bound.
    std::vector<Byte> data(3, 0xEE);
    if (f->ReadGestureData(1, 2, &data))
        OMBI_FUZZ_CHECK(data.size() <= 60, "gesture data beyond the answer");
    // The answer as a record chain too.
    f->ParseReport(0, payload);
}

OMBI_FUZZ_OPERATIONS(Feature6501Gestures) {
    // The answer primes the descriptor (every chunk request gets it), then gestures,
    // settings, a group and the answer again as a gesture report and as other programs'
    // writes.
    auto* f = dynamic_cast<devio::IFeature6501Gestures*>(&feature);
    devio::IIFeature6501Gestures::GestureInfo info;
    (void)f->GetGestureInfo(2, &info);
    int raw = -1;
    // A field whose high byte is 0x00 or 0x01 must not be kept, so the smallest raw value that may
    // come back is 0x0200. The upper bound is that of two bytes.
    if (f->GetRawDescriptor(0, &raw))
        OMBI_FUZZ_CHECK(raw >= 0x0200 && raw <= 0xFFFF, "a kept field of 0x00 or 0x01");
    // The calls from here to CommitGroup carry the group's number and the ones after it pass 0.
    // Creating, using and committing have to stay in this order for the writes to go through a
    // group that is open.
    const int group = f->CreateGroup();
    bool on = false;
    (void)f->IsEnabled(1, &on, group);
    (void)f->Divert(1, true, group);
    (void)f->Divert(9, true, group);
    (void)f->SetParam(0, {1, 2}, group);
    (void)f->CommitGroup(group);
    (void)f->IsDiverted(0, &on, 0);
    std::vector<Byte> value;
    (void)f->GetSpec(0, &value, 0);
    (void)f->ParamDefault(0, &value, 0);
    // The report entries belong to devio::Feature and not to the gesture interface, so the same
    // object is reached through its other base.
    auto* base = dynamic_cast<devio::Feature*>(&feature);
    // These four calls come last, so that they meet a descriptor that the requests above have
    // already tried to load from this payload.
    base->processFeatureReport(0, payload);
    // Functions 2, 4 and 8 are sent with software id 5, in the order of arguments the entry point
    // uses for kind 1. The payload stays the same, so one input tries three different writes.
    base->processUnexpectedResponse(2, 5, payload);
    base->processUnexpectedResponse(4, 5, payload);
    base->processUnexpectedResponse(8, 5, payload);
}

OMBI_FUZZ_OPERATIONS(Feature1805OOBState) {
    dynamic_cast<devio::IFeature1805OOBState*>(&feature)->SetOobState();
}

OMBI_FUZZ_OPERATIONS(Feature1816HalcynPrepairing) {
    auto* f = dynamic_cast<devio::IFeature1816HalcynPrepairing*>(&feature);
    // get() may throw the library's exception, which then leaves the block and is accepted by the
    // entry point for kind 2.
    const devio::PrepairingData got = f->GetPrepairingDataAsync(1).get();
    // The bound is 15 and not 16 because data lacks the record's first byte: decodeRecord, checked
    // below, gives one byte less than the padded payload.
    OMBI_FUZZ_CHECK(got.data.size() >= 15, "a prepairing record shorter than 16 bytes");
}

OMBI_FUZZ_OPERATIONS(Feature40A0FnInversion) {
    auto* f = dynamic_cast<devio::IFeature40A0FnInversion*>(&feature);
    bool enabled = false;
    (void)f->GetGlobalFnInversion(enabled);
    (void)f->SetGlobalFnInversion(1);
}

OMBI_FUZZ_OPERATIONS(Feature40A2FnInversion) {
    auto* f = dynamic_cast<devio::IFeature40A2FnInversion*>(&feature);
    bool enabled = false;
    (void)f->GetGlobalFnInversion(&enabled, nullptr);
    (void)f->SetGlobalFnInversion(1);
}

OMBI_FUZZ_OPERATIONS(Feature4220LockKeyState) {
    auto* f = dynamic_cast<devio::IFeature4220LockKeyState*>(&feature);
    // The start value 0xFFFF fails the bound, so a success without a written state is noticed.
    std::uint16_t states = 0xFFFF;
    if (f->GetLockState(&states))
        OMBI_FUZZ_CHECK(states <= 255, "lock states beyond their byte");
}

OMBI_FUZZ_OPERATIONS(Feature4521DisableKeys) {
    auto* f = dynamic_cast<devio::IFeature4521DisableKeys*>(&feature);
    // The five flags are passed from k[4] down to k[0] in the three calls alike. The array is
    // shared, so the set call sends whatever the two reads have left in it; changing the order of
    // one call would swap keys between reading and writing.
    bool k[5] = {};
    (void)f->GetCapabilities(k[4], k[3], k[2], k[1], k[0]);
    (void)f->GetDisabledKeys(k[4], k[3], k[2], k[1], k[0]);
    (void)f->SetDisabledKeys(k[4], k[3], k[2], k[1], k[0]);
}

OMBI_FUZZ_OPERATIONS(Feature4522DisableKeysByUsage) {
    auto* f = dynamic_cast<devio::IFeature4522DKU*>(&feature);
    std::int32_t maxCount = -1;
    if (f->GetMaxUsageCount(&maxCount))
        OMBI_FUZZ_CHECK(maxCount >= 0 && maxCount <= 255, "a maximum beyond its byte");
    // Twenty usages are more than the 15 that one list message carries in disable_keys_codecs, so
    // sending the whole list takes a second message with the remaining five.
    std::vector<std::uint32_t> usages(20, 0x04);
    (void)f->SendUsagesInChunks(usages);
    (void)f->SendUsagesUpToMax(usages);
    // 0x100 does not fit a byte, and its low byte is 0, the value that ends a list. It is put
    // last, as the twenty-first, so a test of the first chunk alone would miss it.
    usages.push_back(0x100);
    // Both senders are asked in one condition: a first call that wrongly succeeds already fails
    // the check, and the second is then not made.
    OMBI_FUZZ_CHECK(!f->SendUsagesInChunks(usages) && !f->SendUsagesUpToMax(usages),
                    "usage 0x100 was not refused");
    (void)f->RunCommand3();
}

OMBI_FUZZ_OPERATIONS(Feature4530DualPlatform) {
    auto* f = dynamic_cast<devio::IFeature4530DualPlatform*>(&feature);
    std::uint16_t platform = 0xFFFF;
    if (f->GetPlatform(&platform))
        OMBI_FUZZ_CHECK(platform <= 255, "a platform beyond its byte");
    (void)f->SetPlatform(0x102);
}

OMBI_FUZZ_OPERATIONS(Feature4531MultiPlatform) {
    auto* f = dynamic_cast<devio::IFeature4531MultiPlatform*>(&feature);
    // The mask is checked over the signed range -32768 to 32767. A payload that starts FF FF may
    // thus come out as -1 but not as 65535, although the codec itself is checked further down
    // against the unsigned value.
    std::int32_t mask = 0;
    std::uint16_t hosts = 0xFFFF;
    if (f->GetFeatureInfos(&mask, nullptr, nullptr, &hosts, nullptr, nullptr))
        OMBI_FUZZ_CHECK(mask >= -32768 && mask <= 32767 && hosts <= 255,
                        "feature infos beyond their bytes");
    Bytes descriptor;
    // Sixteen bytes is the least a descriptor may have; the codec refuses shorter ones, and a
    // longer answer is kept whole, so no upper bound is set.
    if (f->GetPlatformDescriptor(1, &descriptor))
        OMBI_FUZZ_CHECK(descriptor.size() >= 16, "a descriptor shorter than 16 bytes");
    std::uint16_t platform = 0xFFFF;
    if (f->GetHostPlatform(1, nullptr, nullptr, &platform, nullptr, nullptr, nullptr))
        OMBI_FUZZ_CHECK(platform <= 255, "a host platform beyond its byte");
    (void)f->setHostPlatform(1, 2);
    // 256 cut to a byte would be host 0, so a wrong acceptance here would change the platform of
    // another host.
    OMBI_FUZZ_CHECK(!f->setHostPlatform(256, 2), "host 256 was not refused");
}

OMBI_FUZZ_OPERATIONS(Feature4600Rundel) {
    auto* f = dynamic_cast<devio::IFeature4600Rundel*>(&feature);
    devio::IIFeature4600Rundel::RundelInfo info;
    if (f->GetInfo(info))
        OMBI_FUZZ_CHECK(info.word2 <= 0xFFFF && info.word4 <= 0xFFFF,
                        "dial words beyond their two bytes");
    devio::IIFeature4600Rundel::RundelMode mode;
    (void)f->GetMode(mode);
    // 0x1FF is set on purpose after the read, so that SetMode gets a value wider than the byte it
    // has to travel in, whatever GetMode stored.
    mode.value2 = 0x1FF;
    // The mode is handed over as a variable and looked at again afterwards. After a success value2
    // must lie within a byte, so the 0x1FF from above may not still stand in it.
    if (f->SetMode(mode))
        OMBI_FUZZ_CHECK(mode.value2 <= 255, "a mode value beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature40A3FnInversion) {
    auto* f = dynamic_cast<devio::IFeature40A3FnInversion*>(&feature);
    // lead goes in as 2 and is not checked. trail is the one output judged, and it starts out of
    // range at -1.
    std::uint8_t lead = 2;
    bool first = false, second = false;
    int trail = -1;
    if (f->GetGlobalFnInversion(lead, first, second, &trail))
        OMBI_FUZZ_CHECK(trail >= 0 && trail <= 255, "a trail beyond its byte");
    (void)f->SetGlobalFnInversion(1, 0);
}

// The codec blocks run for the three kinds alike, after the device part, on the payload alone.
// Comparing has_value() with the length test works in both directions: a short payload must be
// refused and a long enough one must be taken.
OMBI_FUZZ_CODECS(Feature0020ConfigChange) {
    const auto strict = devio::config_change::decodeCookieStrict(p);
    OMBI_FUZZ_CHECK(strict.has_value() == (p.size() >= 2), "the cookie refuses wrongly");
    // The decoded cookie is written back with cookieParams and read with the lenient decoder, so
    // the strict reader, the writer and the lenient reader must agree on the byte order.
    if (strict)
        OMBI_FUZZ_CHECK(devio::config_change::decodeCookie(
                            devio::config_change::cookieParams(*strict)) == *strict,
                        "the cookie does not round-trip");
}

// The two layouts are tried on the same payload although they differ in length: four bytes make a
// level status but not yet a capability, which needs five.
OMBI_FUZZ_CODECS(Feature1000BatteryUnifiedLeveStatus) {
    const auto s = devio::battery_level_status::decodeLevelStatus(p);
    OMBI_FUZZ_CHECK(s.has_value() == (p.size() >= 3), "the level status refuses wrongly");
    const auto c = devio::battery_level_status::decodeCapability(p);
    OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 5), "the capability refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1004UnifiedBattery) {
    // An event decoder is given the function nibble as its event number. Four bytes with function
    // 0 must be taken, and the same four bytes with function 1 must be refused.
    const auto e = devio::unified_battery::decodeStatusEvent(static_cast<int>(function), p);
    OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && p.size() >= 4),
                    "the status event refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1814ChangeHost) {
    OMBI_FUZZ_CHECK(devio::change_host::decodeHostInfo(p).has_value() == (p.size() >= 2),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature1815HostsInfos) {
    namespace c = devio::hosts_info;
    // The three layouts need 6, 7 and 2 bytes, so a payload of six gives host infos and a name
    // chunk but no version.
    OMBI_FUZZ_CHECK(c::decodeHostInfos(p).has_value() == (p.size() >= 6) &&
                        c::decodeOSVersion(p).has_value() == (p.size() >= 7) &&
                        c::decodeNameChunk(p).has_value() == (p.size() >= 2),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature1990IlluminationLight) {
    namespace c = devio::illumination_light;
    const auto page = c::decodePage(p);
    OMBI_FUZZ_CHECK(page.has_value() == (p.size() >= 16), "a codec refuses or reads wrongly");
    // count may be as high as 15 while values holds at most seven. Code that walks a page has to
    // go by values.size() and not by count.
    if (page)
        OMBI_FUZZ_CHECK(page->values.size() <= 7 && page->count <= 15 && page->first <= 15,
                        "a page beyond its bits");
    OMBI_FUZZ_CHECK(c::decodeInfo(p).has_value() == (p.size() >= 8),
                    "a codec refuses or reads wrongly");
}

// One set of checks serves the three special-key classes, with decoders from two namespaces tried
// on the same payload. The decoders take no function, so the parameter is unused and is there to
// keep the call uniform.
void special_keys_codecs(unsigned function, const Bytes& p) {
    namespace k = devio::special_keys;
    namespace k4 = devio::special_keys_1b04;
    OMBI_FUZZ_CHECK(k::decodeKeyChange(p).has_value() == (p.size() >= 8) &&
                        k4::decodeKeyEvents(p).has_value() == (p.size() >= 15) &&
                        k4::decodeDiversion(p).has_value() == (p.size() >= 5) &&
                        k::decodeDiversion(p).has_value() == (p.size() >= 3),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature1B00SpecialKeys) {
    special_keys_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature1B03SpecialKeys) {
    special_keys_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature1B04SpecialKeys) {
    special_keys_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature1BC0ReportHIDUsages) {
    const auto u = devio::report_hid_usages::decodeUsages(p);
    OMBI_FUZZ_CHECK(u.has_value() == (p.size() >= 2), "a codec refuses or reads wrongly");
    // The length check above guarantees two bytes once u has a value, so the subtraction cannot
    // wrap. A payload of seven bytes leaves five after the lead, room for two usages, and the odd
    // byte is dropped.
    if (u)
        OMBI_FUZZ_CHECK(u->usages.size() <= (p.size() - 2) / 2, "a usage past the payload");
}

OMBI_FUZZ_CODECS(Feature1C00PersistentRemappableAction) {
    OMBI_FUZZ_CHECK(devio::persistent_remappable_action::decodeRecord(p).has_value() ==
                        (p.size() >= 8),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature1F1FFirmwareProperties) {
    namespace c = devio::firmware_properties;
    // The callback tells the decoder which property index an id belongs to. This one knows each id
    // and maps it by its low four bits, 0x1A to 10, so that the walk is not cut short by an
    // unknown id.
    const auto entries = c::changeEntries(p, [](Byte id) -> std::optional<std::size_t> {
        return static_cast<std::size_t>(id & 0x0F);
    });
    // An entry takes at least one byte, so there can be no more of them than payload bytes; more
    // would mean the walk stood still or ran past the end.
    OMBI_FUZZ_CHECK(entries.size() <= p.size(), "more entries than bytes");
    OMBI_FUZZ_CHECK(c::decodeInfo(p).has_value() == (p.size() >= 3),
                    "a codec refuses or reads wrongly");
}

// This class makes no request of its own, so the decoder is called here directly, with three bytes
// as its shortest payload.
OMBI_FUZZ_CODECS(Feature1D4BWirelessStatus) {
    const auto w = devio::wireless_status::decodeWirelessStatus(p);
    OMBI_FUZZ_CHECK(w.has_value() == (p.size() >= 3), "the wireless status refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1001BatteryVoltage) {
    const auto v = devio::battery_voltage::decodeInfo(p);
    OMBI_FUZZ_CHECK(v.has_value() == (p.size() >= 3), "the battery info refuses wrongly");
    // The voltage is big-endian: 0E 74 gives 0x0E74, or 3700. The low three bits of the next byte
    // are the status, so 0x86 gives 6. Reading p[0] to p[2] is covered by the length check just
    // made.
    if (v)
        OMBI_FUZZ_CHECK(v->voltage == (p[0] << 8 | p[1]) && v->statusLowBits == (p[2] & 7u),
                        "the battery info misreads its bytes");
    // The event needs one byte more than the answer and must come as function 0. A payload of
    // exactly three bytes is therefore an info but no event.
    const auto e = devio::battery_voltage::decodeInfoEvent(static_cast<int>(function), p);
    OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && p.size() >= 4),
                    "the battery event refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1010ChargingControl) {
    const auto c = devio::charging_control::decodeGet(p);
    OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 2), "the control byte refuses wrongly");
    // The control byte is sent back through the writer and the reader, which must return the same
    // value as the first decoding.
    if (c) {
        Bytes back = devio::charging_control::setParams(*c);
        // decodeGet refuses fewer than two bytes, so a zero is added behind the written parameters
        // before they are read back.
        back.push_back(0);
        OMBI_FUZZ_CHECK(devio::charging_control::decodeGet(back) == c,
                        "the control byte does not round-trip");
    }
}

OMBI_FUZZ_CODECS(Feature1300LEDControl) {
    namespace lc = devio::led_control;
    OMBI_FUZZ_CHECK(lc::decodeCount(p).has_value() == (p.size() >= 1), "the count refuses wrongly");
    OMBI_FUZZ_CHECK(lc::decodeInfo(p).has_value() == (p.size() >= 6), "the info refuses wrongly");
    OMBI_FUZZ_CHECK(lc::decodeSWControl(p).has_value() == (p.size() >= 1),
                    "the control flag refuses wrongly");
    OMBI_FUZZ_CHECK(lc::decodeState(p).has_value() == (p.size() >= 2), "the state refuses wrongly");
    OMBI_FUZZ_CHECK(lc::decodeNvConfig(p).has_value() == (p.size() >= 2),
                    "the configuration refuses wrongly");
    // Two bytes are enough for this decoder, the same as for decodeState. Whether a state value
    // came along is told by hasStateValue and not by a refusal.
    const auto a = lc::decodeStateAdditional(p);
    OMBI_FUZZ_CHECK(a.has_value() == (p.size() >= 2), "the state refuses wrongly");
    if (a)
        OMBI_FUZZ_CHECK(a->hasStateValue <= 1 && (a->hasStateValue == 1 || a->stateValue == 0),
                        "a state value without its flag");
    // Nine bytes are one byte for the LED and four big-endian words. The guard stands here because
    // the words are put together by hand below, not by a decoder that would refuse.
    if (p.size() >= 9) {
        // For a payload starting 01 00 02 01 F4 the call gets LED 1, then 2, then 500, and the
        // writer must give back the very bytes they came from.
        const Bytes params = lc::setStateParams(p[0], p[1] << 8 | p[2], p[3] << 8 | p[4],
                                                p[5] << 8 | p[6], p[7] << 8 | p[8]);
        OMBI_FUZZ_CHECK(params == Bytes(p.begin(), p.begin() + 9), "the state does not round-trip");
    }
    // The text itself is dropped; the call is made to run the formatting over whatever capability
    // bits the payload has. When the info is refused, 0 is used, so the function also sees an
    // empty set.
    lc::capabilitiesText(lc::decodeInfo(p) ? lc::decodeInfo(p)->capabilities : 0);
}

OMBI_FUZZ_CODECS(Feature1500ForcePairing) {
    OMBI_FUZZ_CHECK(devio::force_pairing::decodeCapabilities(p).has_value() == (p.size() >= 2),
                    "the capabilities refuse wrongly");
}

OMBI_FUZZ_CODECS(Feature1800GenericTest) {
    // The function nibble serves as the test number, so the numbers tried here run from 0 to 15.
    const std::uint8_t test = static_cast<std::uint8_t>(function);
    const devio::ErrorCode checked = devio::generic_test::checkTestAnswer(test, p);
    // Emptiness is judged before the echo, which would otherwise read a byte that is not there.
    // With test 2, an empty payload is too short, 02 FF is a success and 03 FF is invalid.
    OMBI_FUZZ_CHECK(checked == (p.empty()      ? devio::ErrorCode::CommandResponseTooShort
                                : p[0] == test ? devio::ErrorCode::Success
                                               : devio::ErrorCode::CommandResponseInvalid),
                    "the test answer is checked wrongly");
    // A command is the test number followed by the data, so it is longer than the data by one
    // byte, also when the data is empty.
    OMBI_FUZZ_CHECK(devio::generic_test::testCommandParams(test, p).size() == p.size() + 1,
                    "the test command lost bytes");
}

OMBI_FUZZ_CODECS(Feature1801ManufacturingMode) {
    // The answer is judged by emptiness alone: one byte of any value is a success, and the error
    // given for an empty one is not fixed here.
    OMBI_FUZZ_CHECK((devio::manufacturing_mode::checkAnswer(p) == devio::ErrorCode::Success) ==
                        !p.empty(),
                    "the manufacturing answer is checked wrongly");
}

OMBI_FUZZ_CODECS(Feature1806ConfigurableDeviceProperties) {
    namespace cp = devio::configurable_device_properties;
    OMBI_FUZZ_CHECK(cp::decodeCapacity(p).has_value() == (p.size() >= 1),
                    "the capacity refuses wrongly");
    const auto prop = cp::decodeProperty(p);
    OMBI_FUZZ_CHECK(prop.has_value() == (p.size() >= cp::propertyLength),
                    "the property refuses wrongly");
    // A decoded property is written again and compared with the first propertyLength bytes. Bytes
    // after those are not part of the property and are left out of the comparison.
    if (prop) {
        const Bytes data(prop->data.begin(), prop->data.end());
        OMBI_FUZZ_CHECK(cp::setPropertyParams(prop->propertyId, prop->flag, prop->value, data) ==
                            Bytes(p.begin(), p.begin() + cp::propertyLength),
                        "the property does not round-trip");
    }
    // The function nibble picks an offset over the whole byte.
    const std::int64_t offset = static_cast<std::int64_t>(function) * 17;
    const auto chunks = cp::writeDataChunks(offset, p);
    // The last byte written must not lie past offset 255. At offset 255 one byte still fits, since
    // 255 + 1 - 1 is 255, and two do not. An empty write fits at every offset. The size is made
    // signed first so that the sum is not done in unsigned numbers.
    const bool fits = p.empty() || offset + static_cast<std::int64_t>(p.size()) - 1 <= 255;
    OMBI_FUZZ_CHECK(chunks.has_value() == fits, "a write refused wrongly");
    if (chunks) {
        Bytes joined;
        // at is the offset the next chunk has to announce. It starts at the offset of the write
        // and moves by the data bytes of each chunk.
        std::int64_t at = offset;
        for (const Bytes& c : *chunks) {
            // A chunk is its offset byte and up to 15 bytes of data. Emptiness is tested before
            // c[0] is read, and the comparison with at catches gaps, overlaps and a wrong order.
            OMBI_FUZZ_CHECK(!c.empty() && c.size() <= 16 && c[0] == at,
                            "a chunk at the wrong offset");
            joined.insert(joined.end(), c.begin() + 1, c.end());
            // The offset byte does not count as data, hence the minus one: a full chunk of 16 at
            // offset 17 puts the next one at 32.
            at += static_cast<std::int64_t>(c.size()) - 1;
        }
        // Put together, the chunks must give the payload exactly. For an empty payload both sides
        // are empty, so a list without chunks passes.
        OMBI_FUZZ_CHECK(joined == p, "the chunks do not carry the data");
    }
}

OMBI_FUZZ_CODECS(Feature18A1LEDState) {
    const auto flags = devio::led_state::decodeFlags(p);
    OMBI_FUZZ_CHECK(flags.has_value() == (p.size() >= 5), "the LED flags refuse wrongly");
    // The comparison is made between decoded flags and not between bytes, because bits that mean
    // nothing are dropped on the way. A payload starting FF FF can pack to no more than 3F 00 in
    // its first two bytes.
    if (flags) {
        const Bytes packed = devio::led_state::encodeFlags(*flags);
        OMBI_FUZZ_CHECK(devio::led_state::decodeFlags(packed) == flags,
                        "the LED flags do not round-trip");
        // Byte 1 and the two top bits of byte 0 must go out as zero, whatever the payload that was
        // decoded had in them.
        OMBI_FUZZ_CHECK(packed[1] == 0 && (packed[0] & 0xC0) == 0, "unused LED bits were written");
    }
}

OMBI_FUZZ_CODECS(Feature1890RfTest) {
    OMBI_FUZZ_CHECK(devio::rf_test::decodePeriodicMsgAnswer(p).has_value() == (p.size() >= 2),
                    "the periodic answer refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1981KeyboardBacklight) {
    OMBI_FUZZ_CHECK(devio::backlight_1981::decodeChange(p).has_value() == (p.size() >= 3),
                    "the backlight change refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1982Backlight) {
    const auto config = devio::backlight_1982::decodeConfig(p);
    OMBI_FUZZ_CHECK(config.has_value() == (p.size() >= 5), "the backlight config refuses wrongly");
    // The four flags are encoded again with 0 as the second argument, and the first byte written
    // must then be 0 or 1.
    if (config)
        OMBI_FUZZ_CHECK(devio::backlight_1982::encodeConfig(config->four, 0)[0] <= 1,
                        "a flag byte beyond its bit");
    OMBI_FUZZ_CHECK(devio::backlight_1982::decodeInfo(p).has_value() == (p.size() >= 4),
                    "the backlight info refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1983KeyboardBacklight) {
    const auto config = devio::backlight_1983::decodeConfig(p);
    OMBI_FUZZ_CHECK(config.has_value() == (p.size() >= 3), "the backlight config refuses wrongly");
    // Value and flags must survive being encoded and decoded. The fields are compared and not the
    // bytes, so payload bits outside those two do not count.
    if (config) {
        const auto again =
            devio::backlight_1983::decodeConfig(devio::backlight_1983::encodeConfig(*config));
        OMBI_FUZZ_CHECK(again && again->value == config->value && again->flags == config->flags,
                        "the backlight config does not round-trip");
    }
}

OMBI_FUZZ_CODECS(Feature1E00EnableHiddenFeatures) {
    // One byte is enough for this state, so the empty payload is the single case that must be
    // refused.
    OMBI_FUZZ_CHECK(devio::hidden_features::decodeEnabled(p).has_value() == !p.empty(),
                    "the hidden state refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature1F20ADCMeasurement) {
    OMBI_FUZZ_CHECK(devio::adc_measurement::decodeState(p).has_value() == (p.size() >= 3),
                    "the ADC state refuses wrongly");
    // Two bytes are needed whatever the first one says. The flag is then present exactly when bit
    // 0 of byte 0 is set: 01 00 gives a flag and 02 00 gives none. A caller has to test it before
    // use.
    const auto f3 = devio::adc_measurement::decodeFunction3(p);
    OMBI_FUZZ_CHECK(f3.has_value() == (p.size() >= 2), "function 3 refuses wrongly");
    if (f3)
        OMBI_FUZZ_CHECK(f3->number >= 0 && f3->number <= 255 &&
                            f3->flag.has_value() == ((p[0] & 1) != 0),
                        "function 3 beyond its bytes");
}

OMBI_FUZZ_CODECS(Feature1A00PresenterControl) {
    // Nine bytes make the record and a tenth is optional. With nine the record is taken and i is
    // empty; with ten or more i has a value.
    const auto r = devio::presenter_control::decodeParameters(p);
    OMBI_FUZZ_CHECK(r.has_value() == (p.size() >= 9), "the parameters refuse wrongly");
    if (r)
        OMBI_FUZZ_CHECK(r->i.has_value() == (p.size() >= 10), "i read without its byte");
}

OMBI_FUZZ_CODECS(Feature1816HalcynPrepairing) {
    // This decoder does not refuse. A short payload is filled up to 16 bytes, and the first byte
    // is kept apart from data: 0 or 5 payload bytes both give 15 data bytes, and 20 give 19.
    const auto record = devio::halcyn_prepairing::decodeRecord(p);
    OMBI_FUZZ_CHECK(record.data.size() == std::max<std::size_t>(p.size(), 16) - 1,
                    "the prepairing record lost or invented bytes");
    // Encoding gives back the payload from 16 bytes on. A shorter one would come back with its
    // filling, so it is left out of the comparison.
    OMBI_FUZZ_CHECK(p.size() < 16 || devio::halcyn_prepairing::encodeRecord(record) == p,
                    "the prepairing record does not round-trip");
}

OMBI_FUZZ_CODECS(Feature6500Gestures) {
    namespace c = devio::gestures_6500;
    OMBI_FUZZ_CHECK(c::decodeIdInfo(p).has_value() == (p.size() >= 5),
                    "the id info refuses wrongly");
    // The chain is checked by walking it again: a record takes three bytes and its data, at most
    // 15. The running sum in at must stay within the payload before it moves on.
    const c::Chain chain = c::decodeRecords(p);
    std::size_t at = 0;
    for (const c::Record& r : chain.records) {
        OMBI_FUZZ_CHECK(at + 3 + r.data.size() <= p.size() && r.data.size() <= 15,
                        "a record past the payload");
        at += 3 + r.data.size();
    }
    // Records without data start at 0, 3, 6, 9, 12 and 15, which makes six. A seventh would start
    // at 18, past the last allowed start of 16.
    OMBI_FUZZ_CHECK(chain.records.size() <= 6, "a chain past offset 16");
}

OMBI_FUZZ_CODECS(Feature6501Gestures) {
    namespace c = devio::gestures_6501;
    // The descriptor is built up over the loop and then used by the parameter check at the end, so
    // it has to be filled before that.
    c::Descriptor d;
    // The payload is fed as up to four chunks in a row, since a device may answer chunk requests
    // with the same bytes again. An empty payload is not fed at all and leaves the descriptor
    // empty.
    for (int chunk = 0; chunk < 4 && !p.empty(); ++chunk) {
        const c::ChunkEnd end = c::takeChunk(d, p);
        // The limit grows with the chunks, 8 fields after the first and 32 after the fourth, so a
        // chunk that adds too many is noticed at once.
        OMBI_FUZZ_CHECK(d.raw_fields.size() <= 8 * static_cast<std::size_t>(chunk + 1),
                        "more than eight fields a chunk");
        // Complete and Incomplete both end the descriptor, and taking a further chunk after them
        // would break the order the decoder expects. With other results the loop goes on.
        if (end == c::ChunkEnd::Complete || end == c::ChunkEnd::Incomplete)
            break;
    }
    // Whatever the chunks held, the decoding types must be from 2 to 7 and spec_index must point
    // into spec_sizes, so later code can look a size up without testing it again.
    for (const auto& g : d.gestures) {
        OMBI_FUZZ_CHECK(g.decode_type >= 2 && g.decode_type <= 7, "a decoding type off the table");
        for (const auto& s : g.specs)
            OMBI_FUZZ_CHECK(s.spec_index < d.spec_sizes.size() && s.size <= 15,
                            "a spec beyond its table");
    }
    const c::ItemChain items = c::decodeItems(p);
    for (const c::Item& item : items.items) {
        // Items carry 1 to 15 bytes of data. The lower bound matters, because an item without data
        // would have nothing for the bit reader below.
        OMBI_FUZZ_CHECK(!item.data.empty() && item.data.size() <= 15 && item.eventType <= 15,
                        "an item beyond its header");
        std::uint32_t pos = 0;
        // The widths cover the edges: 0, the full 32, an odd 7 and whatever the input's nibble
        // gives. An item may be a single byte, so a read of 32 bits can ask for more than the 8
        // there are and must not leave the data. Odd widths pass true as the last argument.
        for (std::uint32_t w : {function, 0u, 32u, 7u, 0u})
            c::readBits(item.data, pos, w, (w & 1u) != 0);
    }
    // The bound is 2048 + 2048 = 4096, so bit numbers run from 0 to 4095 whatever the payload's
    // offset bytes say.
    for (const c::BitWrite& w : c::decodeBitWrites(p))
        OMBI_FUZZ_CHECK(w.bit < 8 * 256 + 8 * 256, "a bit beyond the answer");
    // Parameter writes are cut by the sizes the descriptor loop has gathered. The index is tested
    // before it is used to look up the size, and without a descriptor there must be no writes.
    for (const auto& [index, bytes] : c::decodeParamWrites(p, d.param_sizes))
        OMBI_FUZZ_CHECK(index < d.param_sizes.size() && bytes.size() == d.param_sizes[index],
                        "a parameter of the wrong size");
}

OMBI_FUZZ_CODECS(Feature0008SwitchAndKeepAlive) {
    namespace c = devio::switch_and_keep_alive;
    // The needed lengths are taken from the codec's own constants, so the check follows them when
    // a layout changes. The two answers are decoded independently from the same payload.
    const auto range = c::decodeTimeoutRange(p);
    OMBI_FUZZ_CHECK(range.has_value() == (p.size() >= c::timeoutRangeLength),
                    "a codec refuses or reads wrongly");
    const auto granted = c::decodeFinalTimeout(p);
    OMBI_FUZZ_CHECK(granted.has_value() == (p.size() >= c::finalTimeoutLength),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature0009Subdevices) {
    namespace c = devio::subdevices;
    // Count, info and change share one minimum length. The change also needs its own event number,
    // so a long enough payload with another function must be refused.
    const bool fits = p.size() >= c::layoutLength;
    OMBI_FUZZ_CHECK(c::decodeCount(p).has_value() == fits, "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(c::decodeSubdeviceInfo(p).has_value() == fits,
                    "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(c::decodeChange(function, p).has_value() ==
                        (fits && function == c::eventSubDeviceChanged),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature0021CryptoIdentifier) {
    namespace c = devio::crypto_identifier;
    // The same payload is tried under both report ids. Under the short id it is refused however
    // long it is, and under the long id it is taken from halfLength on.
    for (devio::Byte id : {devio::vexil::short_report_id, devio::vexil::long_report_id}) {
        const auto half = c::decodeHalf(id, p);
        OMBI_FUZZ_CHECK(half.has_value() ==
                            (id != devio::vexil::short_report_id && p.size() >= c::halfLength),
                        "a codec refuses or reads wrongly");
        // The half must be the first bytes of the payload, unchanged and in order. Its length was
        // covered by the check before, so the comparison stays inside p.
        if (half)
            OMBI_FUZZ_CHECK(std::equal(half->begin(), half->end(), p.begin()),
                            "a codec refuses or reads wrongly");
    }
}

// The four DFU control classes run the same checks, each over the layouts of all of them, so a
// payload meant for one also tries the others' decoders.
void dfu_control_codecs(unsigned function, const Bytes& p) {
    namespace c = devio::dfu_control;
    // This decoder returns a plain number and has no way to refuse, so the value must be within a
    // byte for an empty payload too.
    const std::int32_t value = c::decodeC1Value(p);
    OMBI_FUZZ_CHECK(value >= 0 && value <= 255, "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(c::decodeC2Flag(p).has_value() == (p.size() >= c::c2ReadLength),
                    "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(c::decodeC3State(p).has_value() == (p.size() >= c::c3ReadLength),
                    "a codec refuses or reads wrongly");
    // The second argument is fixed at 1, so the outcome depends on the function and the length: it
    // must be the write function with at least two bytes.
    const auto set = c::decodeC0ForeignAnswer(function, 1u, p);
    OMBI_FUZZ_CHECK(set.has_value() == (function == c::functionWrite && p.size() >= 2),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature00c0DFUControl) {
    dfu_control_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature00c1DFUControl) {
    dfu_control_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature00c2DFUControl) {
    dfu_control_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature00c3DFUControl) {
    dfu_control_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature00d0DFU) {
    namespace c = devio::dfu;
    // statusOf also returns a plain number. It is checked without a length test because it must
    // give a byte for payloads of every size, the empty one included.
    const std::int32_t status = c::statusOf(p);
    OMBI_FUZZ_CHECK(status >= 0 && status <= 255, "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(c::decodeNotifiedPacket(p).has_value() == (p.size() >= c::notificationMinimum),
                    "a codec refuses or reads wrongly");
}

// The three Fn inversion classes share these checks, which try the decoders of the three layouts
// on one payload. They need 1, 2 and 4 bytes, so short payloads tell them apart.
void fn_inversion_codecs(unsigned function, const Bytes& p) {
    const auto on = devio::fn_inversion_40a0::decodeEnabled(p);
    OMBI_FUZZ_CHECK(on.has_value() == !p.empty(), "a codec refuses or reads wrongly");
    // The low nibble alone decides, and it must be exactly 1: 0x11 means on, 0x10 and 0x02 mean
    // off.
    if (on)
        OMBI_FUZZ_CHECK(*on == ((p[0] & 0x0F) == 1), "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(devio::fn_inversion_40a2::decodeState(p).has_value() == (p.size() >= 2),
                    "a codec refuses or reads wrongly");
    // A setting change is recognised by function 1 and needs a single byte, while the state of the
    // same class above needs two.
    OMBI_FUZZ_CHECK(devio::fn_inversion_40a2::decodeSettingChange(function, p).has_value() ==
                        (function == 1 && !p.empty()),
                    "a codec refuses or reads wrongly");
    const auto state = devio::fn_inversion_40a3::decodeState(p);
    OMBI_FUZZ_CHECK(state.has_value() == (p.size() >= 4), "a codec refuses or reads wrongly");
    // The first and the fourth byte are taken over as they are, which is why the state needs four
    // bytes although the two flags lie between them.
    if (state)
        OMBI_FUZZ_CHECK(state->lead == p[0] && state->trail == p[3],
                        "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature40A0FnInversion) {
    fn_inversion_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature40A2FnInversion) {
    fn_inversion_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature40A3FnInversion) {
    fn_inversion_codecs(function, p);
}

// Two one-byte layouts are checked together for both classes. The test for a missing value stands
// before p[0] is read, so an empty payload does not reach the read.
void lock_key_and_platform_codecs(unsigned function, const Bytes& p) {
    const auto states = devio::lock_key_state::decodeLockStates(p);
    OMBI_FUZZ_CHECK(states.has_value() == !p.empty() && (!states || *states == p[0]),
                    "a codec refuses or reads wrongly");
    const auto platform = devio::dual_platform::decodePlatform(p);
    OMBI_FUZZ_CHECK(platform.has_value() == !p.empty() && (!platform || *platform == p[0]),
                    "a codec refuses or reads wrongly");
}

OMBI_FUZZ_CODECS(Feature4220LockKeyState) {
    lock_key_and_platform_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature4530DualPlatform) {
    lock_key_and_platform_codecs(function, p);
}

// Both key-disabling classes run these checks: first the key mask of one, then the usage list of
// the other, on the same payload.
void disable_keys_codecs(unsigned function, const Bytes& p) {
    namespace dk = devio::disable_keys;
    const auto keys = dk::decodeKeys(p);
    OMBI_FUZZ_CHECK(keys.has_value() == (p.size() >= dk::answerLength),
                    "a codec refuses or reads wrongly");
    // Five bits stand for the five keys, and the upper three are dropped on the way. A payload
    // byte FF must be written again as 1F.
    if (keys)
        OMBI_FUZZ_CHECK(dk::setParams(*keys)[0] == (p[0] & 0x1F),
                        "the key mask does not round-trip");
    OMBI_FUZZ_CHECK(dk::decodeSettingChange(function, p).has_value() ==
                        (function == dk::functionSetDisabledKeys && !p.empty()),
                    "a codec refuses or reads wrongly");
    namespace du = devio::disable_keys_by_usage;
    OMBI_FUZZ_CHECK(du::decodeMaxCount(p).has_value() == !p.empty(),
                    "a codec refuses or reads wrongly");
    // The payload's bytes as usages: a list that fits goes out byte for byte.
    const du::Usages usages(p.begin(), p.end());
    // Zero ends a list on the wire, so it cannot be sent as a usage. The usages here come from
    // bytes and cannot exceed 255, which leaves zero as the one unfit value to look for.
    const bool fits = std::find(p.begin(), p.end(), 0) == p.end();
    OMBI_FUZZ_CHECK(du::firstUnfitUsage(usages).has_value() == !fits, "a usage refused wrongly");
    if (fits) {
        // A message has at most 15 usages and a closing zero. The payload 04 05 06 gives 04 05 06
        // 00, twenty bytes give the first 15 and the zero, and an empty payload gives the zero
        // alone.
        Bytes expected(p.begin(), p.begin() + std::min<std::size_t>(p.size(), 15));
        expected.push_back(0);
        OMBI_FUZZ_CHECK(du::listParams(usages, 0, du::chunkLength) == expected,
                        "a chunk does not carry its usages");
    }
}

OMBI_FUZZ_CODECS(Feature4521DisableKeys) {
    disable_keys_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature4522DisableKeysByUsage) {
    disable_keys_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature4531MultiPlatform) {
    namespace mp = devio::multi_platform;
    const auto infos = mp::decodeFeatureInfos(p);
    OMBI_FUZZ_CHECK(infos.has_value() == (p.size() >= 7), "a codec refuses or reads wrongly");
    // The mask is the first two bytes, big-endian and unsigned: 80 01 must give 0x8001. The check
    // above has made sure that the two bytes are there.
    if (infos)
        OMBI_FUZZ_CHECK(infos->capabilityMask == (p[0] << 8 | p[1]),
                        "a codec refuses or reads wrongly");
    // From 16 bytes on the descriptor is the whole payload and not its first 16 bytes, so extra
    // bytes must come through.
    const auto descriptor = mp::decodeDescriptor(p);
    OMBI_FUZZ_CHECK(descriptor.has_value() == (p.size() >= 16) && (!descriptor || *descriptor == p),
                    "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(mp::decodeHostPlatform(p).has_value() == (p.size() >= 6),
                    "a codec refuses or reads wrongly");
    OMBI_FUZZ_CHECK(mp::decodePlatformChange(p).has_value() == (p.size() >= 3),
                    "a codec refuses or reads wrongly");
}

// Mode and info come back as plain values, so they cannot refuse a short payload; the event can.
// That is why the first check leaves short payloads out and the second tests ranges alone.
OMBI_FUZZ_CODECS(Feature4600Rundel) {
    namespace r = devio::rundel;
    const auto mode = r::decodeMode(p);
    OMBI_FUZZ_CHECK(p.size() < r::modeLength ||
                        r::modeParams(mode) == Bytes(p.begin(), p.begin() + r::modeLength),
                    "the dial mode does not round-trip");
    const auto info = r::decodeInfo(p);
    OMBI_FUZZ_CHECK(info.word2 <= 0xFFFF && info.word4 <= 0xFFFF,
                    "a codec refuses or reads wrongly");
    const auto event = r::decodeEvent(static_cast<int>(function), p);
    OMBI_FUZZ_CHECK(event.has_value() == (function == 0 && p.size() >= r::eventLength),
                    "a codec refuses or reads wrongly");
    // Byte 1 is signed, so FF gives -1, and the last word is big-endian in bytes 14 and 15.
    // Reading those rests on eventLength being at least 16.
    if (event)
        OMBI_FUZZ_CHECK(event->signed1 == static_cast<std::int8_t>(p[1]) &&
                            event->word14 == (p[14] << 8 | p[15]),
                        "a codec refuses or reads wrongly");
}

// The root and the feature set, of either protocol.
void root_operations(devio::IFeature& feature, const Bytes& payload) {
    // Both protocols' root classes implement this one interface, which lets one function serve the
    // two rows.
    auto* f = dynamic_cast<devio::IFeature0000Root*>(&feature);
    int index = -1, version = -1;
    // Cached::No makes the call ask the device, so the record is read from the input's payload and
    // not from an earlier answer. Index and version both start at -1 to show a success that wrote
    // nothing.
    if (f->GetFeatureNow(0x1000, &index, nullptr, nullptr, nullptr, &version, devio::Cached::No))
        OMBI_FUZZ_CHECK(index >= 0 && index <= 255 && version >= 0 && version <= 255,
                        "a feature record beyond its bytes");
    devio::Byte protocol = 0;
    int target = -1;
    if (f->TargetSwNow(&protocol, &target))
        OMBI_FUZZ_CHECK(target >= 0 && target <= 255, "a target beyond its byte");
    // A ping succeeds by finding its byte in the answer, so with an empty payload it has to fail.
    if (f->Ping(0x5A))
        OMBI_FUZZ_CHECK(!payload.empty(), "a ping echoed by nothing");
}
OMBI_FUZZ_OPERATIONS(Feature0000Root) {
    root_operations(feature, payload);
}
OMBI_FUZZ_OPERATIONS(Feature0000BrennicRoot) {
    root_operations(feature, payload);
}
// k_rows takes the address of fuzz_codecs for the class of each row, so a class without a decoder
// of its own has to say so here or the table does not build.
OMBI_FUZZ_NO_CODECS(Feature0000Root)
OMBI_FUZZ_NO_CODECS(Feature0000BrennicRoot)

void feature_set_operations(devio::IFeature& feature) {
    // As with the root, one interface covers the feature-set classes of both protocols.
    auto* f = dynamic_cast<devio::IFeature0001FeatureSet*>(&feature);
    int count = -1;
    if (f->GetCountNow(&count))
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a feature count beyond its byte");
    std::uint32_t id = 0, version = 0;
    if (f->GetFeatureIdNow(1, &id, nullptr, nullptr, nullptr, &version))
        OMBI_FUZZ_CHECK(id <= 0xFFFF && version <= 255, "a feature id beyond its bytes");
}
OMBI_FUZZ_OPERATIONS(Feature0001FeatureSet) {
    feature_set_operations(feature);
}
OMBI_FUZZ_OPERATIONS(Feature0001BrennicFeatureSet) {
    feature_set_operations(feature);
}
OMBI_FUZZ_NO_CODECS(Feature0001FeatureSet)
OMBI_FUZZ_NO_CODECS(Feature0001BrennicFeatureSet)

// Its name is fuzzed by the friendly-name target; here only its lengths.
OMBI_FUZZ_OPERATIONS(Feature0007DeviceFriendlyName) {
    auto* f = dynamic_cast<devio::IFeature0007DeviceFriendlyName*>(&feature);
    // The lengths are fetched and not compared, since no relation between the three is relied on
    // here.
    std::uint16_t length = 0, room = 0, fallback = 0;
    (void)f->GetFriendlyNameLen(&length, &room, &fallback);
}
OMBI_FUZZ_NO_CODECS(Feature0007DeviceFriendlyName)

OMBI_FUZZ_OPERATIONS(Feature0008SwitchAndKeepAlive) {
    auto* f = dynamic_cast<devio::IFeature0008SwitchAndKeepAlive*>(&feature);
    // The three calls share no variable, so a refused range does not change what keepAlive is
    // asked for: it is 1000 in each run.
    std::uint16_t low = 0, high = 0, granted = 0;
    (void)f->getTimeoutRange(&low, &high);
    (void)f->keepAlive(1000, &granted);
    (void)f->terminate();
}

OMBI_FUZZ_OPERATIONS(Feature0009Subdevices) {
    auto* f = dynamic_cast<devio::IFeature0009Subdevices*>(&feature);
    std::uint8_t count = 0, info = 0;
    devio::IIFeature0009Subdevices::CountFlags counted;
    devio::IIFeature0009Subdevices::SubdeviceFlags flags;
    (void)f->GetCount(&count, &counted);
    (void)f->GetSubdeviceInfo(1, &flags, &info);
    (void)f->SendFunction2();
}

OMBI_FUZZ_OPERATIONS(Feature0021CryptoIdentifier) {
    auto* f = dynamic_cast<devio::IFeature0021CryptoIdentifier*>(&feature);
    Bytes identifier;
    // A success must bring bytes with it: a caller would otherwise take an empty identifier for a
    // real one.
    if (f->GetIdentifier(identifier))
        OMBI_FUZZ_CHECK(!identifier.empty(), "an empty identifier taken");
    (void)f->RegenerateIdentifier();
}

OMBI_FUZZ_OPERATIONS(Feature00c0DFUControl) {
    (void)dynamic_cast<devio::IFeature00c0DFUControl*>(&feature)->EnterDfu();
}

OMBI_FUZZ_OPERATIONS(Feature00c1DFUControl) {
    auto* f = dynamic_cast<devio::IFeature00c1DFUControl*>(&feature);
    // The value starts at -1 so that a success without a write is caught, and the set call after
    // it runs whether or not the read worked.
    std::int32_t value = -1;
    if (f->GetDfuControl(&value))
        OMBI_FUZZ_CHECK(value >= 0 && value <= 255, "a control value beyond its byte");
    (void)f->SetDfuControl(1, 2, 3, 4);
}

OMBI_FUZZ_OPERATIONS(Feature00c2DFUControl) {
    auto* f = dynamic_cast<devio::IFeature00c2DFUControl*>(&feature);
    bool flag = false;
    (void)f->GetDfuControl(&flag);
    (void)f->SetDfuControl(1, 2);
}

OMBI_FUZZ_OPERATIONS(Feature00c3DFUControl) {
    auto* f = dynamic_cast<devio::IFeature00c3DFUControl*>(&feature);
    bool flag = false;
    Byte first = 0, second = 0, third = 0;
    Bytes further;
    // The further bytes are exactly three after a success. The vector goes in empty, so leaving it
    // alone or filling it short both fail.
    if (f->GetDfuControl(&flag, &first, &second, &third, &further))
        OMBI_FUZZ_CHECK(further.size() == 3, "not three further bytes");
    (void)f->SetDfuControl(1, 2);
}

OMBI_FUZZ_OPERATIONS(Feature00d0DFU) {
    auto* f = dynamic_cast<devio::IFeature00d0DFU*>(&feature);
    std::int32_t status = -1;
    Bytes data;
    // The start is given a 16-byte packet, and its status must be a byte. The packet and the
    // restart below are sent even when the start was refused, so they also run on a class whose
    // transfer did not begin.
    if (f->DfuStart(Bytes(16, 0x01), &status, &data))
        OMBI_FUZZ_CHECK(status >= 0 && status <= 255, "a status beyond its byte");
    (void)f->DFUSendPacket(1, Bytes(16, 0xAB));
    (void)f->Restart(1);
}

// Its wireless status is told, never asked: the base's request alone.
OMBI_FUZZ_BASE_OPERATIONS(Feature1D4BWirelessStatus)

OMBI_FUZZ_NO_CODECS(Feature0003FirmwareInfo)
OMBI_FUZZ_NO_CODECS(Feature0005DeviceNameType)
OMBI_FUZZ_NO_CODECS(Feature1802DeviceReset)
OMBI_FUZZ_NO_CODECS(Feature4540KBLayout)
OMBI_FUZZ_NO_CODECS(Feature1805OOBState)

// The target's rows, one per row of the feature list, each with its class's operations and codecs.
struct fuzz_row {
    // Compared with the big-endian number in the input's first two bytes. It need not be unique: a
    // feature with a class in both protocols has two rows.
    int id;
    // Tells rows with the same id apart in row_of and is passed to create_feature, so the registry
    // makes the class of the same protocol as the functions beside it.
    devio::ProtocolType protocol;
    // Called for kind 2 alone, inside the entry point's try, with the payload the device also
    // answers from.
    void (*operations)(devio::IFeature& feature, const Bytes& payload);
    // Called for each kind once the feature has had its input, and outside the try, so a codec may
    // not throw.
    void (*codecs)(unsigned function, const Bytes& payload);
};

// The feature list is included between the braces, and the two macros turn its entries into
// initialisers, one with the Vexil 2.0 protocol and one with the Brennic++ one. The values are
// matched by position, so the members of fuzz_row must keep the order id, protocol, operations,
// codecs. The Interface argument is not used.
const fuzz_row k_rows[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class)                                                   \
    {id, devio::ProtocolVexil20, &fuzz_operations<devio::Class>, &fuzz_codecs<devio::Class>},
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)                                           \
    {id, devio::ProtocolBrennicPlusPlus, &fuzz_operations<devio::Class>,                           \
     &fuzz_codecs<devio::Class>},
#include <devio/features/startup_feature_list.h>
};

// The row of `id`, its Brennic++ one when `brennic` asks and the list has it; an id the list
// lacks falls on a row by its value.
const fuzz_row& row_of(int id, bool brennic) {
    // Remembers the first row with the right id but the other protocol, in case no exact one
    // follows.
    const fuzz_row* found = nullptr;
    for (const fuzz_row& row : k_rows) {
        if (row.id != id)
            continue;
        // A row of the asked protocol ends the search at once. The wish works both ways: without
        // it a Vexil 2.0 row is preferred, and a feature that exists for Brennic++ alone is still
        // found through the remembered row.
        if ((row.protocol == devio::ProtocolBrennicPlusPlus) == brennic)
            return row;
        if (found == nullptr)
            found = &row;
    }
    // The id is made of two bytes and so is 0 to 65535, which makes the cast harmless and the
    // remainder a valid place. Were there 70 rows, the unlisted id 4660 would fall on row 40.
    return found != nullptr ? *found : k_rows[static_cast<std::size_t>(id) % std::size(k_rows)];
}

} // namespace

// The input picks a row, a kind and a payload. A fresh device is set to answer from that payload,
// the registry makes the class over it, and one of the three entries is driven. Held jobs are run
// after that, and the codecs come last. State does not pass from one input to the next through the
// device or the feature, as both are made anew.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four bytes are the header read below, so a shorter input is dropped before it is touched. A
    // payload may be empty, and 64 bytes is the longest input taken.
    if (size < 4 || size > 4 + 60)
        return 0;
    // The input 10 00 82 3A asks for id 0x1000, and bit 7 of 0x82 asks for its Brennic++ row. The
    // other seven bits are 2, so kind is 2; function is 3 and the software id is 10.
    const fuzz_row& row = row_of(data[0] << 8 | data[1], (data[2] & 0x80) != 0);
    // Bit 7 is masked off first, because it belongs to the choice of row and would otherwise
    // change the remainder.
    const unsigned kind = (data[2] & 0x7F) % 3;
    const unsigned function = data[3] >> 4;
    const unsigned swid = data[3] & 0x0F;
    // An exact-size copy, so that the sanitizers see any read past the payload.
    const Bytes payload(data + 4, data + size);

    // The device is declared after payload, function and swid, to which its answering function
    // keeps references, so they outlive it.
    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->answer_with([&](const Bytes& request) {
        // The answer is built from the request and the payload. A software id of 0 in the input
        // leaves it as the proper answer; another one overwrites byte 3, so the class may be
        // handed an answer that does not match what it asked.
        Bytes answer = devio::testing::feature_test_device::answer_to(request, payload);
        // The answer carries the input's function and software id when it asks for another.
        if (swid != 0)
            answer[3] = static_cast<Byte>(function << 4 | swid);
        return answer;
    });
    // Id and protocol come from the chosen row and not from the input, so an id that fell on a row
    // by its remainder still gets a class that exists.
    std::shared_ptr<devio::IFeature> feature =
        devio::Feature::create_feature(row.id, 3, device, row.protocol);
    OMBI_FUZZ_CHECK(feature != nullptr, "the registry made nothing");
    // The two report entries are members of devio::Feature, while the registry hands out the
    // interface, so the base is looked up once here.
    auto* base = dynamic_cast<devio::Feature*>(feature.get());
    OMBI_FUZZ_CHECK(base != nullptr, "a feature that is no Feature");
    // Jobs that a pointing class would leave for later are gathered here. The holder has to be in
    // place before the input is fed, or a job could be started without it.
    const auto held = std::make_shared<devio::testing::held_impl>();
    hold_pointing_jobs(*feature, held);
    // Listening starts before the switch so that events raised by the input are seen, and the
    // result is kept in a variable until the function returns.
    const auto touch_sensor_events = listen_touch_sensor(feature, payload);
    try {
        // Kinds 0 and 1 feed the payload as something the device sent unasked, with the function
        // nibble as event number or as the other program's function. Kind 2 lets the class ask for
        // itself.
        switch (kind) {
        case 0: base->processFeatureReport(static_cast<int>(function), payload); break;
        case 1: base->processUnexpectedResponse(function, swid, payload); break;
        default: row.operations(*feature, payload); break;
        }
    } catch (const devio::DevioException&) {
        // A library exception is a normal way for an operation to fail, but a report entry has no
        // caller that could handle it. For kinds 0 and 1 reaching this point is therefore an
        // error.
        OMBI_FUZZ_CHECK(kind == 2, "a report entry let a library failure out");
    }
    // The held jobs run while the feature and the device still exist. This lies outside the try,
    // so a library exception from a job is not swallowed, whatever the kind.
    held->run_all();
    row.codecs(function, payload);
    return 0;
}
