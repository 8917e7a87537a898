/*
 * Presents one device reached through the devio library, either a peripheral or a receiver, as
 * schema records and Qt signals. Construction makes the first look under the write lock: it reads
 * the device's features, stores the data record, then the connection, battery and recovery state,
 * and subscribes to the device's events. Receiver events arrive later in the handlers below, which
 * convert the values and emit them, while battery events replace the stored status.
 * Advertisements, discovery states, passkeys and pairing states also pass through tracker_.
 * advertised_ and recovered_ hold back unchanged repeats until discovery state 0 clears them. A
 * mode switch restarts an active interface under the same lock.
 */
#include "devio_interface.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <google/protobuf/util/message_differencer.h>

#include <openssl/sha.h>

#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0003_firmware_info.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/ifeature_4540_kb_layout.h"
#include "devio/features/ifeature_8100_onboard_profiles.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "devio_helper.h"
#include "log.h"
#include "ombi/router/router.h"
#include "provider_config.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {

// The name-based (SHA-1) UUID of a device path, lower case without braces: what stands for a
// container id where the system has none, the same for every interface of one USB device.
std::string container_id_of(const std::string& path) {
    // The URL namespace of RFC 4122.
    static const unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    // The length is given because the namespace holds a zero byte, at which a plain C string would
    // end. SHA-1 must see all 16 bytes followed by the path.
    std::string input(reinterpret_cast<const char*>(ns), sizeof ns);
    input += path;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // The high half of byte 6 carries the UUID version, here 5 for SHA-1 names: 0xAB becomes 0x5B.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    // The two top bits of byte 8 carry the variant, binary 10: 0xFF becomes 0xBF and 0x12 becomes
    // 0x92, so the fourth group starts with 8, 9, a or b.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    // 32 hexadecimal digits, 4 hyphens and the closing zero. The last 4 of the 20 digest bytes are
    // dropped.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14],
                  digest[15]);
    return text;
}

// A feature lookup begun earlier, waited for as devio::get_feature waits for its own.
template <class T>
std::shared_ptr<T> feature_of(devio::future<std::shared_ptr<devio::IFeature>> lookup) {
    // Blocks until the lookup has finished. A device without the feature gives null here, which is
    // returned without setting an error.
    std::shared_ptr<devio::IFeature> feature = devio::get_sync(std::move(lookup));
    if (!feature)
        return nullptr;
    std::shared_ptr<T> cast = std::dynamic_pointer_cast<T>(feature);
    // A feature of another type is logged and left as the last error. The caller still gets null,
    // so it handles this case just like a missing feature.
    if (!cast) {
        devio::log_idevice_feature_cast_failure(feature,
                                                devio::readable_type_name(typeid(T)).c_str());
        devio::set_last_error(devio::ErrorCode::Failure, "cannot cast feature to proper type", 0);
    }
    return cast;
}

} // namespace

// Remembers a record under its key and makes room by dropping the key that was inserted first.
// Replacing a record does not renew its place: after putting A, B and A again, A is still the
// first to go.
template <class Record>
void devio_interface::bounded_map<Record>::put(const std::string& key,
                                               std::shared_ptr<Record> record) {
    auto it = records.find(key);
    if (it != records.end()) {
        // The key already stands in order. Pushing it again would leave a duplicate there, and a
        // later eviction would then name a key that is no longer in records.
        it->second = std::move(record);
        return;
    }
    // Room is made before the insertion, so put does not grow the map beyond max_remembered. The
    // key leaves both containers together, as they have to name the same keys.
    if (records.size() >= max_remembered) {
        records.erase(order.front());
        order.pop_front();
    }
    records.emplace(key, std::move(record));
    order.push_back(key);
}

