/*
 * Turns the connection events of one device into status flags, and those flags into readiness. The
 * constructor ties the interface's own signals to its slots by queued connections, so an event
 * runs later from the event loop and not inside the emitter. The slots take the write lock and
 * call the derived class's _init_interface or _check_connected_state where the device must be read
 * again. _check_ready then works out the ready flag from the flags just changed. Beside this runs
 * one friendly-name read, started during a look at the device and handed out once.
 */
#include "devio_base_interface.h"

#include <cstdio>

#include "devio_helper.h"
#include "log.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {
// Hexadecimal without padding: pid 0x1a gives "0x1a", a null device "0x0". The prefix, eight
// digits at most and the terminator fit in the 16 bytes.
std::string name_of(const std::shared_ptr<devio::IDevice>& device) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", device ? device->pid() : 0u);
    return text;
}
} // namespace

// The base class is initialised before device_, so name_of sees the pointer before it is moved
// from.
devio_base_interface::devio_base_interface(std::shared_ptr<devio::IDevice> device)
    : device_interface(name_of(device), false), device_(std::move(device)) {
    PD_LOG_INFO("Interface %s devio_base_interface::ctor\n", id().c_str());
    // Queued although sender and receiver are one object: the slots take the non-recursive lock,
    // and a direct call from code that holds it would deadlock. The slots are virtual, so an
    // override in a derived class is the one that runs.
    QObject::connect(this, &device_interface::lost_configuration, this,
                     &devio_base_interface::on_lost_configuration, Qt::QueuedConnection);
    QObject::connect(this, &device_interface::device_connect, this,
                     &devio_base_interface::on_connect, Qt::QueuedConnection);
    QObject::connect(this, &device_interface::device_disconnect, this,
                     &devio_base_interface::on_disconnect, Qt::QueuedConnection);
    QObject::connect(this, &device_interface::capabilities_added, this,
                     &devio_base_interface::on_capabilities_added, Qt::QueuedConnection);
    QObject::connect(this, &devio_base_interface::restart, this, &devio_base_interface::on_restart,
                     Qt::QueuedConnection);
}

devio_base_interface::~devio_base_interface() {
    // Nobody took the read: it may still be running, and ends unread.
    if (friendly_name_ && friendly_name_->valid())
        friendly_name_->ignore();
}

// The caller gets its own reference, which stays good after the lock is released.
std::shared_ptr<devio::IDevice> devio_base_interface::device() const {
    read_locker locker(&lock());
    return device_;
}

devio::future<std::string> devio_base_interface::take_friendly_name() {
    {
        write_locker locker(&lock());
        if (friendly_name_) {
            devio::future<std::string> started = std::move(*friendly_name_);
            // Moving the future out leaves the optional engaged; without the reset the next caller
            // would be handed an emptied future.
            friendly_name_.reset();
            return started;
        }
    }
    // Outside the lock, because this asks the device for its feature, and readers of the state
    // would be held up meanwhile.
    return devio_helper::friendly_name(device_);
}

void devio_base_interface::_start_friendly_name_read() {
    // A read a former look started and nobody took is stale by now.
    if (friendly_name_ && friendly_name_->valid())
        friendly_name_->ignore();
    friendly_name_ = devio_helper::friendly_name_async(device_);
}

void devio_base_interface::on_connect() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s devio_base_interface::on_connect (slot for connect)\n", id().c_str());
    {
        write_locker locker(&lock());
        // Connected without features: the last look found the link up but could not read
        // the device (it looked while the link was still coming up). Only a new look gets
        // the interface out of that state, so a connect takes one.
        if (!status().connected() || !status().has_features()) {
            _init_interface();
            // The look may have changed flags that readiness depends on, so it is worked out again
            // under the same lock.
            _check_ready();
        }
    }
    PD_LOG_INFO("Interface %s devio_base_interface::on_connect done\n", id().c_str());
}

// Serves both a real disconnect and an unresponsive device, since the enumerator emits the same
// signal for them. With both flags already clear, a repeated event changes nothing.
void devio_base_interface::on_disconnect() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s devio_base_interface::on_disconnect (slot for disconnect)\n",
                id().c_str());
    {
        write_locker locker(&lock());
        if (status().connected() || status().has_features()) {
            _set_connected(false);
            _check_ready();
        }
    }
    PD_LOG_INFO("Interface %s devio_base_interface::on_disconnect done\n", id().c_str());
}

void devio_base_interface::on_lost_configuration() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s devio_base_interface::on_lost_configuration (slot for "
                "lost_configuration)\n",
                id().c_str());
    {
        write_locker locker(&lock());
        _set_lost_configuration();
    }
    PD_LOG_INFO("Interface %s devio_base_interface::on_lost_configuration done\n", id().c_str());
}

// Runs after a firmware change, whatever the flags say. Readiness comes last because it is
// computed from the flags that _check_connected_state has just refreshed.
void devio_base_interface::on_restart() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s devio_base_interface::on_restart (slot for restart)\n", id().c_str());
    {
        write_locker locker(&lock());
        _set_lost_configuration();
        _check_connected_state();
        _check_ready();
    }
    PD_LOG_INFO("Interface %s devio_base_interface::on_restart done\n", id().c_str());
}

void devio_base_interface::on_capabilities_added() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s devio_base_interface::on_capabilities_added (slot for "
                "capabilities_added)\n",
                id().c_str());
    {
        write_locker locker(&lock());
        _check_ready();
    }
    PD_LOG_INFO("Interface %s devio_base_interface::on_capabilities_added done\n", id().c_str());
}

// Ready needs four things at once: features, a link, no bootloader and capabilities. A connected
// device with features and capabilities that runs its bootloader is therefore not ready, and the
// log names " bootloader," as the reason. The caller holds the write lock, as _set_ready demands.
void devio_base_interface::_check_ready() {
    const auto& s = status();
    const bool has_capabilities = capabilities() != nullptr;
    const bool ready = s.has_features() && s.connected() && !s.is_bootloader() && has_capabilities;
    if (ready) {
        PD_LOG_INFO("Interface %s devio_base_interface::_check_ready, is ready\n", id().c_str());
    } else {
        PD_LOG_INFO(
            "Interface %s devio_base_interface::_check_ready, is not ready because:%s%s%s%s\n",
            id().c_str(), s.has_features() ? "" : " !has_features,",
            s.connected() ? "" : " !connected,", s.is_bootloader() ? " bootloader," : "",
            has_capabilities ? "" : " !capabilities,");
    }
    _set_ready(ready);
}

} // namespace ombi::devices
