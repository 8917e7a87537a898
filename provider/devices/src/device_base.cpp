/*
 * Gathers the interfaces through which one device is reachable into a single record, info_, and
 * answers routes from it. The constructor turns the support description into the set of interface
 * keys the device can hold, starts a thread for the device and registers the routes. add_interface
 * moves an accepted interface to that thread; its signals then come back as queued slots that
 * update its entry and ask for a state check. lock_ guards the entries, info_ and the defaults
 * against slots, routes and the provider's thread. The destructor needs its strict order: stop
 * interfaces, drain routes, hand objects back, end the thread.
 */
#include "device_base.h"

#include <cctype>
#include <cstdio>
#include <set>

#include <QMetaObject>

#include <google/protobuf/util/message_differencer.h>

#include <ombi/protocol/message.pb.h>
#include <ombi/protocol/onboard_profiles.pb.h>

#include "devio/core/receiver_interface.h"
#include "devio/runtime/devio_exception.h"
#include "devio_helper.h"
#include "log.h"
#include "ombi/devices/routes.h"
#include "ombi/router/router.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {

using ombi::protocol::Message;

// The device's own endpoint: routes only, the lifecycle of the base.
class device_endpoint : public ombi::router::endpoint_base {
public:
    using endpoint_base::endpoint_base;
};

// Identity of two interfaces' data: 1 the same device, 2 different devices, 0 cannot tell.
int identity(const pd::Device::Interface::Data& a, const pd::Device::Interface::Data& b) {
    // The first identifier that both sides have decides, and weaker ones are not consulted. With
    // equal types and serial numbers "A1" and "A2" the answer is 2 even if the container ids
    // match; with one serial empty, the container ids are compared instead. Serial numbers count
    // only between interfaces of the same type.
    if (a.type() == b.type() && !a.serial_number().empty() && !b.serial_number().empty())
        return a.serial_number() == b.serial_number() ? 1 : 2;
    if (!a.container_id().empty() && !b.container_id().empty())
        return a.container_id() == b.container_id() ? 1 : 2;
    if (!a.device_name().empty() && !b.device_name().empty())
        return a.device_name() == b.device_name() ? 1 : 2;
    return 0;
}

} // namespace

std::string device_base::key_text(const Id_Pair& key) {
    return pd::Device::Interface::Type_Name(static_cast<pd::Device::Interface::Type>(key.first)) +
           ":" + key.second;
}

// The id is the only argument, so format may hold one %s and no other conversion. Text beyond 255
// characters is cut off.
std::string device_base::path(const char* format) const {
    char text[256];
    std::snprintf(text, sizeof text, format, id_.c_str());
    return text;
}

// Must run on the thread that will offer the interfaces: it is remembered as home_thread_, and
// everything the device lets go is moved back to it.
device_base::device_base(std::string id, const ds::Device::Support& support)
    : support_(support), id_(std::move(id)), home_thread_(QThread::currentThread()) {
    register_provider_metatypes();
    static const int device_type_id =
        qRegisterMetaType<device_base::s_ptr>("ombi::devices::device_base::s_ptr");
    (void)device_type_id;
    for (const auto& mode : support_.modes()) {
        std::vector<Id_Pair> keys;
        for (const auto& i : mode.interfaces()) {
            const Id_Pair key{static_cast<std::int32_t>(i.type()), i.id()};
            // An interface named in several modes ends up as one entry: fields set in a later mode
            // replace earlier ones, and repeated fields such as the derivatives are appended. The
            // support lookups further down see this merged form, not a single mode's.
            support_interfaces_[key].MergeFrom(i);
            keys.push_back(key);
        }
        if (!keys.empty())
            modes_.push_back(std::move(keys));
    }
    endpoint_ = std::make_shared<device_endpoint>("device_base_" + id_);
    thread_.setObjectName(QString("device_base %1 thread").arg(QString::fromStdString(id_)));
    // Emitted on the thread itself, last: the destructor's wait takes over from here.
    QObject::connect(
        &thread_, &QThread::finished, &thread_, [thread = &thread_] { handed_over(thread); },
        Qt::DirectConnection);
    moveToThread(&thread_);
    thread_.start(QThread::InheritPriority);

    // Filled without the lock because the routes that read info_ are registered only further down.
    info_.set_id(id_);
    info_.set_state(pd::Device::ABSENT);
    info_.set_device_type(support_.type());
    info_.set_device_model(support_.model_id());
    info_.set_display_name(support_.display_name());
    info_.set_extended_display_name(support_.extended_display_name());
    info_.set_slot_prefix(support_.slot_prefix());
    info_.set_thumbnail(support_.thumbnail());
    info_.set_receiver(support_.receiver());
    info_.set_pairing_method(support_.pairing_method());

    register_routes();
    ombi::router::start_endpoint(endpoint_);
    if (!support_.depot().empty())
        on_depot_missing(support_.depot());
    // The endpoint is running by now and a request may already be reading info_, so the
    // capabilities are written under the lock.
    write_locker locker(&lock_);
    _set_capabilities(support_.has_capabilities() ? support_.capabilities() : pd::Capabilities());
}

