/*
 * Keeps the state record of one interface and takes it through acceptance, start, stop and
 * removal, announcing the steps by signals. The public calls that change the state take lock_ for
 * writing; the underscore methods take no lock, so their caller must already hold it. Changes to
 * the record mark it dirty, and a queued slot then sends one copy for all the changes made in the
 * meantime. Nothing is broadcast until the interface has been accepted.
 */
#include "device_interface.h"

#include <QMetaObject>

#include "log.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {
const char* text(bool value) {
    return value ? "true" : "false";
}
} // namespace

device_interface::device_interface(std::string id, bool secondary)
    : id_(std::move(id)), secondary_(secondary) {
    register_provider_metatypes();
    PD_LOG_INFO("Interface %s device_interface::ctor\n", id_.c_str());
    // Queued so that on_removal runs from the event loop. It takes lock_ for writing, and a direct
    // call would block if removal were emitted by code that holds the lock.
    QObject::connect(this, &device_interface::removal, this, &device_interface::on_removal,
                     Qt::QueuedConnection);
}

device_interface::~device_interface() {
    // Waits for a writer still inside; nothing reaches the object after this.
    { read_locker wait(&lock_); }
    PD_LOG_INFO("Interface %s device_interface::dtor\n", id_.c_str());
}

pd::Device::Interface::State device_interface::state() const {
    read_locker locker(&lock_);
    return state_;
}

bool device_interface::is_accepted() const {
    read_locker locker(&lock_);
    return accepted_;
}

// Opens the way for state broadcasts but sends none itself: changes made earlier are in state_ and
// go out with the next change. The signal is emitted with the lock held, so a directly connected
// slot must not call back into a locking method.
void device_interface::accept() {
    PD_LOG_INFO("Interface %s device_interface::accept\n", id_.c_str());
    write_locker locker(&lock_);
    accepted_ = true;
    PD_LOG_INFO("Interface %s device_interface::accept q_emit accepted\n", id_.c_str());
    posting(this);
    Q_EMIT accepted(shared_from_this());
}

// Ends acceptance without stopping the interface or touching its status. A broadcast still in the
// queue is dropped, because on_broadcast_state tests accepted_ again.
void device_interface::revoke() {
    PD_LOG_INFO("Interface %s device_interface::revoke\n", id_.c_str());
    write_locker locker(&lock_);
    accepted_ = false;
    basic_info_.Clear();
    PD_LOG_INFO("Interface %s device_interface::revoke q_emit revoked\n", id_.c_str());
    posting(this);
    Q_EMIT revoked(shared_from_this());
}

void device_interface::reject() {
    PD_LOG_INFO("Interface %s device_interface::reject\n", id_.c_str());
    PD_LOG_INFO("Interface %s device_interface::reject q_emit rejected\n", id_.c_str());
    posting(this);
    Q_EMIT rejected(shared_from_this());
}

void device_interface::add_endpoint(const std::shared_ptr<ombi::router::endpoint_base>& endpoint) {
    PD_LOG_INFO("Interface %s device_interface::add_endpoint\n", id_.c_str());
    write_locker locker(&lock_);
    if (!endpoint)
        return;
    // Must come before the endpoint is replaced, while the old one can still be reached to take
    // its routes away. A null endpoint returned above, so the old routes then stay.
    unregister_routes();
    set_endpoint(endpoint);
}

void device_interface::set_capabilities(const Capabilities_Ptr& capabilities) {
    PD_LOG_INFO("Interface %s device_interface::set_capabilities\n", id_.c_str());
    write_locker locker(&lock_);
    if (!capabilities)
        return;
    capabilities_ = capabilities;
    PD_LOG_INFO("Interface %s device_interface::set_capabilities q_emit capabilities_added\n",
                id_.c_str());
    posting(this);
    Q_EMIT capabilities_added();
}

void device_interface::start(const pd::Device::Info::Basic& basic) {
    PD_LOG_INFO("Interface %s device_interface::start\n", id_.c_str());
    write_locker locker(&lock_);
    // A record without an id is no usable device, so the call is ignored and the earlier
    // basic_info_ stays.
    if (basic.id().empty())
        return;
    basic_info_ = basic;
    _start();
}

