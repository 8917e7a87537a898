/*
 * Declares tables of function pointers through which libsystemd and libudev are called without
 * linking against them. One macro list per library drives both halves: here it expands to the
 * members of the table, and in the source file to the lookups that fill them, so the two cannot
 * drift apart. Callers fetch a table with libsystemd() or libudev(), look at `error`, and then
 * call the members like the functions they are named after. Each half exists only when its build
 * macro is defined, so code using it needs the same condition.
 */
#pragma once

// libsystemd (sd-bus, sd-login) and libudev, opened at their first use: only the hardware
// backends (hidraw, BlueZ) and the logind session check need them, and a program on the
// simulator's backends never loads them. Each table is filled once; its `error` says why it
// cannot be used, and nothing in it may be called then.

#include <string>

#if defined(OMBI_HAVE_SDBUS)
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#endif
#if defined(OMBI_HAVE_LIBUDEV)
#include <libudev.h>
#endif

namespace ombi::platform {

#if defined(OMBI_HAVE_SDBUS)

// To use another function of the library, add its name here and nothing else: the member and its
// lookup both follow. X is applied with nothing between the entries, so whatever is passed as X
// must bring its own semicolon. The order is free, since lookup goes by name. A name that the
// installed library lacks leaves `error` set and so rules out the whole table, not just that
// entry; add only functions that every supported system has. The list stays defined after the
// struct because the source file expands it again.
#define OMBI_SYSTEMD_ENTRIES(X)                                                                    \
    X(sd_bus_add_match)                                                                            \
    X(sd_bus_call_async)                                                                           \
    X(sd_bus_error_free)                                                                           \
    X(sd_bus_error_setf)                                                                           \
    X(sd_bus_flush_close_unref)                                                                    \
    X(sd_bus_get_events)                                                                           \
    X(sd_bus_get_fd)                                                                               \
    X(sd_bus_get_timeout)                                                                          \
    X(sd_bus_match_signal)                                                                         \
    X(sd_bus_message_append)                                                                       \
    X(sd_bus_message_append_array)                                                                 \
    X(sd_bus_message_close_container)                                                              \
    X(sd_bus_message_enter_container)                                                              \
    X(sd_bus_message_exit_container)                                                               \
    X(sd_bus_message_get_error)                                                                    \
    X(sd_bus_message_get_path)                                                                     \
    X(sd_bus_message_get_sender)                                                                   \
    X(sd_bus_message_get_signature)                                                                \
    X(sd_bus_message_has_signature)                                                                \
    X(sd_bus_message_is_method_error)                                                              \
    X(sd_bus_message_new_method_call)                                                              \
    X(sd_bus_message_open_container)                                                               \
    X(sd_bus_message_peek_type)                                                                    \
    X(sd_bus_message_read)                                                                         \
    X(sd_bus_message_read_array)                                                                   \
    X(sd_bus_message_read_basic)                                                                   \
    X(sd_bus_message_set_auto_start)                                                               \
    X(sd_bus_message_skip)                                                                         \
    X(sd_bus_message_unref)                                                                        \
    X(sd_bus_open_system)                                                                          \
    X(sd_bus_process)                                                                              \
    X(sd_bus_set_description)                                                                      \
    X(sd_bus_slot_set_destroy_callback)                                                            \
    X(sd_bus_slot_set_floating)                                                                    \
    X(sd_bus_slot_unref)                                                                           \
    X(sd_pid_get_session)                                                                          \
    X(sd_seat_get_active)

// The entries are named as the library's functions: `libsystemd().sd_bus_open_system(&bus)`.
struct systemd_api {
// For sd_bus_process this gives `decltype(&::sd_bus_process) sd_bus_process = nullptr;`. The type
// comes from the library's header, so a wrong call fails to compile, and variadic functions such
// as sd_bus_message_append keep their ellipsis. decltype does not evaluate its operand, so no
// link-time reference to the library arises. The leading :: picks the global function rather than
// the member of the same name.
#define OMBI_SYSTEMD_ENTRY(name) decltype(&::name) name = nullptr;
    // The members start out null, and one that was not found stays null, so calling it without a
    // look at `error` would crash. The helper macro is dropped right after this use, while the
    // list itself lives on.
    OMBI_SYSTEMD_ENTRIES(OMBI_SYSTEMD_ENTRY)
#undef OMBI_SYSTEMD_ENTRY
    std::string error; // empty when every entry is set
};

// "libsystemd.so.0", opened at the first call from any thread.
const systemd_api& libsystemd();

#endif

#if defined(OMBI_HAVE_LIBUDEV)

// Works as the list for libsystemd does: one name here makes both the member and its lookup. There
// are unref entries for the context, devices, enumerations and monitors, but none for list
// entries, because those belong to the object they were read from and go away with it. A device's
// parent is likewise held by the device and must not be released by itself.
#define OMBI_UDEV_ENTRIES(X)                                                                       \
    X(udev_device_get_action)                                                                      \
    X(udev_device_get_devnode)                                                                     \
    X(udev_device_get_devtype)                                                                     \
    X(udev_device_get_parent)                                                                      \
    X(udev_device_get_properties_list_entry)                                                       \
    X(udev_device_get_subsystem)                                                                   \
    X(udev_device_get_sysattr_value)                                                               \
    X(udev_device_get_syspath)                                                                     \
    X(udev_device_new_from_syspath)                                                                \
    X(udev_device_unref)                                                                           \
    X(udev_enumerate_add_match_subsystem)                                                          \
    X(udev_enumerate_get_list_entry)                                                               \
    X(udev_enumerate_new)                                                                          \
    X(udev_enumerate_scan_devices)                                                                 \
    X(udev_enumerate_unref)                                                                        \
    X(udev_list_entry_get_name)                                                                    \
    X(udev_list_entry_get_next)                                                                    \
    X(udev_list_entry_get_value)                                                                   \
    X(udev_monitor_enable_receiving)                                                               \
    X(udev_monitor_filter_add_match_subsystem_devtype)                                             \
    X(udev_monitor_get_fd)                                                                         \
    X(udev_monitor_new_from_netlink)                                                               \
    X(udev_monitor_receive_device)                                                                 \
    X(udev_monitor_unref)                                                                          \
    X(udev_new)                                                                                    \
    X(udev_unref)

// The entries are named as the library's functions: `libudev().udev_new()`.
struct udev_api {
// For udev_new this becomes `decltype(&::udev_new) udev_new = nullptr;`, a pointer typed by
// libudev.h that needs the header at build time but not the library at link time.
#define OMBI_UDEV_ENTRY(name) decltype(&::name) name = nullptr;
    // Expanded before `error`, so the struct is one pointer per listed name followed by the text.
    // Both tables are handed out as const, so callers can use the pointers but not replace them.
    OMBI_UDEV_ENTRIES(OMBI_UDEV_ENTRY)
#undef OMBI_UDEV_ENTRY
    std::string error; // empty when every entry is set
};

// "libudev.so.1", opened at the first call from any thread.
const udev_api& libudev();

#endif

} // namespace ombi::platform
