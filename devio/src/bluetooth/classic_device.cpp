/*
 * Represents one Bluetooth device by its address: answers questions about it by asking the bus,
 * and passes the bus's link events on to subscribers. The bus is held weakly, so each query first
 * locks it; when it is gone, most of them set ShuttingDown. Queries about connection, name and
 * pairing also start the bus if needed. The last known connection and its radio are kept under
 * m_state_mutex, which is released while the bus is asked.
 */
#include "devio/bluetooth/classic_device.h"

#include <cstdio>

#include "devio/bluetooth/classic_bus.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

// A macro, so that __PRETTY_FUNCTION__ names the calling method.
#define RECORD_LOG(...)                                                                            \
    xlog_print(xlog_default_tag, xlog_level_info, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace {
// A record's own bus types are 2 and 3; this one asks for the stored state only.
constexpr int stored_state_only = 5;
} // namespace

// Writes the low 48 bits in uneven groups of two, one and three bytes: 0x001122334455 becomes
// "0011:22:334455". That is 14 characters and the terminator, which fits the 16 bytes; higher bits
// are dropped.
std::string bluetoothAddressText(std::uint64_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X:%02X:%02X%02X%02X",
                  static_cast<unsigned>((address >> 40) & 0xFF),
                  static_cast<unsigned>((address >> 32) & 0xFF),
                  static_cast<unsigned>((address >> 24) & 0xFF),
                  static_cast<unsigned>((address >> 16) & 0xFF),
                  static_cast<unsigned>((address >> 8) & 0xFF),
                  static_cast<unsigned>(address & 0xFF));
    return text;
}

BluetoothClassicDevice::BluetoothClassicDevice(const std::shared_ptr<BluetoothClassicBus>& bus,
                                               std::string address_text, std::uint64_t address,
                                               int bus_type)
    : m_address_text(std::move(address_text)), m_bus(bus), m_address(address),
      m_bus_type(bus_type) {
    // The record's notices use the same executor as the bus. Without a bus none is set here.
    if (bus)
        set_executor(bus->executor());
    RECORD_LOG("BluetoothClassicDevice constructor");
}

BluetoothClassicDevice::~BluetoothClassicDevice() {
    RECORD_LOG("BluetoothClassicDevice::~BluetoothClassicDevice enter");
    RECORD_LOG("BluetoothClassicDevice::~BluetoothClassicDevice exit");
}

// Asks the bus and stores the answer. When no answer comes, the last known state is returned, or
// false if there has not been one; the last error then tells why.
bool BluetoothClassicDevice::connected() {
    bool known = false;
    bool state = false;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        known = m_connected_known;
        state = m_connected;
    }
    RECORD_LOG("BluetoothClassicDevice::connected enter, addr=%s, m_connected_known = %d, "
               "m_connected = %d",
               m_address_text.c_str(), known ? 1 : 0, state ? 1 : 0);
    bool answered = false;
    bool now_connected = false;
    std::string radio;
    if (std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock()) {
        if (!bus->lazy_start()) {
            RECORD_LOG("BluetoothClassicDevice::connected exit, false - lazy start failed, err=%d",
                       static_cast<int>(get_last_error().code()));
            // The stored state stays as it was, and the last error is the one lazy_start set.
            return false;
        }
        answered = bus->get_connect_state(m_address, m_bus_type, &now_connected, &radio, nullptr);
        RECORD_LOG("BluetoothClassicDevice::connected got_state %d", answered ? 1 : 0);
    } else {
        // Goes on to the fallback below with answered still false, so a known state outlives the
        // bus.
        set_last_error(ShuttingDown);
    }
    bool result = false;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        // The three fields change together under one lock, so connected_radio does not see a new
        // state with an old radio.
        if (answered) {
            RECORD_LOG("BluetoothClassicDevice::connected got_state");
            m_connected = now_connected;
            m_connected_known = true;
            m_connected_radio = radio;
        } else if (!m_connected_known) {
            // Nobody can tell: a device is not connected through a radio that is not there.
            RECORD_LOG("BluetoothClassicDevice::connected returning false (no radio answered)");
            // m_connected_known stays false, so this guess is not later taken for an answer. By
            // contrast, if an earlier call got true and the radio has since gone silent, the
            // branch below keeps true.
            m_connected = false;
        } else {
            RECORD_LOG("BluetoothClassicDevice::connected could not get state, but connected "
                       "state already known");
        }
        result = m_connected;
    }
    RECORD_LOG("BluetoothClassicDevice::connected returning %d", result ? 1 : 0);
    return result;
}

