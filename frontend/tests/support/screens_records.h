#pragma once

#include <string>
#include <utility>
#include <vector>

#include "controls/focus_navigation.h"

#include "ombi/devices/record_types.h"
#include "ombi/protocol/devices.pb.h"

namespace ombi::frontend::testing {

// A device record as the provider broadcasts it, with the fields the screens read.
struct screens_record {
    std::string id;
    std::string name;
    ombi::protocol::devices::Device_Interface_Connection connection =
        ombi::protocol::devices::Device_Interface_Connection_USB;
    ombi::protocol::devices::Receiver_PairingMethod method =
        ombi::protocol::devices::Receiver_PairingMethod_UNKNOWN_PAIRING_METHOD;
    std::string receiver;
    unsigned pid = 0;
    unsigned bus_port = 1;
    ombi::protocol::devices::Device_Type type = ombi::protocol::devices::Device_Type_MOUSE;
    ombi::protocol::devices::Device_State state = ombi::protocol::devices::Device_State_ACTIVE;
    unsigned charge = 80;
    ombi::protocol::devices::Device_BatteryStatus_ChargingStatus charging =
        ombi::protocol::devices::Device_BatteryStatus_ChargingStatus_DISCHARGING;
};

ombi::devices::Device_Info_Ptr screens_device(const screens_record& r);

// Sets the Varrow receiver product id the records below carry, for the guard's life.
class screens_varrow_pid {
public:
    screens_varrow_pid();
    ~screens_varrow_pid();
    screens_varrow_pid(const screens_varrow_pid&) = delete;
    screens_varrow_pid& operator=(const screens_varrow_pid&) = delete;

private:
    unsigned saved_;
};

// A Halcyn, Varrow or non-Varrow receiver record.
ombi::devices::Device_Info_Ptr screens_halcyn_receiver(const std::string& id,
                                                       const std::string& name);
ombi::devices::Device_Info_Ptr screens_varrow_receiver(const std::string& id,
                                                       const std::string& name);
ombi::devices::Device_Info_Ptr screens_non_varrow_receiver(const std::string& id,
                                                           const std::string& name);

// The widgets registered in one of the navigator's menus, with their targets, in ring order.
std::vector<std::pair<class QWidget*, MENU_IDS>> screens_ring(const focus_navigation& navigation,
                                                              MENU_IDS menu = MAIN_MENU);

// Whether pictures are wanted; loads their translation first.
bool screens_shots_wanted();
// Draws `widget` to <OMBI_SHOTS_DIR>/<name>.png for a person to look at; nothing without it.
void screens_shot(class QWidget& widget, const std::string& name);

} // namespace ombi::frontend::testing
