/*
 * Presents one device to the layers above while the channel beneath it comes and goes. Calls are
 * passed to the current data channel, and events from it and from the optional monitor channel are
 * produced again for the device's own subscribers. The link has two states: a realtime one set
 * directly by the fast Bluetooth events, and a handled one that changes along with the connect and
 * disconnect events sent upwards. Flags remember what subscribers asked for, so that data_connect
 * can subscribe a later channel to the same things. Changes of radio and unpairings are reported
 * to the owning bus, which decides whether the device is shown.
 */
#include "devio/bluetooth/pairing_device.h"

#include "devio/log/xlog.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"

#define PAIRING_LOG(...)                                                                           \
    xlog_print("PairingDevice", xlog_level_info, __PRETTY_FUNCTION__, __VA_ARGS__)
#define PAIRING_WARN(...)                                                                          \
    xlog_print("PairingDevice", xlog_level_warning, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

// Construction takes two steps because init makes subscriptions that need shared_from_this, which
// does not work until a shared_ptr owns the object.
std::shared_ptr<PairingDevice> PairingDevice::make_pairing_device(
    std::weak_ptr<IPairingDeviceOwner> bus, std::shared_ptr<IHardwareDevice> hwdev,
    std::string path, unsigned pid, std::string name, std::shared_ptr<IBluetoothDevice> btdev,
    std::string radio, int bus_type) {
    auto device = std::make_shared<PairingDevice>(std::move(bus), std::move(hwdev), std::move(path),
                                                  pid, std::move(name), std::move(btdev),
                                                  std::move(radio), bus_type);
    device->init();
    return device;
}

// The bus_type argument describes the channel, while m_bus_type ends up describing the device. A
// Low Energy record with BusTypeGatt gives m_bus_type BusTypeBluetoothLe and m_blevex true; with
// BusTypeUsbHid m_blevex stays false.
PairingDevice::PairingDevice(std::weak_ptr<IPairingDeviceOwner> bus,
                             std::shared_ptr<IHardwareDevice> hwdev, std::string path, unsigned pid,
                             std::string name, std::shared_ptr<IBluetoothDevice> btdev,
                             std::string radio, int bus_type)
    : m_bus(std::move(bus)), m_hwdev(std::move(hwdev)), m_path(std::move(path)),
      m_name(std::move(name)), m_pid(pid), m_bus_type(bus_type), m_btdev(std::move(btdev)),
      m_radio(std::move(radio)) {
    PAIRING_LOG("PairingDevice constructor (pid = 0x%x)", m_pid);
    if (auto owner = m_bus.lock())
        set_executor(owner->owner_executor());
    if (m_btdev) {
        m_bus_type = m_btdev->bus_type();
        if (m_bus_type == BusTypeBluetoothLe) {
            // Compares the argument and not m_bus_type, which the record's type has just
            // overwritten.
            m_blevex = bus_type == BusTypeGatt;
            PAIRING_LOG("PairingDevice constructor, is bluetooth low energy (%s)",
                        m_blevex ? "blevex" : "blevexil");
        } else {
            PAIRING_LOG("PairingDevice constructor, is bluetooth classic");
        }
    } else {
        PAIRING_LOG("PairingDevice constructor, non bluetooth bus type %d", m_bus_type);
    }
}

// A monitor is expected to have been taken off before the device dies, as
// PairingBus::detach_monitor does; this warning shows that some path skipped it.
PairingDevice::~PairingDevice() {
    PAIRING_LOG("PairingDevice::~PairingDevice (pid = 0x%x)", m_pid);
    if (std::atomic_load(&m_monitor))
        PAIRING_WARN("PairingDevice::~PairingDevice there is still an attached monitor, pid = 0x%x",
                     m_pid);
}

// For events that must not wait behind other work on the bus's queue, such as reports and the fast
// link changes. The weak reference keeps the subscription from owning the device.
devio::executor PairingDevice::inline_executor() {
    return weak_executor(immediate_executor(), std::weak_ptr<void>(shared_from_this()));
}

// For events whose handlers reach into the bus's tables; it uses the executor the constructor took
// from the owner.
devio::executor PairingDevice::bus_executor() {
    return weak_executor(executor(), std::weak_ptr<void>(shared_from_this()));
}

void PairingDevice::init() {
    if (!m_btdev) {
        // No Bluetooth event will ever set these for a device without a record, and open, write
        // and verify_connection_following_timeout all depend on at least one of them.
        m_bt_connected = true;
        m_realtime_bt_connected = true;
        PAIRING_LOG("device is not bluetooth so treating device the same as if bt_connected "
                    "were true");
        return;
    }
    // The fast link events go inline so that the realtime flag changes at once, while connect and
    // unpair below are queued, since they may call back into the bus.
    Subscriber<IIBluetoothDevice::BtFastConnect>::subscribe(
        IBluetoothDevice::fast_connect_producer(m_btdev), inline_executor());
    Subscriber<IIBluetoothDevice::BtConnect>::subscribe(IBluetoothDevice::connect_producer(m_btdev),
                                                        bus_executor());
    Subscriber<IIBluetoothDevice::BtUnpair>::subscribe(IBluetoothDevice::unpair_producer(m_btdev),
                                                       bus_executor());
    // A record can name the radio just while it is connected; otherwise the radio stays unknown
    // until onBtConnect or onBtPairingUpdate supplies it. set_radio is used instead of
    // update_pairing because the bus is not tracking the device yet and will announce it itself.
    if (radio() == BluetoothRadioUnknown && m_btdev->connected())
        set_radio(m_btdev->connected_radio(m_path, m_bus_type));
    PAIRING_LOG("device is bluetooth, m_bt_connected = %d, radio=%s", m_bt_connected ? 1 : 0,
                radio().c_str());
}

// Returns a copy made under the lock, since the text can be replaced from another thread while the
// caller uses it.
std::string PairingDevice::radio() const {
    std::lock_guard<std::mutex> lock(m_text_mutex);
    return m_radio;
}

// m_name_resolved is left alone, so a name supplied here can still be replaced by the one
// product_name gets from the record.
void PairingDevice::set_name_if_empty(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_text_mutex);
    if (m_name.empty())
        m_name = name;
}

