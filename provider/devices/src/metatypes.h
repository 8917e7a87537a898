#pragma once

#include <string>
#include <utility>

#include <QMetaType>

#include <ombi/protocol/devices.pb.h>

#include "ombi/devices/record_types.h"

// The pointer types that cross threads in queued signals. Registered at run time by
// register_record_metatypes() and register_provider_metatypes().
Q_DECLARE_METATYPE(ombi::devices::Device_Info_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Capabilities_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Discovery_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Advertise_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Recovery_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PairingState_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PassKeyDisplay_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PassKeyEntry_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Locking_Ptr)

namespace ombi::devices {
// The provider's own types (interfaces, enumerators, devices); once per process.
void register_provider_metatypes();
} // namespace ombi::devices
