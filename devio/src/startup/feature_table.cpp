#include "core/feature_table.h"

#include "devio/core/feature.h"
#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"
#include "devio/features/feature_0003_firmware_info.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/feature_0007_device_friendly_name.h"
#include "devio/features/feature_0020_config_change.h"
#include "devio/features/feature_1000_battery_level_status.h"
#include "devio/features/feature_1004_unified_battery.h"
#include "devio/features/feature_1805_oob_state.h"
#include "devio/features/feature_1816_halcyn_prepairing.h"
#include "devio/features/feature_1890_rf_test.h"
#include "devio/features/feature_18a1_led_state.h"
#include "devio/features/feature_1981_keyboard_backlight.h"
#include "devio/features/feature_1982_backlight.h"
#include "devio/features/feature_1983_keyboard_backlight.h"
#include "devio/features/feature_1a00_presenter_control.h"
#include "devio/features/feature_1d4b_wireless_status.h"
#include "devio/features/feature_1e00_enable_hidden_features.h"
#include "devio/features/feature_1f20_adc_measurement.h"
#include "devio/features/feature_4540_kb_layout.h"
#include "devio/features/feature_brennic_roots.h"
#include "facade/global_facade.h"

namespace devio {

namespace {

template <class Interface, class Class>
void add(Feature::FeatureFactory& registry, int featureId, ProtocolType protocol) {
    registry.register_feature(typeid(Interface), featureId, &FeatureCreator<Class>::create,
                              protocol);
}

} // namespace

void register_startup_features(Feature::FeatureFactory& registry) {
    // One row per feature class in the start-up table's order; a new class adds its row at
    // its place. The order only decides the order of the "registering" log lines, since each
    // id and each interface occurs once per protocol.
    add<IFeature0000Root, Feature0000Root>(registry, 0x0000, ProtocolVexil20);
    add<IFeature0001FeatureSet, Feature0001FeatureSet>(registry, 0x0001, ProtocolVexil20);
    add<IFeature0003FirmwareInfo, Feature0003FirmwareInfo>(registry, 0x0003, ProtocolVexil20);
    add<IFeature0005DeviceNameType, Feature0005DeviceNameType>(registry, 0x0005, ProtocolVexil20);
    add<IFeature0007DeviceFriendlyName, Feature0007DeviceFriendlyName>(registry, 0x0007,
                                                                       ProtocolVexil20);
    add<IFeature0020ConfigChange, Feature0020ConfigChange>(registry, 0x0020, ProtocolVexil20);
    add<IFeature1000BatteryUnifiedLevelStatus, Feature1000BatteryUnifiedLeveStatus>(
        registry, 0x1000, ProtocolVexil20);
    add<IFeature1004UnifiedBattery, Feature1004UnifiedBattery>(registry, 0x1004, ProtocolVexil20);
    add<IFeature18A1LEDState, Feature18A1LEDState>(registry, 0x18A1, ProtocolVexil20);
    add<IFeature1890RfTest, Feature1890RfTest>(registry, 0x1890, ProtocolVexil20);
    add<IFeature1981KeyboardBacklight, Feature1981KeyboardBacklight>(registry, 0x1981,
                                                                     ProtocolVexil20);
    add<IFeature1982Backlight, Feature1982Backlight>(registry, 0x1982, ProtocolVexil20);
    add<IFeature1983KeyboardBacklight, Feature1983KeyboardBacklight>(registry, 0x1983,
                                                                     ProtocolVexil20);
    add<IFeature1D4BWirelessStatus, Feature1D4BWirelessStatus>(registry, 0x1D4B, ProtocolVexil20);
    add<IFeature1E00EnableHiddenFeatures, Feature1E00EnableHiddenFeatures>(registry, 0x1E00,
                                                                           ProtocolVexil20);
    add<IFeature1F20ADCMeasurement, Feature1F20ADCMeasurement>(registry, 0x1F20, ProtocolVexil20);
    add<IFeature4540KBLayout, Feature4540KBLayout>(registry, 0x4540, ProtocolVexil20);
    add<IFeature1A00PresenterControl, Feature1A00PresenterControl>(registry, 0x1A00,
                                                                   ProtocolVexil20);
    add<IFeature1805OOBState, Feature1805OOBState>(registry, 0x1805, ProtocolVexil20);
    add<IFeature1816HalcynPrepairing, Feature1816HalcynPrepairing>(registry, 0x1816,
                                                                   ProtocolVexil20);

    // The library's facade is made here, after every Vexil 2.0 row and before the Brennic++
    // ones: that is where its constructor's line belongs in the start-up log.
    detail::global_facade();

    // The Brennic++ classes follow every Vexil 2.0 row.
    add<IFeature0000Root, Feature0000BrennicRoot>(registry, 0x0000, ProtocolBrennicPlusPlus);
    add<IFeature0001FeatureSet, Feature0001BrennicFeatureSet>(registry, 0x0001,
                                                              ProtocolBrennicPlusPlus);
}

} // namespace devio