// Stores the text without telling anyone; update_pairing is the variant that lets the bus announce
// the device.
void PairingDevice::set_radio(const std::string& radio) {
    std::lock_guard<std::mutex> lock(m_text_mutex);
    m_radio = radio;
}

// More than a query: it asks the record for the link state and, if that differs from the handled
// state, runs the connect or disconnect handling with its events before answering. The answer
// needs both halves, so a device with the link up but no channel reports false.
bool PairingDevice::connected() {
    PAIRING_LOG("PairingDevice::connected enter");
    if (!m_btdev) {
        PAIRING_LOG("PairingDevice::connected returning true (corded device always connected)");
        return true;
    }
    PAIRING_LOG("PairingDevice::connected realtime state was %d", m_realtime_bt_connected ? 1 : 0);
    const bool now = m_btdev->connected();
    m_realtime_bt_connected = now;
    PAIRING_LOG("PairingDevice::connected realtime state now %d", now ? 1 : 0);
    if (now != m_bt_connected) {
        PAIRING_LOG("PairingDevice::connected handling state change");
        // The handlers must run before m_bt_connected is assigned below. They compare against the
        // old value themselves and would do nothing if it already matched.
        if (now)
            onBtConnect(m_btdev->connected_radio(m_path, m_bus_type));
        else
            onBtDisconnect();
        PAIRING_LOG("PairingDevice::connected setting m_bt_connected to %d", now ? 1 : 0);
        m_bt_connected = now;
        PAIRING_LOG("PairingDevice::connected done handling state change");
    }
    const bool has_data = data_connection() != nullptr;
    const bool result = has_data && m_bt_connected;
    PAIRING_LOG("PairingDevice::connected returning (m_hwdev=%d && radio=%d) = %d",
                has_data ? 1 : 0, m_bt_connected ? 1 : 0, result ? 1 : 0);
    return result;
}