device_base::~device_base() {
    {
        // Taking the write lock waits for whoever is still inside a locked section; those who lock
        // later see the flag set.
        write_locker locker(&lock_);
        destructing_ = true;
    }
    {
        read_locker locker(&lock_);
        for (auto& [key, e] : interfaces_) {
            e.iface->reset_to_default_state();
            e.iface->stop();
        }
    }
    endpoint_->unregister_routes();
    // Waits with lock_ released, because a handler still running needs that lock to finish. Once
    // this returns, no handler uses the bare this pointer that register_routes gave it.
    endpoint_->wait_until_idle();
    // On the device's own thread a blocking queued call would wait for itself, and so would wait()
    // below. The hand-back is therefore called directly here and the wait is left out.
    if (QThread::currentThread() == &thread_) {
        PD_LOG_ERROR("Device %s device_base::dtor runs on its own thread\n", id_.c_str());
        _hand_back_all();
    } else if (thread_.isRunning()) {
        posting(this);
        // Qt lets an object be moved away only by the thread it lives on, so the hand-back has to
        // run there. The call blocks until it is done, which keeps this object whole while the
        // other thread works on it.
        QMetaObject::invokeMethod(this, "_hand_back_all", Qt::BlockingQueuedConnection);
        taken_over(&thread_);
    }
    thread_.quit();
    if (QThread::currentThread() != &thread_) {
        thread_.wait();
        // What the thread did up to its end is over now.
        taken_over(&thread_);
    }
    // Released after the wait, when no slot on the device's thread can be using an entry any more.
    interfaces_.clear();
    endpoint_.reset();
    PD_LOG_INFO("Device %s device_base::dtor\n", id_.c_str());
}

pd::Device::Info device_base::info() const {
    read_locker locker(&lock_);
    return info_;
}

bool device_base::has_interface(const device_interface::s_ptr& iface) const {
    read_locker locker(&lock_);
    for (const auto& [key, e] : interfaces_)
        if (e.iface == iface)
            return true;
    return false;
}

// Gives the first match in the order of the keys, or null if there is none. It takes no lock
// itself, so the caller must hold lock_.
std::shared_ptr<devio_base_interface> device_base::_first_devio_interface() const {
    for (const auto& [key, e] : interfaces_)
        if (auto d = std::dynamic_pointer_cast<devio_base_interface>(e.iface))
            return d;
    return nullptr;
}