// Takes over the device and does the complete first look before returning, so construction blocks
// on device reads. A battery reading passed in saves one of them.
devio_interface::devio_interface(std::shared_ptr<devio::IDevice> device,
                                 ombi::platform::clock& clock,
                                 std::optional<pd::Device::BatteryStatus> battery_at_arrival)
    : devio_base_interface(std::move(device)), clock_(clock),
      battery_at_arrival_(std::move(battery_at_arrival)), executor_(nullptr), tracker_(clock) {
    PD_LOG_INFO("Interface %s devio_interface::ctor\n", id().c_str());
    // Held until the constructor ends. A battery report that comes in on another thread meanwhile
    // waits for this lock, so it is stored after the first reading and not overwritten by it.
    write_locker locker(&lock());
    // The device that takes this interface reads the friendly name first thing: begun now, it
    // runs beside the reads of the first look below instead of after them.
    if (!devio_helper::is_receiver(device_))
        _start_friendly_name_read();
    _init_interface();
}

devio_interface::~devio_interface() {
    PD_LOG_INFO("Interface %s devio_interface::dtor\n", id().c_str());
}

// Methods that log both a start and a "done" line show an early return by the missing second line:
// set_host_mode on an interface already in host mode logs just the first.
void devio_interface::log_step(const char* step, bool done) const {
    PD_LOG_INFO("Interface %s devio_interface::%s%s\n", id().c_str(), step, done ? " done" : "");
}