// Without a channel or a link there is nothing to open yet, and that counts as success, so true
// does not prove that a channel is open. m_opened is set just after the channel really opened.
bool PairingDevice::open() {
    PAIRING_LOG("PairingDevice::open enter");
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    if (!hwdev || !m_bt_connected) {
        PAIRING_LOG("PairingDevice::open exit (true)");
        return true;
    }
    PAIRING_LOG("PairingDevice::open m_bt_connected is true, so opening m_hwdev");
    const bool ok = hwdev->open();
    if (ok) {
        // The data channel decides the result; a monitor that does not open costs a warning.
        if (std::shared_ptr<IHardwareDevice> mon = monitor())
            if (!mon->open())
                PAIRING_WARN("PairingDevice::open the monitor channel did not open");
        // Lets add_monitor open a monitor that arrives later, and take_monitor close one that
        // leaves.
        m_opened = true;
    }
    PAIRING_LOG("PairingDevice::open exit (%d)", ok ? 1 : 0);
    return ok;
}

// Closes the channels but keeps them and their subscriptions, so the device can be opened again
// without a new data_connect.
void PairingDevice::close() {
    PAIRING_LOG("PairingDevice::close enter");
    m_opened = false;
    if (std::shared_ptr<IHardwareDevice> hwdev = data_connection())
        hwdev->close();
    if (std::shared_ptr<IHardwareDevice> mon = monitor())
        mon->close();
    PAIRING_LOG("PairingDevice::close exit");
}

// Reports the failure in two ways, as the last error and as the exception in the future. The error
// has to be set first, because the exception is built from it.
future<void> PairingDevice::not_connected() {
    set_last_error(ErrorCode::NotConnected);
    return make_exceptional_future<void>(std::make_exception_ptr(last_error_exception()));
}

future<void> PairingDevice::write(std::vector<Byte> report, bool replyExpected) {
    PAIRING_LOG("PairingDevice::write enter");
    // The realtime flag is tested first because the queued disconnect may not have run yet. After
    // a fast disconnect it is 0 while m_bt_connected can still be 1, and the write fails here
    // instead of going to a dead link.
    if (m_btdev && !m_realtime_bt_connected) {
        PAIRING_LOG("PairingDevice::write not m_realtime_bt_connected so returning NotConnected");
        return not_connected();
    }
    // The local pointer keeps the channel alive through the call even if data_disconnect clears
    // the member meanwhile.
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    if (hwdev && m_bt_connected)
        return hwdev->write(std::move(report), replyExpected);
    PAIRING_LOG("PairingDevice::write exit (false, NotConnected)");
    return not_connected();
}

// Gives an empty pointer once the owning bus has gone.
std::weak_ptr<IHardwareBus> PairingDevice::bus() {
    if (auto owner = m_bus.lock())
        return owner->hardware_bus();
    return {};
}

void PairingDevice::paths(std::vector<std::string>& out) {
    if (std::shared_ptr<IHardwareDevice> hwdev = data_connection())
        hwdev->paths(out);
    else
        out.push_back(m_path);
}

// The first non-empty name from the record replaces the stored one and ends the asking. An empty
// answer returns the stored name, which may come from the cache or the channel, and the record is
// asked again next time.
std::string PairingDevice::product_name() {
    {
        std::lock_guard<std::mutex> lock(m_text_mutex);
        if (m_name_resolved || !m_btdev)
            return m_name;
    }
    // Asked without holding the lock, so a slow answer does not block radio(), which uses the same
    // mutex.
    std::string told = m_btdev->name();
    std::lock_guard<std::mutex> lock(m_text_mutex);
    if (!told.empty()) {
        m_name = std::move(told);
        m_name_resolved = true;
    }
    return m_name;
}

// The name is fetched before the future is made, so any wait for the record happens in the caller.
future<std::string> PairingDevice::product_name_async() {
    return make_ready_future(product_name());
}

// The values are 0 for anything but Low Energy, 1 for blevexil and 2 for blevex.
// PairingBus::write_data picks the saved interface by testing for 2.
int PairingDevice::device_index() {
    if (m_bus_type != BusTypeBluetoothLe)
        return 0;
    return m_blevex ? 2 : 1;
}