// Tells whether data fits beside the interfaces already held, and is not a pure question: a
// primary interface that passes pushes out held secondaries belonging to a different device. Call
// it with lock_ held for writing. An empty device takes only a primary interface first.
// revalidating means that the data belongs to an entry already in the map.
bool device_base::_accepts_interface(const Id_Pair& key, bool secondary,
                                     const pd::Device::Interface::Data& data, bool revalidating) {
    if (support_interfaces_.count(key) == 0)
        return false;
    if (interfaces_.empty())
        return !secondary;
    std::set<device_interface::s_ptr> to_revoke;
    bool matched = false;
    for (const auto& [k, e] : interfaces_) {
        // When an entry is checked again it meets itself here and must be skipped, or it would
        // confirm its own identity. For a new interface the same id means a duplicate, which is
        // refused.
        if (e.data.id() == data.id()) {
            if (revalidating)
                continue;
            return false;
        }
        switch (identity(data, e.data)) {
        case 2:
            // A conflict is settled in favour of the primary. If a secondary with serial "A" is
            // held and a primary of the same type with serial "B" is offered, the secondary is
            // marked to go; if the held one is primary, or the offered one secondary, the offer is
            // refused.
            if (secondary || !e.iface->is_secondary())
                return false;
            to_revoke.insert(e.iface);
            break;
        case 1: matched = true; break;
        default: break;
        }
    }
    // Here nothing contradicted the data. Without a confirmed match it still needs an id of its
    // own to be accepted.
    if (!matched && data.id().empty())
        return false;
    // Revoked only after the whole loop, for two reasons: a conflict found at a later entry
    // refuses the offer and must leave the device unchanged, and _reject_interface erases from the
    // map the loop was walking.
    for (const auto& iface : to_revoke) {
        _reject_interface(iface, true);
        _hand_back(iface);
        iface->revoke();
    }
    return true;
}

// Queued connections make the slots run from the event loop of the device's thread. A signal that
// an interface emits during a call made under lock_ thus does not enter, within that same call, a
// slot that takes lock_ again.
void device_base::_connect(const device_interface::s_ptr& iface) {
    auto* i = iface.get();
    const auto q = Qt::QueuedConnection;
    QObject::connect(i, &device_interface::rejected, this, &device_base::on_interface_reject, q);
    QObject::connect(i, &device_interface::interface_state_update, this,
                     &device_base::on_interface_state_update, q);
    QObject::connect(i, &device_interface::halcyn_discovery_device_advertise, this,
                     &device_base::on_interface_discovery_device_advertise, q);
    QObject::connect(i, &device_interface::halcyn_discovery_state_change, this,
                     &device_base::on_interface_discovery_state, q);
    QObject::connect(i, &device_interface::halcyn_discovery_device_recovery, this,
                     &device_base::on_interface_discovery_device_recovery, q);
    QObject::connect(i, &device_interface::halcyn_pairing_state_change, this,
                     &device_base::on_interface_pairing_state_update, q);
    QObject::connect(i, &device_interface::halcyn_passkey_display, this,
                     &device_base::on_interface_passkey_display, q);
    QObject::connect(i, &device_interface::halcyn_passkey_entry, this,
                     &device_base::on_interface_passkey_entry, q);
    QObject::connect(i, &device_interface::varrow_locking_state_change, this,
                     &device_base::on_interface_locking_state, q);
}

