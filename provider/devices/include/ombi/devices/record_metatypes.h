#pragma once

#include <QMetaType>

#include "ombi/devices/record_types.h"

// The record pointers as Qt metatypes, for every library whose queued signals carry them;
// register_record_metatypes() adds their names at run time.
Q_DECLARE_METATYPE(ombi::devices::Device_Info_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Capabilities_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Discovery_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Advertise_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Recovery_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PairingState_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PassKeyDisplay_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_PassKeyEntry_Ptr)
Q_DECLARE_METATYPE(ombi::devices::Receiver_Locking_Ptr)