// Checks from the cheapest to the deepest: a channel must exist, the realtime link must be up,
// then the channel is asked, and lastly the Bluetooth record. A false from either of the last two
// drops the channel of a Bluetooth device, and it takes a new data_connect to get one back.
bool PairingDevice::verify_connection_following_timeout() {
    PAIRING_LOG("PairingDevice::verify_connection_following_timeout() enter");
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    if (!hwdev) {
        PAIRING_WARN("PairingDevice::verify_connection_following_timeout() exit, false, m_hwdev "
                     "is null");
        return false;
    }
    if (!m_realtime_bt_connected) {
        PAIRING_WARN("PairingDevice::verify_connection_following_timeout() exit, false, "
                     "m_realtime_bt_connected is false");
        return false;
    }
    if (!hwdev->verify_connection_following_timeout()) {
        // A device without a pairing record keeps its channel here; for it PairingBus::onUnplug
        // does the removal.
        if (m_btdev)
            data_disconnect();
        PAIRING_WARN("PairingDevice::m_hwdev->verify_connection_following_timeout(hwdev) exit, "
                     "false, result from lower layer");
        return false;
    }
    bool result = true;
    if (m_btdev && !m_btdev->verify_connection_following_timeout()) {
        PAIRING_WARN("PairingDevice::m_btdev->verify_connection_following_timeout() result from "
                     "btdev is false");
        data_disconnect();
        result = false;
    }
    PAIRING_LOG("PairingDevice::verify_connection_following_timeout() exit, returning %d",
                result ? 1 : 0);
    return result;
}

ProtocolType PairingDevice::feature_protocol() {
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    // Without a channel nobody can be asked, so ProtocolVexil20 is the answer; it may change once
    // a channel is attached.
    const ProtocolType protocol = hwdev ? hwdev->feature_protocol() : ProtocolVexil20;
    PAIRING_LOG("returning feature protocol %s", protocol_type_name(protocol));
    return protocol;
}

void PairingDevice::on_subscribe(Subscriber<IIHardwareDevice::Connect>*) {
    PAIRING_LOG("PairingDevice::on_subscribe(Connect) enter");
    // Called for its side effect: it brings the link state up to date, so a subscriber does not
    // start from a stale one. The result is not needed.
    if (m_btdev)
        connected();
    PAIRING_LOG("PairingDevice::on_subscribe(Connect) exit true");
}

void PairingDevice::on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>*) {
    // Set before looking for a channel, so that when there is none the wish is remembered and
    // data_connect carries it out.
    m_fast_disconnect = true;
    PAIRING_LOG("PairingDevice::on_subscribe(FastDisconnnect) enter");
    if (std::shared_ptr<IHardwareDevice> hwdev = data_connection()) {
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            IHardwareDevice::fast_disconnect_producer(hwdev), inline_executor());
        PAIRING_LOG("PairingDevice::on_subscribe successfully subscribed to fast disconnects "
                    "from hwdev");
    } else {
        PAIRING_WARN("PairingDevice::on_subscribe (FastDisconnnect) hwdev is nullptr");
    }
    PAIRING_LOG("PairingDevice::on_subscribe FastDisconnnect exit (true)");
}

// Serves the data channel and the monitor alike, so input from either arrives in onRead. The lock
// keeps subscribing and unsubscribing from overlapping when a channel is swapped.
void PairingDevice::subscribe_read(const std::shared_ptr<IHardwareDevice>& channel) {
    std::lock_guard<std::mutex> lock(m_subscription_mutex);
    Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(channel),
                                                  inline_executor());
}