// Works on a copy of the data record and stores it once, after the features have been read, so a
// half-filled record is never set. A read that fails leaves its field as it was in the copy and
// does not stop the rest. Runs under the constructor's write lock.
void devio_interface::_init_interface() {
    log_step("_init_interface", false);
    pd::Device::Interface::Data data = this->data();
    devio::IDevice& d = *device_;
    data.set_id(devio_helper::interface_id(d));
    data.set_type(pd::Device::Interface::DEVIO);
    data.set_pid(d.pid());

    auto firmware = devio::get_feature<devio::IFeature0003FirmwareInfo>(d);
    // The first lookup settles the device's protocol; the others, begun together now, wait
    // for the library one after another instead of each in turn.
    auto names_lookup = d.feature_by_type_async(typeid(devio::IFeature0005DeviceNameType));
    auto layout_lookup = d.feature_by_type_async(typeid(devio::IFeature4540KBLayout));
    auto profiles_lookup = d.feature_by_type_async(typeid(devio::IFeature8100OnboardProfiles));
    if (auto info = firmware) {
        std::string version;
        if (info->GetFwFormattedVersion(&version) && !version.empty())
            data.set_firmware_version(devio_helper::to_valid_utf8(version));
        // The call fills all of these together, but just the unit number is used, as decimal text
        // for the serial number.
        int count = 0, transport = 0, p1 = 0, p2 = 0, p3 = 0, ext = 0;
        std::uint32_t unit = 0;
        if (info->GetEntityCount(&count, &unit, &transport, &p1, &p2, &p3, &ext,
                                 devio::Cached::Yes))
            data.set_serial_number(std::to_string(unit));
        int extended = 0;
        if (info->GetExtendedModelId(&extended, devio::Cached::Yes))
            data.set_extended_model(static_cast<std::uint32_t>(extended));
    }
    // The fallback when the firmware feature is missing or its entity count cannot be read. A unit
    // number of 0 has already given the text "0", which is not empty, so it does not lead here.
    const auto receiver_above = d.receiver();
    if (receiver_above && data.serial_number().empty()) {
        // The device's own slot: each device behind one receiver has its own value.
        const std::uint32_t value = receiver_above->read_extended_pairing_value(
            static_cast<std::int32_t>(d.device_index()));
        data.set_serial_number(std::to_string(value));
    }
    const std::string path = d.path();
    // The id is made from the raw path, not from the cleaned text stored below: two paths that
    // differ just in invalid bytes may look alike once cleaned, yet still give different ids.
    // Connection kinds other than 0 get an empty id.
    data.set_container_id(d.connection_type() == 0 ? container_id_of(path) : std::string());
    data.set_path(devio_helper::to_valid_utf8(path));
    data.set_connection_type(devio_helper::from_connection_kind(d.connection_type()));

    if (auto names = feature_of<devio::IFeature0005DeviceNameType>(std::move(names_lookup))) {
        std::int32_t type = 0;
        if (names->GetDeviceType(&type))
            data.set_device_type(devio_helper::from_devio_device_type(type));
        std::string name;
        if (names->GetDeviceName(&name))
            data.set_device_name(devio_helper::to_valid_utf8(name));
    }
    // Has to come after the name and type feature above, because a receiver's fixed type and the
    // library's own name for it replace whatever that feature reported.
    auto as_receiver = std::dynamic_pointer_cast<devio::IReceiver>(device_);
    if (as_receiver) {
        data.set_device_type(pd::Device::RECEIVER);
        data.set_device_name(devio_helper::to_valid_utf8(d.name()));
        const auto kind = as_receiver->receiver_kind();
        // The receiver kind decides which events exist for it: Halcyn receivers report discovery
        // and pairing, while the others report changes of their pairing lock.
        if (kind == devio::ReceiverKind::Halcyn) {
            devio::Subscriber<devio::IIReceiver::HalcynDiscovery>::subscribe(
                devio::IReceiver::producer<devio::IIReceiver::HalcynDiscovery>(as_receiver),
                executor_);
            devio::Subscriber<devio::IIReceiver::HalcynPairing>::subscribe(
                devio::IReceiver::producer<devio::IIReceiver::HalcynPairing>(as_receiver),
                executor_);
        } else {
            devio::Subscriber<devio::IIReceiver::LockingChange>::subscribe(
                devio::IReceiver::producer<devio::IIReceiver::LockingChange>(as_receiver),
                executor_);
        }
    }
    if (auto layout = feature_of<devio::IFeature4540KBLayout>(std::move(layout_lookup))) {
        std::int32_t code = 0;
        if (layout->GetKeyboardLayout(&code))
            data.set_keyboard_layout(devio_helper::from_devio_keyboard_layout(code));
    }
    if (feature_of<devio::IFeature8100OnboardProfiles>(std::move(profiles_lookup)))
        data.set_has_onboard_mode(true);

    _set_data(data);
    _set_has_features(d.feature_count() != 0);
    _check_connected_state();

    // The two battery features are looked up independently of each other. A device with both is
    // subscribed to both, and as their handlers write the same status, the latest report wins. A
    // feature of an unexpected type sets the last error and the first look goes on.
    if (auto feature = d.feature_by_id(0x1004)) {
        if (auto battery = std::dynamic_pointer_cast<devio::IFeature1004UnifiedBattery>(feature))
            devio::Subscriber<devio::IIFeature1004UnifiedBattery::BatteryStatus>::subscribe(
                std::shared_ptr<devio::Producer<devio::IIFeature1004UnifiedBattery::BatteryStatus>>(
                    battery),
                executor_);
        else
            devio::set_last_error(devio::ErrorCode::WrongType, "cannot cast feature to proper type",
                                  0);
    }
    if (auto feature = d.feature_by_id(0x1000)) {
        if (auto level =
                std::dynamic_pointer_cast<devio::IFeature1000BatteryUnifiedLevelStatus>(feature))
            devio::Subscriber<devio::IIFeature1000BatteryUnifiedLevelStatus::Report>::subscribe(
                std::shared_ptr<
                    devio::Producer<devio::IIFeature1000BatteryUnifiedLevelStatus::Report>>(level),
                executor_);
        else
            devio::set_last_error(devio::ErrorCode::WrongType, "cannot cast feature to proper type",
                                  0);
    }
    log_step("_init_interface", true);
}