// Empty unless the stored state is connected. When the stored radio is BluetoothRadioUnknown, the
// device path can supply the real one, which is then stored for later calls; if that finds
// nothing, BluetoothRadioUnknown itself is returned.
std::string BluetoothClassicDevice::connected_radio(std::string path, int bus_type) {
    std::string result;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (m_connected)
            result = m_connected_radio;
    }
    RECORD_LOG("BluetoothClassicDevice::connected_radio %s, bus %d, pathsize %d", result.c_str(),
               bus_type, static_cast<int>(path.size()));
    // The bus passes stored_state_only when a radio is removed, which rules out a backend lookup
    // there. An empty path has nothing to look up.
    if (result == BluetoothRadioUnknown && bus_type != stored_state_only && !path.empty()) {
        const std::string found = find_radio_for_path(path);
        if (!found.empty()) {
            RECORD_LOG("BluetoothClassicDevice::connected_radio using results from the "
                       "device's path");
            result = found;
            std::lock_guard<std::mutex> lock(m_state_mutex);
            m_connected_radio = found;
        }
    }
    return result;
}

// Does not start the bus, since the bus answers this straight from its backend.
std::string BluetoothClassicDevice::find_radio_for_path(const std::string& path) {
    RECORD_LOG("BluetoothClassicDevice::find_radio_for_path enter, from path %s", path.c_str());
    std::string radio;
    if (std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock())
        radio = bus->find_radio_for_path(path);
    else
        set_last_error(ShuttingDown);
    RECORD_LOG("BluetoothClassicDevice::find_radio_for_path returning %s", radio.c_str());
    return radio;
}

// `radio` goes in and out: true with an emptied `radio` means that the device is not paired there.
// False means that the question went unanswered, with the reason in the last error.
bool BluetoothClassicDevice::verify_pairing(std::string& radio) {
    RECORD_LOG("BluetoothClassicDevice::verify_pairing validating %s", radio.c_str());
    std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock();
    if (!bus) {
        set_last_error(ShuttingDown);
        RECORD_LOG("BluetoothClassicDevice::verify_pairing exit, false - bus gone");
        return false;
    }
    if (!bus->lazy_start()) {
        RECORD_LOG("BluetoothClassicDevice::verify_pairing exit, false - lazy start failed");
        return false;
    }
    const bool ok = bus->verify_pairing_on_radio(m_address, radio, m_bus_type);
    RECORD_LOG("BluetoothClassicDevice::verify_pairing returned %d, pairing now %s", ok ? 1 : 0,
               radio.c_str());
    return ok;
}

// Reads the bus's recorded radios without starting it. A missing bus gives false, and no last
// error is set.
bool BluetoothClassicDevice::radio_present(std::string radio) {
    RECORD_LOG("BluetoothClassicDevice::visible enter, checking radio %s", radio.c_str());
    std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock();
    if (bus && bus->radio_present(radio)) {
        RECORD_LOG("BluetoothClassicDevice::visible returning true, radio is present");
        return true;
    }
    RECORD_LOG("BluetoothClassicDevice::visible returning false, radio not present");
    return false;
}

// Empty when the bus is gone, cannot start or gets no answer, and also when the device has no
// name; the last error tells these apart.
std::string BluetoothClassicDevice::name() {
    RECORD_LOG("BluetoothClassicDevice::name entry");
    std::string name;
    if (std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock()) {
        if (!bus->lazy_start())
            RECORD_LOG("BluetoothClassicDevice::name - lazy start failed");
        else
            bus->get_connect_state(m_address, m_bus_type, nullptr, nullptr, &name);
    } else {
        set_last_error(ShuttingDown);
    }
    RECORD_LOG("BluetoothClassicDevice::name exit, returning %s", name.c_str());
    return name;
}