void PairingDevice::on_subscribe(Subscriber<IIHardwareDevice::Read>*) {
    PAIRING_LOG("PairingDevice::on_subscribe(Read) enter");
    // exchange returns the old value, so the first reader subscribes the channels and later ones
    // find it done. Setting the flag before fetching the channel matches data_connect, which
    // stores the channel before testing the flag; a channel arriving at the same moment is then
    // seen by at least one of the two.
    if (m_reading.exchange(true)) {
        PAIRING_LOG("PairingDevice::on_subscribe already reading");
    } else {
        if (std::shared_ptr<IHardwareDevice> hwdev = data_connection()) {
            subscribe_read(hwdev);
            PAIRING_LOG("PairingDevice::on_subscribe successfully subscribed to read m_hwdev");
        } else {
            PAIRING_WARN("PairingDevice::on_subscribe (read) m_hwdev is nullptr");
        }
        if (std::shared_ptr<IHardwareDevice> mon = monitor()) {
            subscribe_read(mon);
            PAIRING_LOG("PairingDevice::on_subscribe successfully subscribed to read m_monitor");
        } else {
            PAIRING_WARN("PairingDevice::on_subscribe (read) m_monitor is nullptr");
        }
    }
    PAIRING_LOG("PairingDevice::on_subscribe exit (true)");
}

void PairingDevice::on_subscribe(Subscriber<IIHardwareDevice::Write>*) {
    // Like m_fast_disconnect, remembered so that data_connect can subscribe a channel that comes
    // later.
    m_logging_writes = true;
    PAIRING_LOG("PairingDevice::on_subscribe(Write) enter");
    if (std::shared_ptr<IHardwareDevice> hwdev = data_connection()) {
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(hwdev),
                                                       inline_executor());
        PAIRING_LOG("PairingDevice::on_subscribe successfully subscribed to writes from m_hwdev");
    } else {
        PAIRING_WARN("PairingDevice::on_subscribe (write) m_hwdev is nullptr");
    }
    PAIRING_LOG("PairingDevice::on_subscribe exit (true)");
}

// Subscribers cannot tell from the arguments whether a report came from the data channel or the
// monitor. The lambda holds its own copy of the bytes, since a subscriber's executor may run it
// after this method has returned.
void PairingDevice::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    PAIRING_LOG("PairingDevice::onRead enter");
    Producer<IIHardwareDevice::Read>::produce(
        [data, error, length](IIHardwareDevice::Read* s) { s->onRead(data, error, length); },
        "PairingDevice::Read::onRead");
    PAIRING_LOG("PairingDevice::onRead exit");
}

void PairingDevice::onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<IIHardwareDevice::Write>::produce(
        [data, code, sys](IIHardwareDevice::Write* s) { s->onWrite(data, code, sys); },
        "PairingDevice::Write::onWrite");
}

// Traffic reads travel with the Write subscription, not the Read one, so they reach those who log
// traffic and not those who want input.
void PairingDevice::onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<IIHardwareDevice::Write>::produce(
        [data, code, sys](IIHardwareDevice::Write* s) { s->onTrafficRead(data, code, sys); },
        "PairingDevice::Write::onTrafficRead");
}

