// The device's state check: its state, chosen mode and the record's interface-dependent
// fields from its interfaces, and the starts and stops of interfaces as the state changes.

#include <algorithm>
#include <optional>
#include <string>

#include "device_base.h"
#include "devio_helper.h"
#include "log.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {

// What one mode would make of the device if it were chosen. The check fills one per mode and keeps
// the best, so nothing from a losing mode reaches the record. The state starts at ACTIVE because
// interfaces can only pull it down.
struct mode_summary {
    pd::Device::State state = pd::Device::ACTIVE;
    pd::Device::Interface::Connection connection_type = pd::Device::Interface::INVALID_CONNECTION;
    std::uint32_t pid = 0;
    // The value left in the record when no interface of the mode has a device behind it.
    std::uint32_t bus_port = 255;
    std::uint32_t unit_id = 0;
    pd::Device::BatteryStatus battery_status;
    std::uint32_t extended_model_id = 0;
    std::string display_name;
    std::string friendly_name;
    std::uint32_t configuration_id = 0;
    std::vector<device_base::Id_Pair> keys;
};

} // namespace

// Runs in three steps under the write lock: sum up every mode from the interfaces held, copy the
// best mode into info_, then start or stop interfaces if the state or the configuration changed.
// The interfaces' own locks are taken inside, in start() and stop(), so code that holds an
// interface's lock must not wait for this one.
void device_base::on_state_check() {
    delivered(sender(), this);
    PD_LOG_INFO("Device %s device_base::on_state_check\n", id_.c_str());
    write_locker locker(&lock_);
    PD_LOG_INFO("Device %s device_base::on_state_check, locked\n", id_.c_str());
    if (!dirty_ || destructing_) {
        PD_LOG_INFO("Device %s device_base::on_state_check, not dirty or destructing, so "
                    "skipping\n",
                    id_.c_str());
        return;
    }
    mode_summary best;
    // The result when no mode has a single interface: the device counts as ABSENT, with pid 0 and
    // no keys.
    best.state = pd::Device::ABSENT;
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        mode_summary mode;
        mode.keys = modes_[i];
        const unsigned index = static_cast<unsigned>(i);
        PD_LOG_INFO("Device %s device_base::on_state_check mode %u has %u interfaces\n",
                    id_.c_str(), index, static_cast<unsigned>(mode.keys.size()));
        bool found_any = false;
        for (const Id_Pair& key : mode.keys) {
            const std::string text = key_text(key);
            auto it = interfaces_.find(key);
            if (it == interfaces_.end()) {
                // A missing interface caps the mode at PRESENT, since it cannot run without all
                // its parts. A state already below NOT_CONNECTED is kept, so the gap never raises
                // it.
                if (mode.state >= pd::Device::NOT_CONNECTED) {
                    PD_LOG_INFO("Device %s device_base::on_state_check mode %u missing interface "
                                "%s\n",
                                id_.c_str(), index, text.c_str());
                    mode.state = pd::Device::PRESENT;
                }
                continue;
            }
            found_any = true;
            PD_LOG_INFO("Device %s device_base::on_state_check mode %u has interface %s\n",
                        id_.c_str(), index, text.c_str());
            entry& e = it->second;
            // The weakest interface decides: with one ACTIVE and one INITIALIZING the mode is
            // INITIALIZING. This relies on the numeric order of the State values.
            mode.state = std::min(mode.state, e.effective_state);
            // The first interface with a non-zero pid supplies it; later ones do not replace it.
            if (mode.pid == 0)
                mode.pid = e.data.pid();
            mode.connection_type = std::max(mode.connection_type, e.data.connection_type());
            auto devio_iface = std::dynamic_pointer_cast<devio_base_interface>(e.iface);
            std::shared_ptr<devio::IDevice> d = devio_iface ? devio_iface->device() : nullptr;
            // An interface without a device still counts for state, pid and connection type, but
            // has nothing to say about the fields below.
            if (!d)
                continue;
            const bool receiver = devio_helper::is_receiver(d);
            // The receiver answers the name while the device answers the battery read below:
            // the check, which holds the lock meanwhile, waits for both at once.
            std::optional<devio::future<std::string>> friendly_read;
            // Skipped when add_interface has left a name in the entry, which saves asking the
            // device twice for the same thing.
            if (!receiver && !e.friendly_name)
                friendly_read = devio_helper::friendly_name_async(d);
            // These fields are overwritten by each interface that has a device, so the last one in
            // the mode's key order stands.
            mode.bus_port = d->device_index();
            mode.unit_id = devio_helper::unit_id(d);
            mode.battery_status = devio_helper::battery_status(d);
            mode.extended_model_id = devio_helper::extended_model_id(d);
            // The mode's last device-I/O interface says which configuration is in force.
            mode.configuration_id = e.status.configuration_id();
            if (!receiver) {
                mode.display_name = devio_helper::name(d);
                // The check add_interface asks for takes the name it has just read.
                std::optional<std::string> friendly = std::move(e.friendly_name);
                // Moving from an optional leaves it engaged with a moved-from string. Without the
                // reset, the next check would take that leftover for a fresh name and never read
                // the device again.
                e.friendly_name.reset();
                if (friendly_read)
                    friendly = devio_helper::wait_friendly_name(std::move(*friendly_read));
                if (friendly)
                    mode.friendly_name = std::move(*friendly);
            }
        }
        // Without found_any, a mode with no interface at all would count as PRESENT and hide that
        // the device is gone. The strict comparison lets the earlier mode win a tie.
        if (found_any && mode.state > best.state)
            best = mode;
    }

    // The defaults belong to a pid, so they are dropped as soon as it changes, including the
    // change to 0 when the last interface leaves.
    if (best.pid != info_.pid()) {
        info_.set_pid(best.pid);
        defaults_.Clear();
    }
    info_.set_connection_type(best.connection_type);
    info_.set_bus_port(best.bus_port);
    info_.set_unit_id(best.unit_id);
    info_.set_extended_model_id(best.extended_model_id);
    *info_.mutable_battery_status() = best.battery_status;
    // An empty name means that nothing was read this time, so the record keeps the last known one;
    // a device that goes absent is still shown by name.
    if (!best.display_name.empty())
        info_.set_display_name(best.display_name);
    if (!best.friendly_name.empty())
        info_.set_friendly_name(best.friendly_name);
    const std::uint32_t old_configuration = info_.configuration_id();
    const bool configuration_changed = old_configuration != best.configuration_id;
    if (configuration_changed)
        PD_LOG_INFO("Device %s device_base::on_state_check, configuration_id changed from %u to "
                    "%u\n",
                    id_.c_str(), old_configuration, best.configuration_id);
    info_.set_configuration_id(best.configuration_id);
    PD_LOG_INFO("Device %s device_base::on_state_check, new state calculated as %s\n", id_.c_str(),
                pd::Device::State_Name(best.state).c_str());

    const pd::Device::State old_state = info_.state();
    // Made after the fields above are set, so that interfaces start with the new values, but
    // before the new state is stored.
    const pd::Device::Info::Basic basic = devio_helper::basic_info_from_info(info_);
    if (best.state != old_state) {
        // INITIALIZING means the mode is complete and its interfaces should be started. Reaching
        // ACTIVE needs no action, as they already run. Falling from INITIALIZING or higher stops
        // them, for example ACTIVE to ABSENT, while PRESENT to ABSENT has nothing running to stop.
        enum { none, start, stop } action = none;
        if (best.state == pd::Device::INITIALIZING)
            action = start;
        else if (best.state == pd::Device::ACTIVE || old_state < pd::Device::INITIALIZING)
            action = none;
        else
            action = stop;
        auto stop_one = [&](const Id_Pair& key, entry& e) {
            const std::string text = key_text(key);
            PD_LOG_INFO("Device %s device_base::on_state_check, stopping interface %s\n",
                        id_.c_str(), text.c_str());
            e.iface->stop();
            PD_LOG_INFO("Device %s device_base::on_state_check, stopped interface %s\n",
                        id_.c_str(), text.c_str());
        };
        for (auto& [key, e] : interfaces_) {
            const bool in_best =
                std::find(best.keys.begin(), best.keys.end(), key) != best.keys.end();
            if (action == start) {
                // Active interfaces outside the chosen mode are stopped in the same pass, so a
                // switch of mode does not leave the old one running beside the new.
                if (!e.status.active() && e.status.ready() && in_best) {
                    const std::string text = key_text(key);
                    PD_LOG_INFO("Device %s device_base::on_state_check, starting interface %s\n",
                                id_.c_str(), text.c_str());
                    e.iface->start(basic);
                    PD_LOG_INFO("Device %s device_base::on_state_check, started interface %s\n",
                                id_.c_str(), text.c_str());
                } else if (e.status.active() && !in_best) {
                    stop_one(key, e);
                }
            } else if (action == stop && e.status.active()) {
                stop_one(key, e);
            }
        }
        PD_LOG_INFO("Device %s device_base::on_state_check, state changed from %s to %s\n",
                    id_.c_str(), pd::Device::State_Name(old_state).c_str(),
                    pd::Device::State_Name(best.state).c_str());
        info_.set_state(best.state);
        // Rebuilt whenever the state changes and left empty for anything but ACTIVE, so the record
        // never lists interfaces of a state that has passed.
        info_.clear_active_interfaces();
        if (best.state == pd::Device::ACTIVE)
            for (const auto& [key, e] : interfaces_)
                if (e.effective_state == pd::Device::ACTIVE)
                    *info_.add_active_interfaces() = e.data;
    } else if (configuration_changed &&
               (best.state == pd::Device::INITIALIZING || best.state == pd::Device::ACTIVE)) {
        // The state is the same but the device has lost its configuration, so the interfaces are
        // stopped and started again to set it up afresh. stop() does nothing on an inactive
        // interface, and start() goes no further on one that is not ready.
        for (auto& [key, e] : interfaces_) {
            const std::string text = key_text(key);
            PD_LOG_INFO("Device %s device_base::on_state_check, config change, stopping interface "
                        "%s\n",
                        id_.c_str(), text.c_str());
            e.iface->stop();
            PD_LOG_INFO("Device %s device_base::on_state_check, config change, stopped interface "
                        "%s\n",
                        id_.c_str(), text.c_str());
            PD_LOG_INFO("Device %s device_base::on_state_check, config change, starting interface "
                        "%s\n",
                        id_.c_str(), text.c_str());
            e.iface->start(basic);
            PD_LOG_INFO("Device %s device_base::on_state_check, config change, started interface "
                        "%s\n",
                        id_.c_str(), text.c_str());
        }
    }
    _broadcast_info();
    // Cleared while the write lock is still held, so a change made under the lock after this pass
    // sets the flag anew and is not lost.
    dirty_ = false;
    PD_LOG_INFO("Device %s device_base::on_state_check done\n", id_.c_str());
}

} // namespace ombi::devices