// Returns true once the device has taken the interface over, and false when the interface stays
// with the caller. Call it on the thread the interface lives on. The write lock is held to the
// end, including the waits for the device's answers, so routes and slots of this device stand
// still meanwhile.
bool device_base::add_interface(const device_interface::s_ptr& iface) {
    if (!iface)
        return false;
    PD_LOG_INFO("Device %s device_base::add_interface %s\n", id_.c_str(), iface->id().c_str());
    // Which interfaces the device can hold is fixed when it is made: one it does not name is
    // refused without the lock. A state check holds the lock while it waits for the device's
    // answers, and the provider's thread offers each new interface to every device.
    if (support_interfaces_.count(key_of(iface->state().data())) == 0) {
        PD_LOG_INFO("Device %s device_base::add_interface %s returning false\n", id_.c_str(),
                    iface->id().c_str());
        return false;
    }
    write_locker locker(&lock_);
    PD_LOG_INFO("Device %s device_base::add_interface %s locked\n", id_.c_str(),
                iface->id().c_str());
    const pd::Device::Interface::State state = iface->state();
    const Id_Pair key = key_of(state.data());
    if (iface->thread() != QThread::currentThread()) {
        // Only an interface on this thread can be moved to the device's.
        PD_LOG_ERROR("Device %s device_base::add_interface %s lives on another thread, refused\n",
                     id_.c_str(), iface->id().c_str());
        return false;
    }
    // Comes after the other checks because accepting may already revoke held secondaries; a
    // refusal after this point would have lost them for nothing.
    if (!_accepts_interface(key, iface->is_secondary(), state.data(), false)) {
        PD_LOG_INFO("Device %s device_base::add_interface %s returning false\n", id_.c_str(),
                    iface->id().c_str());
        return false;
    }
    entry& e = interfaces_[key];
    e.status = state.status();
    e.data = state.data();
    e.iface = iface;
    iface->moveToThread(&thread_);
    _connect(iface);
    iface->accept();
    iface->add_endpoint(endpoint_);
    // A newcomer is brought to the mode and capabilities the device already has, so that its
    // interfaces do not differ.
    if (info_.onboard_mode())
        iface->set_onboard_mode();
    else
        iface->set_host_mode();
    if (capabilities_)
        iface->set_capabilities(capabilities_);
    _update_interface_status(e);
    // Only queued here. A state check needs the lock, which this function keeps until it returns,
    // so the check finds the fields filled in below.
    _request_state_check();

    if (auto devio_iface = std::dynamic_pointer_cast<devio_base_interface>(iface)) {
        const std::shared_ptr<devio::IDevice> d = devio_iface->device();
        if (d) {
            info_.set_bus_port(d->device_index());
            info_.set_connection_type(devio_helper::from_connection_kind(d->connection_type()));
            info_.set_pid(d->pid());
            info_.set_unit_id(devio_helper::unit_id(d));
            info_.set_extended_model_id(devio_helper::extended_model_id(d));
            info_.set_device_model(devio_helper::model_id(*d));
            info_.set_path(devio_helper::to_valid_utf8(d->path()));
            if (!devio_helper::is_receiver(d)) {
                info_.set_display_name(devio_helper::name(d));
                // The entry keeps the real answer, empty if there was none, while info_ gets a
                // substitute. Code that must know whether the device has a name of its own has to
                // look at the entry.
                e.friendly_name =
                    devio_helper::wait_friendly_name(devio_iface->take_friendly_name());
                info_.set_friendly_name(e.friendly_name.value_or("Ombi Device"));
                // Pairing information is optional: if the library throws its own exception, the
                // interface stays accepted and the device type keeps its earlier value. Both
                // branches fetch the answer before they write any of it, so a failed request
                // leaves no half-filled record.
                try {
                    if (d->on_halcyn_receiver()) {
                        const auto pairing = d->halcyn_pairing_info_async().get();
                        auto* h = info_.mutable_halcyn_pairing_info();
                        h->set_authentication_method(
                            devio_helper::to_authentication_method(pairing.auth_flags));
                        h->set_entropy_length(static_cast<std::uint32_t>(pairing.entropy_length));
                        h->set_in_recovery_state(pairing.in_recovery);
                        info_.set_device_type(
                            devio_helper::from_receiver_device_type(pairing.device_type));
                    } else {
                        const bool kind2 = d->on_kind2_receiver();
                        const auto pairing = d->pairing_info_async().get();
                        info_.set_device_type(
                            devio_helper::from_receiver_device_type(pairing.device_type));
                        // Needs the device type set just above. Only a mouse or a keyboard gets a
                        // general name; other types keep the empty one.
                        if (kind2 && info_.display_name().empty()) {
                            if (info_.device_type() == pd::Device::MOUSE)
                                info_.set_display_name("Wireless Mouse");
                            else if (info_.device_type() == pd::Device::KEYBOARD)
                                info_.set_display_name("Wireless Keyboard");
                        }
                    }
                } catch (const devio::DevioException& ex) {
                    PD_LOG_INFO("Device %s device_base::add_interface %s no pairing information: "
                                "%s\n",
                                id_.c_str(), iface->id().c_str(), ex.what());
                }
            }
            _register_receiver_routes(d);
        }
    }
    PD_LOG_INFO("Device %s device_base::add_interface %s returning true\n", id_.c_str(),
                iface->id().c_str());
    return true;
}