// Refreshes the connection, battery, recovery and bootloader state. The battery query can block on
// the device unless the arrival reading is still there to be used.
void devio_interface::_check_connected_state() {
    const bool connected = device_->connected();
    PD_LOG_INFO("Interface %s devio_interface::_check_connected_state connected=%s\n", id().c_str(),
                connected ? "true" : "false");
    _set_connected(connected);
    // The first look takes the reading made when the device was reported, if there is one.
    std::optional<pd::Device::BatteryStatus> battery = std::move(battery_at_arrival_);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset, a
    // second call would take that leftover for a reading instead of asking the device.
    battery_at_arrival_.reset();
    _set_battery_status(battery ? *battery : devio_helper::battery_status(device_));
    _set_in_recovery(devio_helper::in_recovery(device_));
    _set_is_bootloader(devio_helper::is_bootloader(device_));
}

// Returns true when the mode changed and false when the interface was in host mode already. An
// inactive interface just gets the new flag; an active one is stopped and started again around a
// renewal of its routes.
bool devio_interface::set_host_mode() {
    log_step("set_host_mode", false);
    write_locker locker(&lock());
    if (host_mode_)
        return false;
    if (status().active()) {
        _on_stop();
        unregister_routes();
        register_routes();
        // Starting again repeats the microphone check in _on_start, so a switch on an affected
        // device can broadcast the fix request once more.
        _on_start();
    }
    // Set after the restart, so whatever the stop, route and start steps run still sees the
    // previous mode.
    host_mode_ = true;
    log_step("set_host_mode", true);
    return true;
}

// The counterpart of set_host_mode, with the same restart order and the flag again changed last.
// Returns false when host mode was not on.
bool devio_interface::set_onboard_mode() {
    log_step("set_onboard_mode", false);
    write_locker locker(&lock());
    if (!host_mode_)
        return false;
    if (status().active()) {
        _on_stop();
        unregister_routes();
        register_routes();
        _on_start();
    }
    host_mode_ = false;
    log_step("set_onboard_mode", true);
    return true;
}

void devio_interface::reset_to_default_state() {
    log_step("reset_to_default_state", false);
    write_locker locker(&lock());
    log_step("reset_to_default_state", true);
}

void devio_interface::start_dfu() {
    log_step("start_dfu", false);
    write_locker locker(&lock());
    log_step("start_dfu", true);
}

void devio_interface::stop_dfu() {
    log_step("stop_dfu", false);
    write_locker locker(&lock());
    log_step("stop_dfu", true);
}

std::map<std::string, ombi::protocol::profiles_v2::Card> devio_interface::get_feature_map() {
    // The feature handlers give the default assignments; no kind of handler exists yet.
    return {};
}

void devio_interface::register_routes() {
    log_step("_on_register", false);
    log_step("_on_register", true);
}

void devio_interface::unregister_routes() {
    log_step("_on_unregister", false);
    devio_base_interface::unregister_routes();
    log_step("_on_unregister", true);
}

void devio_interface::_on_will_start() {
    log_step("_on_will_start", false);
    log_step("_on_will_start", true);
}

void devio_interface::_on_start() {
    log_step("_on_start", false);
    check_mic_defaults_issue();
    log_step("_on_start", true);
}

void devio_interface::_on_stop() {
    log_step("_on_stop", false);
    log_step("_on_stop", true);
}

void devio_interface::_prepare_dfu() {
    log_step("_prepare_dfu", false);
    log_step("_prepare_dfu", true);
}

// Asks for the microphone defaults fix when the configuration lists the product and its firmware
// major number is 168 or lower. An empty or unreadable version gives a warning and no request.
void devio_interface::check_mic_defaults_issue() {
    if (!provider_config::instance().needs_mic_defaults_fix(device_->pid()))
        return;
    const std::string& version = data().firmware_version();
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good version look out of range.
    errno = 0;
    char* end = nullptr;
    // Reading stops at the first character that is not a digit: "168.2.11" gives 168 and leads to
    // the broadcast, "169.0.1" gives 169 and does not.
    const long value = std::strtol(version.c_str(), &end, 10);
    // Out of range is out of 32 bits, as where a long has 32 bits: the same text gives the
    // same answer on every platform.
    if (end == version.c_str() || errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        PD_LOG_WARNING("Unable to parse firmware version from: %s\n", version.c_str());
        return;
    }
    if (value <= 168) {
        char path[128];
        std::snprintf(path, sizeof path, "/audio/%s/fix_moravel_mic_defaults",
                      basic_info().id().c_str());
        ombi::router::broadcast(path, nullptr);
    }
}