// Just passes the channel's signal on; the link flags are changed by the Bluetooth events and by
// connected().
void PairingDevice::onFastDisconnect() {
    PAIRING_LOG("PairingDevice::onFastDisconnect enter");
    PAIRING_LOG("PairingDevice::onFastDisconnect producing fast disconnect event");
    Producer<IIHardwareDevice::FastDisconnect>::produce(
        [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
        "PairingBus::FastDisconnect::onFastDisconnect");
    PAIRING_LOG("PairingDevice::onFastDisconnect exit");
}

// Handles a link coming up, from the queued event or from connected(). A repeat while already
// connected can still update the radio but sends no second onConnect.
void PairingDevice::onBtConnect(std::string radio) {
    PAIRING_LOG("PairingDevice::onBtConnect enter, device was m_bt_connected=%d, radio=%s, new "
                "radio=%s",
                m_bt_connected ? 1 : 0, this->radio().c_str(), radio.c_str());
    // Done first so that a device shown because of its new radio is plugged before its onConnect
    // goes out.
    update_pairing(radio);
    if (!m_bt_connected) {
        PAIRING_LOG("PairingDevice::onBtConnect setting m_bt_connected to true");
        m_bt_connected = true;
        // Without a channel no onConnect is sent here; as m_bt_connected is now true, data_connect
        // sends it when the channel arrives. Whichever half comes last makes the report.
        if (std::shared_ptr<IHardwareDevice> hwdev = data_connection()) {
            PAIRING_LOG("PairingDevice::onBtConnect device now paired to radio %s", radio.c_str());
            if (m_reading) {
                PAIRING_LOG("PairingDevice::onBtConnect reading so ensure hwdev is open (should "
                            "already be open, but we're making sure)");
                // onBtDisconnect closed the channel, so a device still being read must be opened
                // again. A failure is logged and the connect is reported all the same.
                if (!hwdev->open())
                    PAIRING_WARN("PairingDevice::onBtConnect reading but could not open device "
                                 "on bt connect");
            } else {
                PAIRING_LOG("PairingDevice::onBtConnect not reading so no need to open device");
            }
            auto self = shared_from_this();
            Producer<IIHardwareDevice::Connect>::produce(
                [self](IIHardwareDevice::Connect* s) { s->onConnect(self); },
                "PairingBus::Connect::onConnect");
        }
        std::shared_ptr<IHardwareDevice> mon = monitor();
        if (mon && m_reading && !mon->open())
            PAIRING_WARN("PairingDevice::onBtConnect reading but could not open monitor on bt "
                         "connect");
    }
    PAIRING_LOG("PairingDevice::onBtConnect exit");
}

// Closes the channel but keeps it in m_hwdev, so a link that returns without a new plug event goes
// on with the same channel. The radio also stays, because losing the link is not losing the
// pairing.
void PairingDevice::onBtDisconnect() {
    PAIRING_LOG("PairingDevice::onBtDisconnect enter, device was m_bt_connected=%d paired to %s",
                m_bt_connected ? 1 : 0, radio().c_str());
    if (m_bt_connected) {
        PAIRING_LOG("PairingDevice::onBtConnect setting m_bt_connected to false");
        m_bt_connected = false;
        if (std::shared_ptr<IHardwareDevice> hwdev = data_connection()) {
            hwdev->close();
            // Subscribers get the fast disconnect before the ordinary onDisconnect, even if the
            // channel sent no such signal itself.
            Producer<IIHardwareDevice::FastDisconnect>::produce(
                [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
                "PairingBus::FastDisconnect::onFastDisconnect");
            auto self = shared_from_this();
            Producer<IIHardwareDevice::Connect>::produce(
                [self](IIHardwareDevice::Connect* s) { s->onDisconnect(self); },
                "PairingBus::Connect::onDisconnect");
        }
        if (std::shared_ptr<IHardwareDevice> mon = monitor())
            mon->close();
    }
    PAIRING_LOG("PairingDevice::onBtDisconnect exit");
}

void PairingDevice::onBtPairingUpdate(std::string radio) {
    PAIRING_LOG("PairingDevice::onBtPairingResolve enter, device was radio=%s, now radio=%s",
                this->radio().c_str(), radio.c_str());
    // Just fills in a radio that was unknown. A device that already has one, or has been unpaired
    // and holds an empty text, is not changed from here.
    if (this->radio() == BluetoothRadioUnknown)
        update_pairing(radio);
    PAIRING_LOG("PairingDevice::onBtPairingResolve exit");
}

// Sets the realtime flag and leaves the rest to the queued onBtConnect, so nothing is produced on
// this direct path. The radio argument is not used.
void PairingDevice::onBtFastConnect(std::string) {
    PAIRING_LOG("PairingDevice::onBtFastConnect m_realtime_bt_connected=%d->1",
                m_realtime_bt_connected ? 1 : 0);
    m_realtime_bt_connected = true;
}

void PairingDevice::onBtFastDisconnect() {
    PAIRING_LOG("PairingDevice::onBtFastDisconnect realtime_bt_connected=%d->0",
                m_realtime_bt_connected ? 1 : 0);
    // From here on write and verify_connection_following_timeout refuse, though m_bt_connected and
    // the subscribers do not change until the disconnect is handled.
    m_realtime_bt_connected = false;
}

// Clears the radio just when it is the one in use, but tells the bus in either case. If the device
// uses radio A and B was unpaired, A stays set and process_unpair, finding the device visible,
// leaves it in place.
void PairingDevice::onBtUnpair(std::string radio) {
    PAIRING_LOG("PairingDevice::onBtUnpair enter");
    const std::string mine = this->radio();
    if (radio == mine) {
        set_radio(std::string());
    } else {
        PAIRING_WARN("PairingDevice::onBtUnpair wrong radio unpaired: %s", radio.c_str());
        PAIRING_WARN("PairingDevice::onBtUnpair device was paired to: %s", mine.c_str());
    }
    if (auto owner = m_bus.lock()) {
        PAIRING_LOG("PairingDevice::onBtUnpair telling bus about unpairing");
        owner->process_unpair(shared_from_this());
    }
    PAIRING_LOG("PairingDevice::onBtUnpair exit");
}

void PairingDevice::update_pairing(std::string radio) {
    // An empty radio is refused here, so this path cannot unpair a device; that is left to
    // onBtUnpair and pairing_lost.
    if (radio.empty()) {
        PAIRING_WARN("PairingDevice::update_pairing asked to update to null radio");
        return;
    }
    const std::string was = this->radio();
    PAIRING_LOG("PairingDevice::update_pairing was %s now %s", was.c_str(), radio.c_str());
    if (radio == was)
        return;
    // Stored before the owner is called, because plug_if_visible asks visible(), which reads this
    // very text.
    set_radio(radio);
    if (auto owner = m_bus.lock())
        owner->plug_if_visible(shared_from_this());
}

// A device without a record is visible as long as it is tracked. A Bluetooth one needs both a
// radio it is paired to and that radio's presence, so false covers two cases; PairingBus tells
// them apart by asking whether radio() is empty.
bool PairingDevice::visible() {
    const std::string r = radio();
    PAIRING_LOG("PairingDevice::visible enter, checking radio %s", r.c_str());
    if (!m_btdev) {
        PAIRING_LOG("PairingDevice::visible not a bt device");
        return true;
    }
    if (r.empty()) {
        PAIRING_LOG("PairingDevice::visible returning false, not paired");
        return false;
    }
    const bool present = m_btdev->radio_present(r);
    PAIRING_LOG("PairingDevice::visible returning %d", present ? 1 : 0);
    return present;
}

// Asks the record whether the pairing still holds. verify_pairing works on the local copy of the
// radio and may change it: an empty text afterwards means the pairing is gone, another value is
// stored as the new radio.
bool PairingDevice::pairing_lost() {
    if (!m_btdev)
        return false;
    std::string r = radio();
    if (r.empty())
        return true;
    if (m_btdev->verify_pairing(r)) {
        set_radio(r);
        return r.empty();
    }
    // A check that failed is not proof of a lost pairing, so the device is kept and the failure is
    // passed on as an error.
    if (auto owner = m_bus.lock())
        owner->report_unreported_error("PairingDevice verify_pairing failed");
    return false;
}

void PairingDevice::add_monitor(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel) {
        PAIRING_LOG("PairingDevice::add_monitor enter, null hwdev");
        return;
    }
    // Stored first, then brought to the state the device is already in: opened if the device is
    // open, subscribed if somebody is reading. A monitor added earlier is handled by open and
    // on_subscribe instead.
    std::atomic_store(&m_monitor, channel);
    PAIRING_LOG("PairingDevice::add_monitor enter, path=%s", channel->path().c_str());
    if (m_opened && !channel->open())
        PAIRING_WARN("PairingDevice::add_monitor the monitor channel did not open");
    if (m_reading) {
        subscribe_read(channel);
        PAIRING_LOG("PairingDevice::add_monitor successfully subscribed to read monitor");
    }
    PAIRING_LOG("PairingDevice::add_monitor exit");
}

// Hands the monitor over to the caller, which decides whether to keep it, as
// PairingBus::detach_monitor does, or to let it go. It returns null when there is none or when the
// given channel has another path.
std::shared_ptr<IHardwareDevice>
PairingDevice::take_monitor(std::shared_ptr<IHardwareDevice> channel) {
    std::shared_ptr<IHardwareDevice> mon = monitor();
    // Paths are compared instead of pointers because the object describing a removed channel need
    // not be the one that was attached.
    if (!mon || (channel && channel->path() != mon->path()))
        return nullptr;
    if (m_opened)
        mon->close();
    // Its input must stop reaching our readers with it.
    {
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        // Unsubscribes from the stored monitor and not from the argument, since the subscription
        // was made on the stored object.
        Subscriber<IIHardwareDevice::Read>::unsubscribe(IHardwareDevice::read_producer(mon));
    }
    std::atomic_store(&m_monitor, std::shared_ptr<IHardwareDevice>());
    return mon;
}

// Attaches a channel to a device that has none; one that has a channel keeps it, which lets
// PairingBus::onPlug call this for any paired device. The stored flags then repeat on the new
// channel what subscribers had asked for.
void PairingDevice::data_connect(std::shared_ptr<IHardwareDevice> channel) {
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    PAIRING_LOG("PairingDevice::data_connect enter, hid=%d->1 and bt=%d", hwdev ? 1 : 0,
                m_bt_connected ? 1 : 0);
    if (!hwdev && channel) {
        std::atomic_store(&m_hwdev, channel);
        if (m_reading) {
            PAIRING_LOG("PairingDevice::data_connect reading, so subscribing to connected device");
            subscribe_read(channel);
        }
        if (m_fast_disconnect) {
            PAIRING_LOG("PairingDevice::data_connect m_fast_disconnect, so subscribing to "
                        "connected device");
            std::lock_guard<std::mutex> lock(m_subscription_mutex);
            Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
                IHardwareDevice::fast_disconnect_producer(channel), inline_executor());
        }
        // With the link down nothing is reported yet; onBtConnect does it when the link comes up
        // and finds the channel here.
        if (m_bt_connected) {
            auto self = shared_from_this();
            Producer<IIHardwareDevice::Connect>::produce(
                [self](IIHardwareDevice::Connect* s) { s->onConnect(self); },
                "PairingBus::Connect::onConnect");
        }
        if (m_logging_writes) {
            PAIRING_LOG("PairingDevice::data_connect logging writes, so subscribing to connected "
                        "device");
            std::lock_guard<std::mutex> lock(m_subscription_mutex);
            Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(channel),
                                                           inline_executor());
        }
    }
    PAIRING_LOG("PairingDevice::data_connect exit");
}