// Must run on the device's own thread, since it pushes objects away from there. It takes no lock:
// the destructor has drained the routes and stands still until this is done, and the slots share
// this thread.
void device_base::_hand_back_all() {
    delivered(sender(), this);
    // The interfaces (and this object) go back to the thread that made the device before its
    // own thread ends: their queued work (a removal) must still run, and an interface offered
    // to another device must be movable from there.
    for (auto& [key, e] : interfaces_) {
        QObject::disconnect(e.iface.get(), nullptr, this, nullptr);
        if (e.iface->thread() == QThread::currentThread())
            e.iface->moveToThread(home_thread_);
    }
    // This object goes last, because after the move the code is no longer running on the thread
    // the object belongs to.
    moveToThread(home_thread_);
    handed_over(&thread_);
}

void device_base::_hand_back(const device_interface::s_ptr& iface) {
    // An interface a device lets go returns to the provider's thread, where it is offered
    // again or released.
    if (iface->thread() == home_thread_)
        return;
    if (iface->thread() == QThread::currentThread()) {
        iface->moveToThread(home_thread_);
        return;
    }
    PD_LOG_ERROR("Device %s device_base::_hand_back %s from a thread it does not live on\n",
                 id_.c_str(), iface->id().c_str());
}

// Removes an interface from the device and cuts the signals in both directions, without telling
// the interface. The caller holds lock_ for writing. The loss can leave a secondary that no longer
// fits, so the remaining ones are judged again.
void device_base::_reject_interface(const device_interface::s_ptr& given, bool request_check) {
    // Held here: a caller may pass the entry's own pointer, which the erase below frees.
    const device_interface::s_ptr iface = given;
    PD_LOG_INFO("Device %s device_base::_reject_interface %s\n", id_.c_str(), iface->id().c_str());
    const Id_Pair key = key_of(iface->state().data());
    auto it = interfaces_.find(key);
    // The key alone is not enough: another interface may hold the same key by now, and its entry
    // must stay. The signals of the given interface are cut in either case.
    if (it != interfaces_.end() && it->second.iface == iface) {
        interfaces_.erase(it);
        std::vector<device_interface::s_ptr> collected;
        // Passing true for secondary matters here: in that case a conflict just returns false, so
        // the check does not revoke anything and cannot erase from the map during this walk. The
        // misfits are collected and removed afterwards.
        for (auto& [k, e] : interfaces_)
            if (e.iface->is_secondary() && !_accepts_interface(k, true, e.data, true))
                collected.push_back(e.iface);
        // Called with false, so that the nested removals leave the state check to the single
        // request below.
        for (const auto& other : collected)
            _revoke_interface(other, false);
        if (request_check)
            _request_state_check();
        if (iface->is_secondary()) {
            PD_LOG_INFO("Device %s device_base::_reject_interface, q_emit identifiers_changed\n",
                        id_.c_str());
            posting(this);
            // Runs while the caller still holds lock_, as on_interface_reject does, so a slot
            // connected directly would be called inside the locked section.
            Q_EMIT identifiers_changed(shared_from_this());
        }
    }
    QObject::disconnect(iface.get(), nullptr, this, nullptr);
    QObject::disconnect(this, nullptr, iface.get(), nullptr);
}

