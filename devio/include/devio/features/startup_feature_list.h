// The start-up table of feature classes as one list, expanded by
//   OMBI_DEVIO_FEATURE(id, Interface, Class)          a Vexil 2.0 class, and
//   OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)  a Brennic++ class,
// both of which the includer defines; the list undefines them at its end, so that it can be
// expanded again. The registrations, the registry's table test, the simulator check and the
// feature-report fuzz target are all made from it, so they cannot disagree about a row.
//
// Adding a feature class: write its interface (ifeature_<id>_<name>.h), its class
// (feature_<id>_<name>.h and .cpp in features/, so that the generated
// "devio/features/feature_classes.h" includes it) and its codec, then add its row here at its
// place in the start-up table, one row per line. Ids are written with upper-case hex digits.
// No include guard on purpose: it is expanded several times with different macros.

#ifndef OMBI_DEVIO_FEATURE
#error "define OMBI_DEVIO_FEATURE(id, Interface, Class) before including the feature list"
#endif
#ifndef OMBI_DEVIO_BRENNIC_FEATURE
#error "define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class) before including the feature list"
#endif

// clang-format off
OMBI_DEVIO_FEATURE(0x0000, IFeature0000Root, Feature0000Root)
OMBI_DEVIO_FEATURE(0x0001, IFeature0001FeatureSet, Feature0001FeatureSet)
OMBI_DEVIO_FEATURE(0x0003, IFeature0003FirmwareInfo, Feature0003FirmwareInfo)
OMBI_DEVIO_FEATURE(0x0005, IFeature0005DeviceNameType, Feature0005DeviceNameType)
OMBI_DEVIO_FEATURE(0x0007, IFeature0007DeviceFriendlyName, Feature0007DeviceFriendlyName)
OMBI_DEVIO_FEATURE(0x0020, IFeature0020ConfigChange, Feature0020ConfigChange)
OMBI_DEVIO_FEATURE(0x1000, IFeature1000BatteryUnifiedLevelStatus, Feature1000BatteryUnifiedLeveStatus)
OMBI_DEVIO_FEATURE(0x1001, IFeature1001BatteryVoltage, Feature1001BatteryVoltage)
OMBI_DEVIO_FEATURE(0x1004, IFeature1004UnifiedBattery, Feature1004UnifiedBattery)
OMBI_DEVIO_FEATURE(0x1010, IFeature1010ChargingControl, Feature1010ChargingControl)
OMBI_DEVIO_FEATURE(0x1300, IFeature1300LEDControl, Feature1300LEDControl)
OMBI_DEVIO_FEATURE(0x1500, IFeature1500ForcePairing, Feature1500ForcePairing)
OMBI_DEVIO_FEATURE(0x1800, IFeature1800GenericTest, Feature1800GenericTest)
OMBI_DEVIO_FEATURE(0x1801, IFeature1801ManufacturingMode, Feature1801ManufacturingMode)
OMBI_DEVIO_FEATURE(0x1802, IFeature1802DeviceReset, Feature1802DeviceReset)
OMBI_DEVIO_FEATURE(0x1806, IFeature1806ConfigurableDeviceProperties, Feature1806ConfigurableDeviceProperties)
OMBI_DEVIO_FEATURE(0x1D4B, IFeature1D4BWirelessStatus, Feature1D4BWirelessStatus)
OMBI_DEVIO_FEATURE(0x4540, IFeature4540KBLayout, Feature4540KBLayout)

OMBI_DEVIO_BRENNIC_FEATURE(0x0000, IFeature0000Root, Feature0000BrennicRoot)
OMBI_DEVIO_BRENNIC_FEATURE(0x0001, IFeature0001FeatureSet, Feature0001BrennicFeatureSet)
// clang-format on

#undef OMBI_DEVIO_FEATURE
#undef OMBI_DEVIO_BRENNIC_FEATURE
