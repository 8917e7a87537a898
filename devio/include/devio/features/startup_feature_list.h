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
OMBI_DEVIO_FEATURE(0x0008, IFeature0008SwitchAndKeepAlive, Feature0008SwitchAndKeepAlive)
OMBI_DEVIO_FEATURE(0x0009, IFeature0009Subdevices, Feature0009Subdevices)
OMBI_DEVIO_FEATURE(0x0020, IFeature0020ConfigChange, Feature0020ConfigChange)
OMBI_DEVIO_FEATURE(0x0021, IFeature0021CryptoIdentifier, Feature0021CryptoIdentifier)
OMBI_DEVIO_FEATURE(0x00C0, IFeature00c0DFUControl, Feature00c0DFUControl)
OMBI_DEVIO_FEATURE(0x00C1, IFeature00c1DFUControl, Feature00c1DFUControl)
OMBI_DEVIO_FEATURE(0x00C2, IFeature00c2DFUControl, Feature00c2DFUControl)
OMBI_DEVIO_FEATURE(0x00C3, IFeature00c3DFUControl, Feature00c3DFUControl)
OMBI_DEVIO_FEATURE(0x00D0, IFeature00d0DFU, Feature00d0DFU)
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
OMBI_DEVIO_FEATURE(0x1814, IFeature1814ChangeHost, Feature1814ChangeHost)
OMBI_DEVIO_FEATURE(0x1815, IFeature1815HostsInfos, Feature1815HostsInfos)
OMBI_DEVIO_FEATURE(0x18A1, IFeature18A1LEDState, Feature18A1LEDState)
OMBI_DEVIO_FEATURE(0x1890, IFeature1890RfTest, Feature1890RfTest)
OMBI_DEVIO_FEATURE(0x1981, IFeature1981KeyboardBacklight, Feature1981KeyboardBacklight)
OMBI_DEVIO_FEATURE(0x1982, IFeature1982Backlight, Feature1982Backlight)
OMBI_DEVIO_FEATURE(0x1983, IFeature1983KeyboardBacklight, Feature1983KeyboardBacklight)
OMBI_DEVIO_FEATURE(0x1990, IFeature1990IlluminationLight, Feature1990IlluminationLight)
OMBI_DEVIO_FEATURE(0x1B00, IFeature1B00SpecialKeys, Feature1B00SpecialKeys)
OMBI_DEVIO_FEATURE(0x1B03, IFeature1B03SpecialKeys, Feature1B03SpecialKeys)
OMBI_DEVIO_FEATURE(0x1B04, IFeature1B04SpecialKeys, Feature1B04SpecialKeys)
OMBI_DEVIO_FEATURE(0x1BC0, IFeature1BC0ReportHIDUsages, Feature1BC0ReportHIDUsages)
OMBI_DEVIO_FEATURE(0x1C00, IFeature1C00PersistentRemappableAction, Feature1C00PersistentRemappableAction)
OMBI_DEVIO_FEATURE(0x1D4B, IFeature1D4BWirelessStatus, Feature1D4BWirelessStatus)
OMBI_DEVIO_FEATURE(0x1E00, IFeature1E00EnableHiddenFeatures, Feature1E00EnableHiddenFeatures)
OMBI_DEVIO_FEATURE(0x1F1F, IFeature1F1FFirmwareProperties, Feature1F1FFirmwareProperties)
OMBI_DEVIO_FEATURE(0x1F20, IFeature1F20ADCMeasurement, Feature1F20ADCMeasurement)
OMBI_DEVIO_FEATURE(0x2005, IFeature2005ButtonSwapCancel, Feature2005ButtonSwapCancel)
OMBI_DEVIO_FEATURE(0x2006, IFeature2006PointerAxesOrientation, Feature2006PointerAxesOrientation)
OMBI_DEVIO_FEATURE(0x2110, IFeature2110Wendrel, Feature2110Wendrel)
OMBI_DEVIO_FEATURE(0x2111, IFeature2111WendrelWithTunableTorque, Feature2111WendrelWithTunableTorque)
OMBI_DEVIO_FEATURE(0x2121, IFeature2121HiResWheel, Feature2121HiResWheel)
OMBI_DEVIO_FEATURE(0x2130, IFeature2130RatchetWheel, Feature2130RatchetWheel)
OMBI_DEVIO_FEATURE(0x2150, IFeature2150Thumbwheel, Feature2150Thumbwheel)
OMBI_DEVIO_FEATURE(0x2201, IFeature2201AdjustableDPI, Feature2201AdjustableDPI)
OMBI_DEVIO_FEATURE(0x2205, IFeature2205PointerMotionScaling, Feature2205PointerMotionScaling)
OMBI_DEVIO_FEATURE(0x2230, IFeature2230AngleSnapping, Feature2230AngleSnapping)
OMBI_DEVIO_FEATURE(0x2240, IFeature2240SurfaceTuning, Feature2240SurfaceTuning)
OMBI_DEVIO_FEATURE(0x2400, IFeature2400HybridTracking, Feature2400HybridTracking)
OMBI_DEVIO_FEATURE(0x2250, IFeature2250ActivityTracking, Feature2250ActivityTracking)
OMBI_DEVIO_FEATURE(0x40A0, IFeature40A0FnInversion, Feature40A0FnInversion)
OMBI_DEVIO_FEATURE(0x40A2, IFeature40A2FnInversion, Feature40A2FnInversion)
OMBI_DEVIO_FEATURE(0x4220, IFeature4220LockKeyState, Feature4220LockKeyState)
OMBI_DEVIO_FEATURE(0x4521, IFeature4521DisableKeys, Feature4521DisableKeys)
OMBI_DEVIO_FEATURE(0x4522, IFeature4522DKU, Feature4522DisableKeysByUsage)
OMBI_DEVIO_FEATURE(0x4530, IFeature4530DualPlatform, Feature4530DualPlatform)
OMBI_DEVIO_FEATURE(0x4531, IFeature4531MultiPlatform, Feature4531MultiPlatform)
OMBI_DEVIO_FEATURE(0x4540, IFeature4540KBLayout, Feature4540KBLayout)
OMBI_DEVIO_FEATURE(0x4600, IFeature4600Rundel, Feature4600Rundel)
OMBI_DEVIO_FEATURE(0x6500, IFeature6500Gestures, Feature6500Gestures)
OMBI_DEVIO_FEATURE(0x6501, IFeature6501Gestures, Feature6501Gestures)
OMBI_DEVIO_FEATURE(0x8070, IFeature8070ColorLEDEffects, Feature8070ColorLEDEffects)
OMBI_DEVIO_FEATURE(0x8071, IFeature8071RGBEffects, Feature8071RGBEffects)
OMBI_DEVIO_FEATURE(0x807A, IFeature807ARpmIndicator, Feature807ARpmIndicator)
OMBI_DEVIO_FEATURE(0x807B, IFeature807BRpmLedPattern, Feature807BRpmLedPattern)
OMBI_DEVIO_FEATURE(0x8080, IFeature8080PerKeyLighting, Feature8080PerKeyLighting)
OMBI_DEVIO_FEATURE(0x8081, IFeature8081PerKeyLighting, Feature8081PerKeyLighting)
OMBI_DEVIO_FEATURE(0x1A00, IFeature1A00PresenterControl, Feature1A00PresenterControl)
OMBI_DEVIO_FEATURE(0x40A3, IFeature40A3FnInversion, Feature40A3FnInversion)
OMBI_DEVIO_FEATURE(0x1805, IFeature1805OOBState, Feature1805OOBState)
OMBI_DEVIO_FEATURE(0x1816, IFeature1816HalcynPrepairing, Feature1816HalcynPrepairing)

OMBI_DEVIO_BRENNIC_FEATURE(0x0000, IFeature0000Root, Feature0000BrennicRoot)
OMBI_DEVIO_BRENNIC_FEATURE(0x0001, IFeature0001FeatureSet, Feature0001BrennicFeatureSet)
// clang-format on

#undef OMBI_DEVIO_FEATURE
#undef OMBI_DEVIO_BRENNIC_FEATURE