// Removal for cases where the device, not the interface, decides. The signals are cut before
// revoke(), so whatever the interface emits in response does not come back to this device.
void device_base::_revoke_interface(const device_interface::s_ptr& given, bool request_check) {
    // Held for the same reason as in _reject_interface.
    const device_interface::s_ptr iface = given;
    _reject_interface(iface, request_check);
    _hand_back(iface);
    iface->revoke();
}

// The interface has given itself up, so unlike _revoke_interface this does not call revoke() on
// it.
void device_base::on_interface_reject(const device_interface::s_ptr& interface_ptr) {
    delivered(sender(), this);
    if (!interface_ptr)
        return;
    PD_LOG_INFO("Device %s device_base::on_interface_reject %s (slot for rejected)\n", id_.c_str(),
                interface_ptr->id().c_str());
    write_locker locker(&lock_);
    _reject_interface(interface_ptr, true);
    _hand_back(interface_ptr);
}

void device_base::on_interface_state_update(const device_interface::State_Ptr& state) {
    delivered(sender(), this);
    if (!state)
        return;
    const Id_Pair key = key_of(state->data());
    const std::string text = key_text(key);
    PD_LOG_INFO("Device %s device_base::on_interface_state_update %s (slot for "
                "interface_state_update)\n",
                id_.c_str(), text.c_str());
    write_locker locker(&lock_);
    PD_LOG_INFO("Device %s device_base::on_interface_state_update %s, locked\n", id_.c_str(),
                text.c_str());
    // The signal was queued, so its interface may have been removed in the meantime; then there is
    // no entry and the update is dropped.
    auto it = interfaces_.find(key);
    if (it != interfaces_.end()) {
        entry& e = it->second;
        const pd::Device::Interface::Status old = e.status;
        // A changed serial number or container id can reveal that the interface belongs to another
        // device, for instance when an empty serial becomes "B" beside a held "A" of the same
        // type. It then has to pass the acceptance check again.
        if (state->data().serial_number() != e.data.serial_number() ||
            state->data().container_id() != e.data.container_id()) {
            if (!_accepts_interface(key, e.iface->is_secondary(), state->data(), true)) {
                // This erases the entry that e refers to, so e must not be touched afterwards and
                // the slot ends here.
                _revoke_interface(e.iface, true);
                return;
            }
            PD_LOG_INFO("Device %s device_base::on_interface_state_update %s, q_emit "
                        "identifiers_changed\n",
                        id_.c_str(), text.c_str());
            posting(this);
            Q_EMIT identifiers_changed(shared_from_this());
        }
        e.data = state->data();
        e.status = state->status();
        // Only the step from inactive to active reads the feature map again. Clearing the merged
        // defaults makes the next request rebuild them with the new map.
        if (!old.active() && e.status.active()) {
            e.defaults = e.iface->get_feature_map();
            defaults_.Clear();
        }
        _update_interface_status(e);
        _request_state_check();
    }
    PD_LOG_INFO("Device %s device_base::on_interface_state_update %s done\n", id_.c_str(),
                text.c_str());
}