void device_interface::stop() {
    PD_LOG_INFO("Interface %s device_interface::stop\n", id_.c_str());
    write_locker locker(&lock_);
    // Makes a repeated stop harmless: the hooks and the stopped signal run once for each active
    // period.
    if (state_.status().active())
        _stop();
}

std::map<std::string, ombi::protocol::profiles_v2::Card> device_interface::get_feature_map() {
    return {};
}

// Shared body of the flag setters: get and set are the accessors of one Status field. Returns true
// if the value changed, and setting the same value again causes no broadcast.
bool device_interface::set_flag(const char* name, bool value,
                                bool (pd::Device::Interface::Status::*get)() const,
                                void (pd::Device::Interface::Status::*set)(bool)) {
    PD_LOG_INFO("Interface %s device_interface::%s(%s)\n", id_.c_str(), name, text(value));
    if ((state_.status().*get)() == value)
        return false;
    (state_.mutable_status()->*set)(value);
    _set_state_dirty();
    return true;
}

bool device_interface::_set_has_features(bool value) {
    return set_flag("_set_has_features", value, &pd::Device::Interface::Status::has_features,
                    &pd::Device::Interface::Status::set_has_features);
}

bool device_interface::_set_connected(bool value) {
    return set_flag("_set_connected", value, &pd::Device::Interface::Status::connected,
                    &pd::Device::Interface::Status::set_connected);
}

bool device_interface::_set_is_bootloader(bool value) {
    return set_flag("_set_is_bootloader", value, &pd::Device::Interface::Status::is_bootloader,
                    &pd::Device::Interface::Status::set_is_bootloader);
}

bool device_interface::_set_in_recovery(bool value) {
    return set_flag("_set_in_recovery", value, &pd::Device::Interface::Status::in_recovery,
                    &pd::Device::Interface::Status::set_in_recovery);
}

bool device_interface::_set_ready(bool value) {
    PD_LOG_INFO("Interface %s device_interface::_set_ready(%s)\n", id_.c_str(), text(value));
    if (state_.status().ready() == value)
        return false;
    state_.mutable_status()->set_ready(value);
    // An interface that is no longer ready cannot stay active. The flag is already false when
    // _stop runs, so its hooks see the interface as not ready.
    if (!value && state_.status().active())
        _stop();
    _set_state_dirty();
    return true;
}

bool device_interface::_set_battery_status(const pd::Device::BatteryStatus& value) {
    PD_LOG_INFO("Interface %s device_interface::_set_battery_status(state_of_charge:%d, "
                "charging_status:%d)\n",
                id_.c_str(), static_cast<int>(value.state_of_charge()),
                static_cast<int>(value.charging_status()));
    // Just these two fields decide whether the status is new; if another field alone differs, the
    // new value is neither stored nor broadcast.
    const auto& old = state_.status().battery_status();
    if (old.state_of_charge() == value.state_of_charge() &&
        old.charging_status() == value.charging_status())
        return false;
    *state_.mutable_status()->mutable_battery_status() = value;
    _set_state_dirty();
    return true;
}

void device_interface::_set_data(const pd::Device::Interface::Data& data) {
    PD_LOG_INFO("Interface %s device_interface::_set_data\n", id_.c_str());
    *state_.mutable_data() = data;
    _set_state_dirty();
}

// Tells the device that the hardware has forgotten its settings by raising a counter; the device's
// state check compares it with the last one and restarts the interfaces when it differs.
void device_interface::_set_lost_configuration() {
    std::uint32_t next = state_.status().configuration_id() + 1u;
    // Wrapping from 4294967295 gives 0, which is raised to 1, so a lost configuration never yields
    // the 0 of a status that has had none.
    if (next < 1u)
        next = 1u;
    PD_LOG_INFO("Interface %s device_interface::_set_lost_configuration model=%s next_id=%d\n",
                id_.c_str(), basic_info_.device_model().c_str(), static_cast<int>(next));
    state_.mutable_status()->set_configuration_id(next);
    _set_state_dirty();
}

