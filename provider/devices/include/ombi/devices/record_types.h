#pragma once

#include <memory>

// The records the provider broadcasts, as the shared pointers its signals and the window's
// slots carry. Registered as Qt metatypes under these names (register_record_metatypes).

namespace ombi::protocol::devices {
class Device_Info;
class Device_Interface_State;
class Capabilities;
class Receiver_Discovery;
class Receiver_Advertise;
class Receiver_Recovery;
class Receiver_PairingState;
class Receiver_PassKeyDisplay;
class Receiver_PassKeyEntry;
class Receiver_Locking;
} // namespace ombi::protocol::devices

namespace ombi::devices {

using Device_Info_Ptr = std::shared_ptr<ombi::protocol::devices::Device_Info>;
using Capabilities_Ptr = std::shared_ptr<ombi::protocol::devices::Capabilities>;
using Receiver_Discovery_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_Discovery>;
using Receiver_Advertise_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_Advertise>;
using Receiver_Recovery_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_Recovery>;
using Receiver_PairingState_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_PairingState>;
using Receiver_PassKeyDisplay_Ptr =
    std::shared_ptr<ombi::protocol::devices::Receiver_PassKeyDisplay>;
using Receiver_PassKeyEntry_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_PassKeyEntry>;
using Receiver_Locking_Ptr = std::shared_ptr<ombi::protocol::devices::Receiver_Locking>;

// Registers the pointer types above with Qt's metatype system, once per process, under their
// qualified names and the short names the window connects with ("Device_Info_Ptr" ...).
void register_record_metatypes();

} // namespace ombi::devices