// The order of the tests sets the priority: ready wins over features, and features over a mere
// connection. An interface that is not ready but has features and reports both recovery and
// bootloader becomes RECOVERY; one without features is PRESENT if connected and NOT_CONNECTED
// otherwise.
void device_base::_update_interface_status(entry& e) {
    const std::string text = key_text(key_of(e.data));
    PD_LOG_INFO("Device %s device_base::_update_interface_status %s\n", id_.c_str(), text.c_str());
    const auto& s = e.status;
    if (s.ready())
        e.effective_state = s.active() ? pd::Device::ACTIVE : pd::Device::INITIALIZING;
    else if (s.has_features())
        e.effective_state = s.in_recovery()     ? pd::Device::RECOVERY
                            : s.is_bootloader() ? pd::Device::REQUIRES_UPDATE
                                                : pd::Device::INACTIVE;
    else
        e.effective_state = s.connected() ? pd::Device::PRESENT : pd::Device::NOT_CONNECTED;
    PD_LOG_INFO("Device %s device_base::_update_interface_status %s effective state %s\n",
                id_.c_str(), text.c_str(), pd::Device::State_Name(e.effective_state).c_str());
    // The first known type stays; a later interface reporting another one does not replace it.
    if (info_.device_type() == pd::Device::INVALID_TYPE && e.data.device_type() != 0)
        info_.set_device_type(e.data.device_type());
    const auto connection = e.data.connection_type();
    if (connection == pd::Device::Interface::WIRELESS ||
        connection == pd::Device::Interface::BLUETOOTH || connection == pd::Device::Interface::BLE)
        info_.set_has_wireless_interface(true);
    // Only the low byte of the supported extended model is compared. If it is 0x0102, an interface
    // reporting 2 is the base model and changes nothing, while one reporting 3 is looked up among
    // the derivatives. The first derivative with that number replaces just the fields it fills in.
    auto support = support_interfaces_.find(key_of(e.data));
    if (support != support_interfaces_.end() && s.has_features() &&
        e.data.extended_model() != (support->second.extended_model() & 0xFFu)) {
        for (const auto& derivative : support->second.derivatives()) {
            if (derivative.extended_model() != e.data.extended_model())
                continue;
            if (!derivative.model_id().empty())
                info_.set_device_model(derivative.model_id());
            if (!derivative.display_name().empty())
                info_.set_display_name(derivative.display_name());
            if (!derivative.extended_display_name().empty())
                info_.set_extended_display_name(derivative.extended_display_name());
            if (!derivative.thumbnail().empty())
                info_.set_thumbnail(derivative.thumbnail());
            if (derivative.has_capabilities())
                _set_capabilities(derivative.capabilities());
            break;
        }
    }
    // Zero counts as no layout. The remembered value keeps repeated updates from asking for the
    // same depot again: with prefix "p", a layout named "ABC" asks for "p_abc" once, until the
    // layout changes.
    const auto layout = static_cast<std::int32_t>(e.data.keyboard_layout());
    if (layout != 0 && layout != keyboard_layout_) {
        keyboard_layout_ = layout;
        std::string name = ombi::protocol::devices::Keyboard::Layout_Name(e.data.keyboard_layout());
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        on_depot_missing(support_.depot_prefix() + "_" + name);
    }
}

// Needs lock_ held for writing. Each call makes a new shared object instead of changing the old
// one, so whoever still holds the earlier pointer does not see its content change.
void device_base::_set_capabilities(const pd::Capabilities& capabilities) {
    *info_.mutable_capabilities() = capabilities;
    capabilities_ = std::make_shared<pd::Capabilities>(capabilities);
    for (auto& [key, e] : interfaces_)
        e.iface->set_capabilities(capabilities_);
}

// Folds a burst of requests into one check: of three in a row, the first sets dirty_ and posts the
// call, and the other two only log. Nothing is posted again until dirty_ has been reset. The flag
// has no lock of its own, so callers hold lock_.
void device_base::_request_state_check() {
    if (!dirty_) {
        PD_LOG_INFO("Device %s device_base::_request_state_check, invoking on_state_check\n",
                    id_.c_str());
        dirty_ = true;
        posting(this);
        QMetaObject::invokeMethod(this, "on_state_check", Qt::QueuedConnection);
    } else {
        PD_LOG_INFO("Device %s device_base::_request_state_check, already dirty\n", id_.c_str());
    }
}