// ---- receiver events -------------------------------------------------------------------------

void devio_interface::onDiscoveryDeviceAdvertise(std::shared_ptr<devio::IDevice>,
                                                 devio::ProtocolType, devio::DeviceType kind,
                                                 int pid, std::string address, int, int psd,
                                                 devio::HalcynPairing::AuthenticationMethod flags,
                                                 std::string name) {
    log_step("onDiscoveryDeviceAdvertise", false);
    // Noted before the check for repeats, so the tracker gets the flags of each advertisement,
    // even one that is not passed on.
    tracker_.note_advertised(address, static_cast<std::uint8_t>(flags));
    auto record = std::make_shared<pd::Receiver::Advertise>();
    record->set_name(devio_helper::to_valid_utf8(name));
    record->set_device_address(devio_helper::to_valid_utf8(address));
    record->set_pid(static_cast<std::uint32_t>(pid));
    record->set_psd(static_cast<std::uint32_t>(psd));
    record->set_authentication_method(
        devio_helper::to_authentication_method(static_cast<std::uint8_t>(flags)));
    record->set_device_type(devio_helper::from_receiver_device_type(static_cast<int>(kind)));
    {
        // An advertisement equal in every field to the last one from its address ends here without
        // a signal; a changed name, for example, gets through. The block drops the read lock
        // before the write lock is requested, since a thread that asks for the write lock while
        // still reading can block itself.
        read_locker locker(&lock());
        auto it = advertised_.records.find(address);
        if (it != advertised_.records.end()) {
            const auto& last = *it->second;
            if (google::protobuf::util::MessageDifferencer::Equals(last, *record))
                return;
        }
    }
    write_locker locker(&lock());
    PD_LOG_INFO("Interface %s devio_interface::onDiscoveryDeviceAdvertise Q_EMIT "
                "halcyn_discovery_device_advertise\n",
                id().c_str());
    // Listeners get their own copy, so a slot that alters it cannot disturb the record kept for
    // the next comparison.
    auto copy = std::make_shared<pd::Receiver::Advertise>(*record);
    posting(this);
    // The write lock is still held, so a directly connected slot runs under it.
    Q_EMIT halcyn_discovery_device_advertise(copy);
    // Keyed by the raw address, as in the lookup above. If a full map has dropped an address, its
    // next advertisement counts as new and is emitted again.
    advertised_.put(address, record);
}

// Follows the same path as an advertisement, with its own map: compare under the read lock, then
// emit a copy and remember the record under the write lock. The unit id takes part in the
// comparison, so another unit at the same address is reported.
void devio_interface::onDiscoveryDeviceRecovery(std::shared_ptr<devio::IDevice>,
                                                devio::ProtocolType, int pid, std::string address,
                                                int, unsigned unit_id, std::string name) {
    log_step("onDiscoveryDeviceRecovery", false);
    auto record = std::make_shared<pd::Receiver::Recovery>();
    record->set_name(devio_helper::to_valid_utf8(name));
    record->set_device_address(devio_helper::to_valid_utf8(address));
    record->set_pid(static_cast<std::uint32_t>(pid));
    record->set_unit_id(unit_id);
    {
        read_locker locker(&lock());
        auto it = recovered_.records.find(address);
        if (it != recovered_.records.end()) {
            const auto& last = *it->second;
            if (google::protobuf::util::MessageDifferencer::Equals(last, *record))
                return;
        }
    }
    write_locker locker(&lock());
    PD_LOG_INFO("Interface %s devio_interface::onDiscoveryDeviceRecovery Q_EMIT "
                "halcyn_discovery_device_recovery\n",
                id().c_str());
    auto copy = std::make_shared<pd::Receiver::Recovery>(*record);
    posting(this);
    Q_EMIT halcyn_discovery_device_recovery(copy);
    recovered_.put(address, record);
}

