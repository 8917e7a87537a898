#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "ombi/platform/bluetooth.h"
#include "ombi/platform/clock.h"

// The "bluez" Bluetooth backend: the BlueZ daemon (bus name org.bluez) over the system D-Bus,
// through sd-bus. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the machine's.
//
// One thread of its own owns the connection: every call is handed to it and answered through
// the callback thread. Whatever the bus says is outside input: signals count only when they come
// from the current owner of org.bluez, every property is type-checked and length-checked, and a
// malformed object, signal or reply is dropped with a log line. Every method call carries a
// timeout, and a wait for a device's GATT database is bounded as well.

namespace ombi::platform::bt {

struct bluez_options {
    // How long a method call may go unanswered (Connect has its own, longer, limit).
    std::chrono::milliseconds call_timeout{std::chrono::seconds(25)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(60)};
    // How long gatt_services() waits for a connected device's database to be resolved.
    std::chrono::milliseconds services_timeout{std::chrono::seconds(30)};
    // How long the constructor waits for the first look at the daemon's objects.
    std::chrono::milliseconds start_timeout{std::chrono::seconds(5)};
    // The clock of services_timeout (method-call timeouts are the bus library's own).
    clock* time = nullptr;

    // Limits on what the daemon may hand us.
    std::size_t max_objects = 4096;
    std::size_t max_text = 1024; // bytes of one string property
    std::size_t max_list = 256;  // entries of one string-array property
    std::size_t max_value = 512; // bytes of one attribute value (the GATT maximum)
};

// Null in a build without sd-bus.
std::shared_ptr<backend> make_bluez_backend(const bluez_options& options);

} // namespace ombi::platform::bt