// Compares with the last record sent, so checks that change nothing stay silent. Receivers get a
// copy, which they can read without lock_ while info_ moves on.
void device_base::_broadcast_info() {
    PD_LOG_INFO("Device %s device_base::_broadcast_info\n", id_.c_str());
    if (google::protobuf::util::MessageDifferencer::Equals(info_, last_emitted_))
        return;
    last_emitted_ = info_;
    PD_LOG_INFO("Device %s device_base::_broadcast_info, q_emit state_changed\n", id_.c_str());
    auto record = std::make_shared<pd::Device::Info>(info_);
    posting(this);
    Q_EMIT state_changed(record);
}

// Fills the merged list only when it is empty, so it must be cleared whenever an entry's defaults
// change. emplace keeps the first card for a slot: if two interfaces both offer "s1", the one with
// the lower key wins. The caller holds lock_ for writing.
void device_base::_build_defaults() {
    if (defaults_.assignments_size() > 0)
        return;
    std::map<std::string, ombi::protocol::profiles_v2::Card> merged;
    for (const auto& [key, e] : interfaces_)
        for (const auto& [slot, card] : e.defaults)
            merged.emplace(slot, card);
    for (const auto& [slot, card] : merged) {
        auto* a = defaults_.add_assignments();
        a->set_slot_id(slot);
        *a->mutable_card() = card;
    }
}

void device_base::on_depot_arrival(const std::string&) {
    write_locker locker(&lock_);
}

void device_base::on_depot_missing(const std::string&) {}

// ---- routes -----------------------------------------------------------------------------------

void device_base::register_routes() {
    using namespace std::placeholders;
    // The handlers capture a bare this, which is why the destructor unregisters them and waits for
    // the endpoint to fall idle before any member goes.
    auto& e = *endpoint_;
    e.register_get(
        path(routes::info), [this](const auto& r) { return on_get_info(r); },
        std::make_shared<pd::Device::Info>());
    e.register_get(
        path(routes::interface_list), [this](const auto& r) { return on_get_interface_list(r); },
        std::make_shared<pd::Device::Interface::State::List>());
    e.register_route(
        {Message::GET, Message::SET}, path(routes::onboard_mode),
        [this](const auto& r) { return on_onboard_mode(r); },
        std::make_shared<ombi::protocol::onboard_profiles::OnboardMode>());
    e.register_get(
        path(routes::defaults), [this](const auto& r) { return on_get_defaults(r); },
        std::make_shared<ombi::protocol::profiles_v2::Defaults>());
    e.register_route(
        {Message::GET, Message::SET}, path(routes::masked_zones),
        [](const auto& r) { return r->complete(); }, std::make_shared<pd::MaskedZones>());
    e.register_route(
        {Message::GET, Message::SET}, path(routes::persistent_data),
        [this](const auto& r) { return on_persistent_data(r); },
        std::make_shared<pd::PersistentData>());
}

ombi::router::request::status device_base::on_get_info(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    return r->complete(info_);
}

ombi::router::request::status
device_base::on_get_interface_list(const ombi::router::request_ptr& r) {
    // One lock spans the basic info and all entries, so the list shows a single moment and not a
    // mix of two updates.
    read_locker locker(&lock_);
    pd::Device::Interface::State::List list;
    *list.mutable_basic_info() = devio_helper::basic_info_from_info(info_);
    for (const auto& [key, e] : interfaces_) {
        auto* s = list.add_interface_states();
        *s->mutable_status() = e.status;
        *s->mutable_data() = e.data;
    }
    return r->complete(list);
}

ombi::router::request::status device_base::on_onboard_mode(const ombi::router::request_ptr& r) {
    write_locker locker(&lock_);
    return r->complete();
}

ombi::router::request::status device_base::on_get_defaults(const ombi::router::request_ptr& r) {
    // A write lock although this only answers a GET, since the first request after a change builds
    // defaults_.
    write_locker locker(&lock_);
    _build_defaults();
    const ombi::protocol::profiles_v2::Defaults copy = defaults_;
    return r->complete(copy);
}

ombi::router::request::status device_base::on_persistent_data(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    return r->complete();
}

} // namespace ombi::devices