// Merges changes: the first one queues a broadcast, and later ones find dirty_ set and ride along,
// since the state is copied when the slot runs.
void device_interface::_set_state_dirty() {
    if (dirty_) {
        PD_LOG_INFO("Interface %s device_interface::_set_state_dirty, already dirty\n",
                    id_.c_str());
        return;
    }
    // Leaves dirty_ false, so that the first change after acceptance can still queue a broadcast.
    if (!accepted_) {
        PD_LOG_INFO("Interface %s device_interface::_set_state_dirty, ignored because interface "
                    "not accepted\n",
                    id_.c_str());
        return;
    }
    dirty_ = true;
    PD_LOG_INFO("Interface %s device_interface::_set_state_dirty, invoking "
                "device_interface::on_broadcast_state\n",
                id_.c_str());
    posting(this);
    // The slot is looked up by name at run time: if it is renamed, this still compiles but no
    // state is sent. Queuing is needed because the caller holds the lock that the slot takes.
    QMetaObject::invokeMethod(this, "on_broadcast_state", Qt::QueuedConnection);
}

void device_interface::on_broadcast_state() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s device_interface::on_broadcast_state\n", id_.c_str());
    write_locker locker(&lock_);
    PD_LOG_INFO("Interface %s device_interface::on_broadcast_state locked\n", id_.c_str());
    if (!dirty_)
        return;
    // Cleared before the acceptance test, or an interface revoked in the meantime would stay dirty
    // and never queue another broadcast once accepted again.
    dirty_ = false;
    if (!accepted_)
        return;
    // Receivers get a snapshot of their own, so they can read it later without this lock while
    // state_ goes on changing.
    auto copy = std::make_shared<pd::Device::Interface::State>(state_);
    PD_LOG_INFO("Interface %s device_interface::on_broadcast_state q_emit interface_state_update\n",
                id_.c_str());
    posting(this);
    Q_EMIT interface_state_update(copy);
}

void device_interface::_start() {
    PD_LOG_INFO("Interface %s device_interface::_start\n", id_.c_str());
    if (!state_.status().ready()) {
        PD_LOG_INFO("Returning from Interface %s device_interface::_start since state status is "
                    "not ready\n",
                    id_.c_str());
        return;
    }
    // The order is fixed: preparation, then routes, then the start hook. The active flag follows
    // last, so the state never shows an interface as active before its routes exist.
    _on_will_start();
    register_routes();
    _on_start();
    PD_LOG_INFO("Interface %s device_interface::_start setting active true\n", id_.c_str());
    state_.mutable_status()->set_active(true);
    _set_state_dirty();
    PD_LOG_INFO("Interface %s device_interface::_start q_emit started\n", id_.c_str());
    posting(this);
    Q_EMIT started();
}

void device_interface::_stop() {
    PD_LOG_INFO("Interface %s device_interface::_stop\n", id_.c_str());
    // Mirrors _start: the first hook runs while the routes are still there, the second after they
    // are gone, and active is cleared at the end.
    _on_will_stop();
    unregister_routes();
    _on_stop();
    PD_LOG_INFO("Interface %s device_interface::_stop setting active false\n", id_.c_str());
    state_.mutable_status()->set_active(false);
    _set_state_dirty();
    PD_LOG_INFO("Interface %s device_interface::_stop q_emit stopped\n", id_.c_str());
    posting(this);
    Q_EMIT stopped();
}

// Last step in an interface's life: stops it, wipes its status and then reports it as rejected.
void device_interface::on_removal() {
    delivered(sender(), this);
    PD_LOG_INFO("Interface %s device_interface::on_removal\n", id_.c_str());
    {
        write_locker locker(&lock_);
        // Has to come before clear_status, which also wipes the active flag; after that the stop
        // hooks would be skipped and the routes left behind.
        if (state_.status().active())
            _stop();
        state_.clear_status();
        basic_info_.Clear();
        _set_state_dirty();
    }
    // Outside the block on purpose: the lock is released first, so slots connected to rejected may
    // call the locking methods.
    reject();
}

} // namespace ombi::devices