// Drops the data channel while the device, its radio, its monitor and the link state remain. The
// subscription flags are also left set, and data_connect uses them for the next channel.
void PairingDevice::data_disconnect() {
    std::shared_ptr<IHardwareDevice> hwdev = data_connection();
    PAIRING_LOG("PairingDevice::data_disconnect enter, hid=%d->0 and bt=%d", hwdev ? 1 : 0,
                m_bt_connected ? 1 : 0);
    if (hwdev) {
        // A dropped channel must not keep feeding us; a later one is subscribed afresh.
        {
            std::lock_guard<std::mutex> lock(m_subscription_mutex);
            Subscriber<IIHardwareDevice::Read>::unsubscribe(IHardwareDevice::read_producer(hwdev));
            Subscriber<IIHardwareDevice::Write>::unsubscribe(
                IHardwareDevice::write_producer(hwdev));
            Subscriber<IIHardwareDevice::FastDisconnect>::unsubscribe(
                IHardwareDevice::fast_disconnect_producer(hwdev));
        }
        // Cleared before onDisconnect is produced, so a subscriber that asks connected() in
        // response gets false.
        std::atomic_store(&m_hwdev, std::shared_ptr<IHardwareDevice>());
        // If the link was already down, onBtDisconnect has reported it and a second onDisconnect
        // would be a repeat.
        if (m_bt_connected) {
            auto self = shared_from_this();
            Producer<IIHardwareDevice::Connect>::produce(
                [self](IIHardwareDevice::Connect* s) { s->onDisconnect(self); },
                "PairingBus::Connect::onDisconnect");
        }
    }
    PAIRING_LOG("PairingDevice::data_disconnect exit");
}

} // namespace devio
