// The window's picture of what is plugged in and paired, built only from the UI endpoint's
// device broadcasts, and the one-time announcement of a newly paired device.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QString>

#include <ombi/protocol/devices.pb.h>
#include <ombi/util/logging.h>

#include "analytics/event_sender.h"
#include "app_states.h"
#include "device_classification.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "ui_endpoint.h"

namespace ombi::frontend {

namespace {

namespace pd_devices = ombi::protocol::devices;

constexpr const char* devices_channel = "frontend";

// Turns the decimal text of a unit id back into a number for the log, so "4660" is printed as
// 0x1234. Text that does not begin with a number gives 0.
unsigned devices_unit_id_of_text(const std::string& text) {
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

// Sorts an arrival into one of two maps: a USB device goes to m_receivers if it is one of the
// three receiver kinds, and any other supported device goes to m_paired_devices. The checks on the
// second path are given m_receivers, so what a device counts as depends on the receivers stored by
// then.
void main_widget::on_device_arrival(ombi::devices::Device_Info_Ptr device_info_ptr) {
    guard_slot("on_device_arrival", [&] {
        if (!device_info_ptr)
            return;
        const auto& device = device_info_ptr;
        // Posted ahead of the filters below, so an arrival that the window goes on to ignore is
        // reported too.
        m_event_sender->post_device_event("connect", device, m_receivers);

        if (is_usb_device(device)) {
            if (!is_halcyn_receiver(device) && !is_varrow_receiver(device) &&
                !is_non_varrow_receiver(device)) {
                OMBI_LOG_INFO(devices_channel,
                              "Device with pid: %#x ignored on arrival. It has connection type "
                              "USB, but neither a Halcyn receiver nor an varrow receiver\n",
                              static_cast<unsigned>(device->pid()));
                return;
            }
            // emplace keeps a record already stored under this id; the flag is raised either way.
            m_receivers.emplace(device->id(), device);
            m_receivers_changed = true;
            update_state_machine();
            return;
        }

        if (!is_supported_device(device, m_receivers))
            return;
        if (is_unknown_non_varrow_device(device, m_receivers)) {
            OMBI_LOG_INFO(devices_channel,
                          "Ghost device with pid: %#x and display name: %s ignored on arrival\n",
                          static_cast<unsigned>(device->pid()), device->display_name().c_str());
            return;
        }

        // Stored before the state machine runs, so that run already finds the device in
        // m_paired_devices.
        add_paired_device(device);

        // A device on a Halcyn receiver may be announced. One that turns up on the receiver being
        // searched is the result of that search, so m_device_paired is raised instead of
        // m_devices_changed. Anything else is a plain change to the list.
        if (is_paired_on_halcyn_receiver(device, m_receivers)) {
            m_devices_changed = true;
            handle_device_notification(device);
        } else if (m_state_machine.IsInState(
                       hsm::GetStateType<AppStates::VARROW_OR_NON_VARROW_DEVICE_SEARCHING>()) &&
                   m_current_receiver && m_current_receiver->id() == device->receiver()) {
            // Remembered for the Varrow confirmation, whose "no" answer unpairs this very device.
            if (is_varrow_receiver(m_current_receiver))
                m_current_varrow_device = device;
            m_device_paired = true;
        } else {
            m_devices_changed = true;
        }
        update_state_machine();
    });
}

// A removal of something that was not stored raises no flag and does not run the state machine, so
// repeated broadcasts do no more than post their event.
void main_widget::on_device_removal(ombi::devices::Device_Info_Ptr device_info_ptr) {
    guard_slot("on_device_removal", [&] {
        if (!device_info_ptr)
            return;
        const auto& device = device_info_ptr;
        // Posted before the erasure, while m_receivers still holds a receiver that is being
        // unplugged.
        m_event_sender->post_device_event("disconnect", device, m_receivers);

        if (!is_usb_device(device)) {
            if (remove_paired_device(device)) {
                m_devices_changed = true;
                update_state_machine();
            }
            return;
        }

        if (m_receivers.erase(device->id()) == 0)
            return;
        m_receivers_changed = true;
        // The receiver in use for pairing is gone, so no answer from it can end the sequence. The
        // pending request, the chosen device and the receiver are dropped before the state machine
        // runs on them.
        if (m_pairing_sequence_active && m_current_receiver &&
            m_current_receiver->id() == device->id()) {
            m_pairing_sequence_active = false;
            m_request_pending = false;
            m_selected_device.reset();
            m_current_receiver.reset();
        }
        update_state_machine();
    });
}

// Acts on stored devices alone: a state change for an unknown id neither adds the device nor posts
// an event.
void main_widget::on_device_state_changed(ombi::devices::Device_Info_Ptr device_info_ptr) {
    guard_slot("on_device_state_changed", [&] {
        if (!device_info_ptr)
            return;
        const auto& device = device_info_ptr;
        const auto stored = m_paired_devices.find(device->id());
        if (stored == m_paired_devices.end())
            return;

        // A change of activity is reported as connect or disconnect although the device stays
        // paired. Other states post nothing, but their record is still taken below.
        if (device->state() == pd_devices::Device_State_ACTIVE) {
            OMBI_LOG_INFO(devices_channel, "Device becomes active.\n");
            m_event_sender->post_device_event("connect", device, m_receivers);
        } else if (device->state() == pd_devices::Device_State_INACTIVE) {
            OMBI_LOG_INFO(devices_channel, "Device becomes inactive.\n");
            m_event_sender->post_device_event("disconnect", device, m_receivers);
        }

        // Replaces the whole record, which add_paired_device would not do for an id already
        // present. The notification is tried here as well; a unit id that is already known ends it
        // early.
        stored->second = device;
        if (is_paired_on_halcyn_receiver(device, m_receivers))
            handle_device_notification(device);
        m_devices_changed = true;
        update_state_machine();
    });
}

void main_widget::add_paired_device(ombi::devices::Device_Info_Ptr device) {
    if (!device)
        return;
    m_paired_devices.emplace(device->id(), device);
    // m_receiver_devices is an index from a receiver's id to the ids of its devices, and has to be
    // kept in step with m_paired_devices by this method and remove_paired_device.
    if (is_on_supported_receiver(device, m_receivers))
        m_receiver_devices[device->receiver()].insert(device->id());
}

// Returns true only if the device was stored, which on_device_removal uses to decide whether
// anything changed.
bool main_widget::remove_paired_device(ombi::devices::Device_Info_Ptr device) {
    if (!device || m_paired_devices.erase(device->id()) == 0)
        return false;
    const auto set = m_receiver_devices.find(device->receiver());
    if (set != m_receiver_devices.end())
        set->second.erase(device->id());
    return true;
}

// Takes the mutex itself, and std::mutex is not recursive: a caller that already holds it would
// deadlock.
void main_widget::save_known_device_unit_id(const std::string& unit_id) {
    std::lock_guard<std::mutex> lock(m_known_device_unit_ids_mutex);
    m_known_device_unit_ids[unit_id] = true;
    // The one entry, not the list: a list read first and written back would undo what another
    // writer changed in between.
    m_ui_endpoint->add_known_device_unit_id(unit_id);
    OMBI_LOG_INFO(devices_channel, "Known device list is updated with unit_id: %#x.\n",
                  devices_unit_id_of_text(unit_id));
}

void main_widget::erase_known_device_unit_id(ombi::devices::Device_Info_Ptr device) {
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(m_known_device_unit_ids_mutex);
    const std::string text = std::to_string(device->unit_id());
    if (device->unit_id() != 0) {
        // A unit id can be shared by several paired records. While another one still carries it,
        // forgetting it would make that device look new. The device's own id is skipped because
        // its record may still be in the map when unpairing has just been requested.
        for (const auto& [id, other] : m_paired_devices) {
            if (other && id != device->id() && other->unit_id() == device->unit_id()) {
                OMBI_LOG_INFO(devices_channel,
                              "Not erasing unit_id for the unpaired_device (device_id: %s), "
                              "because another paired device(s) exist with the same unit_id: "
                              "%#x\n",
                              device->id().c_str(), static_cast<unsigned>(device->unit_id()));
                return;
            }
        }
    }
    if (text == "0") {
        OMBI_LOG_INFO(devices_channel, "Unit_id is 0 for the device and hence not considering it "
                                       "for erase from known devices list\n");
        return;
    }
    // The stored list is changed only when the id was in the map, so forgetting an unknown id
    // costs no request.
    if (m_known_device_unit_ids.erase(text) == 0)
        return;
    m_ui_endpoint->remove_known_device_unit_id(text);
    OMBI_LOG_INFO(devices_channel, "Unit_id: %#x erased from known devices list\n",
                  static_cast<unsigned>(device->unit_id()));
}

// Announces a device once per known unit id: an id of 0 identifies nothing and is skipped, a known
// id ends the method, and a new one is saved at the end whether or not the toast was shown.
void main_widget::handle_device_notification(ombi::devices::Device_Info_Ptr device) {
    if (!device || !is_paired_on_halcyn_receiver(device, m_receivers))
        return;
    const std::string text = std::to_string(device->unit_id());
    if (device->unit_id() == 0)
        return;
    const unsigned unit_id = static_cast<unsigned>(device->unit_id());
    {
        // The lock ends with this block because save_known_device_unit_id takes the same mutex
        // further down.
        std::lock_guard<std::mutex> lock(m_known_device_unit_ids_mutex);
        if (m_known_device_unit_ids.count(text) != 0) {
            OMBI_LOG_INFO(devices_channel,
                          "Device with unit_id: %#x is already known and hence not handling "
                          "device notification for it.\n",
                          unit_id);
            return;
        }
    }
    OMBI_LOG_INFO(devices_channel, "Unknown device with unit_id: %#x\n", unit_id);
    const bool pre_paired = device->halcyn_pairing_info().authentication_method() ==
                            pd_devices::Receiver_Pairing_AuthenticationMethod_PREPARING;
    // Matches the arrival with the pairing that on_device_pairing_state_changed recorded. With
    // receiver "r1" and pid 77 recorded, a device with pid 77 on "r1" matches and one with pid 78
    // does not; a recorded pid of 0 accepts any pid on "r1".
    const bool just_paired = !m_just_paired_receiver.empty() &&
                             device->receiver() == m_just_paired_receiver &&
                             (m_just_paired_pid == 0 || device->pid() == m_just_paired_pid);
    // The record is good for one device. Left in place, it would silence the toast for the next
    // new device on the same receiver.
    if (just_paired) {
        m_just_paired_receiver.clear();
        m_just_paired_pid = 0;
    }
    const bool pairing_here =
        just_paired ||
        m_state_machine.IsInState(hsm::GetStateType<AppStates::HALCYN_DEVICE_CURRENT_PAIRING>());
    if (pre_paired)
        OMBI_LOG_INFO(devices_channel, "Not showing device notification since the device was "
                                       "pre-paired with the receiver\n");
    if (pairing_here)
        OMBI_LOG_INFO(devices_channel, "Not showing device notification since the device was just "
                                       "paired by the user himself\n");
    if (!pre_paired && !pairing_here) {
        // The toast shows its texts as plain text, so the name goes in as it came. They are
        // made again in each language the window takes while the toast shows.
        const QString name = QString::fromStdString(device->display_name());
        // Captures the name by value, because the provider may call this after the device record
        // and this call are gone.
        const notification_texts texts = [name] {
            return std::make_pair(tr("device-notification-title").arg(name).toStdString(),
                                  tr("device-notification-info").toStdString());
        };
        const auto [title, message] = texts();
        OMBI_LOG_INFO(devices_channel,
                      "Showing custom device notification with title: %s and message: %s.\n",
                      title.c_str(), message.c_str());
        m_notification_provider->show_notification(texts);
        m_event_sender->post_page_enter_event("notification_popup");
    }
    // Reached for pre-paired and self-paired devices too, so their later state changes do not
    // bring up a toast.
    save_known_device_unit_id(text);
}

// Returns a copy of the map, so later arrivals and removals do not disturb a caller that is
// walking it.
device_info_map main_widget::devices() const {
    return m_paired_devices;
}

} // namespace ombi::frontend