void devio_interface::onDiscoveryStatusChange(std::shared_ptr<devio::IDevice>,
                                              devio::IIReceiver::HalcynDiscovery::State state,
                                              devio::IIReceiver::HalcynDiscovery::ErrorType error) {
    log_step("onDiscoveryStateChange", false);
    tracker_.on_discovery_state(static_cast<int>(state));
    // State 0 forgets the devices seen so far, so the next discovery reports them again even if
    // nothing about them changed. The lock ends with this block and is not held during the emit
    // below.
    if (static_cast<int>(state) == 0) {
        write_locker locker(&lock());
        advertised_.clear();
        recovered_.clear();
    }
    auto record = std::make_shared<pd::Receiver::Discovery>();
    record->set_error(static_cast<pd::Receiver::Discovery::Error>(
        devio_helper::from_devio_state(static_cast<int>(error))));
    record->set_state(static_cast<pd::Receiver::Discovery::State>(
        devio_helper::from_devio_state(static_cast<int>(state))));
    PD_LOG_INFO("Interface %s devio_interface::onDiscoveryStateChange Q_EMIT "
                "halcyn_discovery_state_change\n",
                id().c_str());
    posting(this);
    Q_EMIT halcyn_discovery_state_change(record);
}

// Nothing is remembered here and no lock is taken, so repeated states are emitted too.
void devio_interface::onLockingChange(std::shared_ptr<devio::IDevice>,
                                      devio::IIReceiver::LockingChange::State state,
                                      devio::IIReceiver::LockingChange::ErrorType error) {
    log_step("onLockingChange", false);
    auto record = std::make_shared<pd::Receiver::Locking>();
    record->set_error(devio_helper::from_locking_error(static_cast<int>(error)));
    record->set_state(devio_helper::from_locking_state(static_cast<int>(state)));
    PD_LOG_INFO(
        "Interface %s devio_interface::onLockingChange Q_EMIT varrow_locking_state_change\n",
        id().c_str());
    posting(this);
    Q_EMIT varrow_locking_state_change(record);
}

void devio_interface::onPassKeyDisplay(std::shared_ptr<devio::IDevice>, std::string address,
                                       std::vector<devio::Byte> passkey) {
    log_step("onPassKeyDisplay", false);
    tracker_.on_passkey_display(address, passkey);
    auto record = std::make_shared<pd::Receiver::PassKeyDisplay>();
    record->set_device_address(devio_helper::to_valid_utf8(address));
    // Built from the byte range, so the text is as long as the vector and a zero byte does not cut
    // it short.
    record->set_passkey(std::string(passkey.begin(), passkey.end()));
    PD_LOG_INFO("Interface %s devio_interface::onPassKeyDisplay Q_EMIT halcyn_passkey_display\n",
                id().c_str());
    posting(this);
    Q_EMIT halcyn_passkey_display(record);
}