bool BluetoothClassicDevice::verify_connection_following_timeout() {
    RECORD_LOG("BluetoothClassicDevice::verify_connection_following_timeout() enter");
    RECORD_LOG("BluetoothClassicDevice::verify_connection_following_timeout() exit, returning %d",
               1);
    return true;
}

std::shared_ptr<IBluetoothBus> BluetoothClassicDevice::bus() {
    return m_bus.lock();
}

// Starts the bus because connect notices stem from the layer's events, which nobody receives
// before the start. A failed start does not refuse the subscription, and disabled Bluetooth is not
// logged as a failure.
void BluetoothClassicDevice::on_subscribe(Subscriber<BtConnect>* /*s*/) {
    RECORD_LOG("BluetoothClassicDevice::on_subscribe enter");
    std::shared_ptr<BluetoothClassicBus> bus = m_bus.lock();
    if (bus && !bus->lazy_start() && get_last_error().code() != IgnoringBluetoothDevice)
        RECORD_LOG("BluetoothClassicDevice::on_subscribe exit, false - lazy start failed");
    else
        RECORD_LOG("BluetoothClassicDevice::on_subscribe exit");
}

// Called by the bus when a link becomes usable. The radio is stored before the notices are
// produced, and BtFastConnect subscribers are served ahead of BtConnect ones.
void BluetoothClassicDevice::bt_connected(const std::string& radio) {
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_connected_radio = radio;
    }
    Producer<BtFastConnect>::produce([radio](BtFastConnect* s) { s->onBtFastConnect(radio); },
                                     "BluetoothClassicDevice::BtFastConnect::onBtFastConnect");
    Producer<BtConnect>::produce([radio](BtConnect* s) { s->onBtConnect(radio); },
                                 "BluetoothClassicDevice::BtConnect::onBtConnect");
}

// Follows the same order as bt_connected, fast subscribers first. The stored connection state is
// not changed here; connected() refreshes it from the bus.
void BluetoothClassicDevice::bt_disconnected(const std::string& /*radio*/) {
    Producer<BtFastConnect>::produce([](BtFastConnect* s) { s->onBtFastDisconnect(); },
                                     "BluetoothClassicDevice::BtFastConnect::onBtFastDisconnect");
    Producer<BtConnect>::produce([](BtConnect* s) { s->onBtDisconnect(); },
                                 "BluetoothClassicDevice::BtConnect::onBtDisconnect");
}

void BluetoothClassicDevice::bt_unpaired(const std::string& radio) {
    Producer<BtUnpair>::produce([radio](BtUnpair* s) { s->onBtUnpair(radio); },
                                "BluetoothClassicDevice::BtUnpair::onBtUnpair");
}

// Fills in the radio after a layer event has named it. Once stored, the radio is no longer
// BluetoothRadioUnknown, so further events return early and onBtPairingUpdate is not repeated.
void BluetoothClassicDevice::resolve_unknown_connected_radio(const std::string& radio) {
    std::lock_guard<std::mutex> lock(m_state_mutex);
    RECORD_LOG("BluetoothClassicDevice::resolve_unknown_connected_radio existing "
               "m_connected_radio is %s",
               m_connected_radio.c_str());
    if (m_connected_radio != BluetoothRadioUnknown || radio.empty())
        return;
    RECORD_LOG("BluetoothClassicDevice::resolve_unknown_connected_radio setting "
               "m_connected_radio to %s",
               radio.c_str());
    m_connected_radio = radio;
    // Producing only posts jobs, so no handler runs under the mutex.
    Producer<BtConnect>::produce([radio](BtConnect* s) { s->onBtPairingUpdate(radio); },
                                 "BluetoothClassicDevice::BtConnect::onBtPairingUpdate");
}

} // namespace devio
