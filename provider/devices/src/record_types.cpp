/*
 * Registers the pointer types that the provider's signals carry with Qt's meta-type system, under
 * the spellings used for them, since a queued connection can only copy an argument whose type name
 * Qt can look up. register_provider_metatypes runs register_record_metatypes first and then adds
 * the types nested in device_interface. Both may be called repeatedly and from several threads: a
 * once_flag per function lets the work run a single time, and a concurrent caller waits until it
 * is done.
 */
#include <mutex>

#include "metatypes.h"

namespace ombi::devices {

void register_record_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Device_Info_Ptr>("ombi::devices::Device_Info_Ptr");
        qRegisterMetaType<Device_Info_Ptr>("Device_Info_Ptr");
        qRegisterMetaType<Device_Info_Ptr>("devices::Device_Info_Ptr");
        qRegisterMetaType<Capabilities_Ptr>("ombi::devices::Capabilities_Ptr");
        qRegisterMetaType<Receiver_Discovery_Ptr>("Receiver_Discovery_Ptr");
        qRegisterMetaType<Receiver_Advertise_Ptr>("Receiver_Advertise_Ptr");
        qRegisterMetaType<Receiver_Recovery_Ptr>("Receiver_Recovery_Ptr");
        qRegisterMetaType<Receiver_PairingState_Ptr>("Receiver_PairingState_Ptr");
        qRegisterMetaType<Receiver_PassKeyDisplay_Ptr>("Receiver_PassKeyDisplay_Ptr");
        qRegisterMetaType<Receiver_PassKeyEntry_Ptr>("Receiver_PassKeyEntry_Ptr");
        qRegisterMetaType<Receiver_Locking_Ptr>("Receiver_Locking_Ptr");
        // Must follow the registrations above: QMetaType::type gives no usable id for a name not
        // yet registered. The qualified spelling then becomes a second name for the same id.
        for (const char* name :
             {"Receiver_Discovery_Ptr", "Receiver_Advertise_Ptr", "Receiver_Recovery_Ptr",
              "Receiver_PairingState_Ptr", "Receiver_PassKeyDisplay_Ptr",
              "Receiver_PassKeyEntry_Ptr", "Receiver_Locking_Ptr"}) {
            const std::string qualified = std::string("ombi::devices::device_interface::") + name;
            const int id = QMetaType::type(name);
            QMetaType::registerTypedef(qualified.c_str(), id);
        }
    });
}

} // namespace ombi::devices

#include "device_interface.h"

namespace ombi::devices {

void register_provider_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nested call_once works here because the inner function has its own flag; re-entering the
        // same flag would deadlock.
        register_record_metatypes();
        qRegisterMetaType<device_interface::s_ptr>("ombi::devices::device_interface::s_ptr");
        qRegisterMetaType<device_interface::State_Ptr>(
            "ombi::devices::device_interface::State_Ptr");
        qRegisterMetaType<device_interface::Id_Pair>("ombi::devices::device_interface::Id_Pair");
        qRegisterMetaType<device_interface::Id_Pair>("device_interface::Id_Pair");
    });
}

} // namespace ombi::devices