void devio_interface::onPassKeyEntry(std::shared_ptr<devio::IDevice> receiver, std::string address,
                                     devio::IIReceiver::HalcynPairing::PassKeyCode code) {
    log_step("onPassKeyEntry", false);
    auto as_receiver = std::dynamic_pointer_cast<devio::IReceiver>(receiver);
    // The callback lets the tracker cancel the pairing on this receiver, and gives false if the
    // device is not a receiver. It captures a local by reference, so it must not be kept or called
    // after this function has returned.
    tracker_.on_passkey_entry(static_cast<int>(code), [&as_receiver] {
        return as_receiver ? as_receiver->halcyn_cancel_pairing() : false;
    });
    auto record = std::make_shared<pd::Receiver::PassKeyEntry>();
    record->set_device_address(devio_helper::to_valid_utf8(address));
    record->set_code(devio_helper::from_passkey_code(static_cast<int>(code)));
    PD_LOG_INFO("Interface %s devio_interface::onPassKeyEntry Q_EMIT halcyn_passkey_entry\n",
                id().c_str());
    posting(this);
    Q_EMIT halcyn_passkey_entry(record);
}

void devio_interface::onPairingStatusChange(std::shared_ptr<devio::IDevice> receiver,
                                            std::string address, int slot,
                                            devio::IIReceiver::HalcynPairing::State state,
                                            devio::IIReceiver::HalcynPairing::ErrorType error) {
    PD_LOG_INFO("Interface %s devio_interface::onPairingStateChange\n", id().c_str());
    auto record = std::make_shared<pd::Receiver::PairingState>();
    pd::Receiver::PairingState::State reported_state{};
    pd::Receiver::PairingState::Error reported_error{};
    // The tracker turns the raw state and error into the ones to report, so its answer goes into
    // the record instead of a direct conversion. Both start at their zero value.
    tracker_.on_pairing_status(static_cast<int>(state), static_cast<int>(error), &reported_state,
                               &reported_error);
    record->set_state(reported_state);
    record->set_error(reported_error);
    record->set_device_address(devio_helper::to_valid_utf8(address));
    // A slot of 0 or below is reported as 0. A plain cast would turn -1 into 4294967295.
    record->set_pairing_slot(slot > 0 ? static_cast<std::uint32_t>(slot) : 0u);
    if (auto as_receiver = std::dynamic_pointer_cast<devio::IReceiver>(receiver);
        as_receiver && slot > 0) {
        // Looks for the device in the reported slot, skipping null entries. Without a match,
        // paired_device stays unset, so readers have to check whether it is present.
        for (const auto& paired : as_receiver->devices_on_receiver())
            if (paired && static_cast<int>(paired->device_index()) == slot)
                *record->mutable_paired_device() = devio_helper::basic_info(paired);
    }
    PD_LOG_INFO("Interface %s devio_interface::onPairingStateChange Q_EMIT "
                "halcyn_pairing_state_change\n",
                id().c_str());
    posting(this);
    Q_EMIT halcyn_pairing_state_change(record);
}

// ---- battery events --------------------------------------------------------------------------

void devio_interface::onBatteryStatus(std::uint32_t state_of_charge,
                                      devio::IIFeature1004UnifiedBattery::BatteryLevel,
                                      devio::IIFeature1004UnifiedBattery::ChargingStatus charging,
                                      devio::IIFeature1004UnifiedBattery::ExternalPowerStatus) {
    log_step("onBatteryStatus", false);
    // Starts from an empty record, so a report replaces the whole stored status instead of being
    // merged into it. The level and the external power state are not kept.
    pd::Device::BatteryStatus status;
    status.set_state_of_charge(state_of_charge);
    status.set_charging_status(devio_helper::from_unified_battery_charging(charging));
    write_locker locker(&lock());
    _set_battery_status(status);
}

// The counterpart of onBatteryStatus for the older 0x1000 feature, with its own conversion of the
// charging status. The second value of the report is not stored.
void devio_interface::onBatteryLevelStatus(std::int16_t level, std::int16_t, std::int16_t status) {
    log_step("onBatteryLevelStatus", false);
    pd::Device::BatteryStatus battery;
    battery.set_state_of_charge(static_cast<std::uint32_t>(static_cast<std::int32_t>(level)));
    battery.set_charging_status(devio_helper::from_battery_level_status(status));
    write_locker locker(&lock());
    _set_battery_status(battery);
}

} // namespace ombi::devices
