/*
 * Drives PairingDevice through fakes and checks when it counts as connected, which events it
 * passes on and what it tells its owner. A rig holds one device together with the fake owner, the
 * pairing record and two fake hardware devices, one for data and one as monitor. A test changes
 * state by raising record events or by calling data_connect and data_disconnect, then compares the
 * event log, the owner's calls or the writes that reached the channel. Handlers run through an
 * immediate executor, so the checks can follow a step directly.
 */
#include "devio/bluetooth/pairing_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/fake_device_manager.h"

namespace devio {
namespace {

using testing::fake_hardware_device;

constexpr const char* radio_a_path = "/radio/hci0";
constexpr const char* radio_b_path = "/radio/hci1";

// A pairing record whose answers the test sets, and whose events it raises.
class fake_record : public IBluetoothDevice {
public:
    std::atomic<bool> is_connected{false};
    std::string radio = radio_a_path;
    std::string told_name;
    int kind = BusTypeBluetoothClassic;

    bool connected() override { return is_connected; }
    // Answers from the radio field, which raise_connect leaves alone: after
    // raise_connect(radio_b_path) this still gives radio_a_path, and the new path travels in the
    // event only.
    std::string connected_radio(std::string, int) override { return is_connected ? radio : ""; }
    bool verify_pairing(std::string&) override { return true; }
    bool radio_present(std::string r) override { return r == radio_a_path || r == radio_b_path; }
    int bus_type() override { return kind; }
    std::string name() override { return told_name; }
    std::shared_ptr<IBluetoothBus> bus() override { return nullptr; }
    std::string address_text() override { return "6B00:11:223344"; }

    // The flag is set before the events go out, so a handler that asks connected() meanwhile
    // already sees the new state. The fast event comes first, then the full one, both with the
    // same radio path.
    void raise_connect(const std::string& r) {
        is_connected = true;
        Producer<BtFastConnect>::produce([r](BtFastConnect* s) { s->onBtFastConnect(r); }, "t");
        Producer<BtConnect>::produce([r](BtConnect* s) { s->onBtConnect(r); }, "t");
    }
    // Sends the early half of a link loss alone, which lets a test stop between the fast
    // disconnect and the full one.
    void raise_fast_disconnect() {
        is_connected = false;
        Producer<BtFastConnect>::produce([](BtFastConnect* s) { s->onBtFastDisconnect(); }, "t");
    }
    void raise_disconnect() {
        raise_fast_disconnect();
        Producer<BtConnect>::produce([](BtConnect* s) { s->onBtDisconnect(); }, "t");
    }
    void raise_unpair(const std::string& r) {
        Producer<BtUnpair>::produce([r](BtUnpair* s) { s->onBtUnpair(r); }, "t");
    }
};

// Stands in for the pairing bus; runs the record's queued handlers inline so each step's
// effect is there when the step returns.
class fake_pairing_owner : public IPairingDeviceOwner {
public:
    // Calls and error texts share this list, so comparing it with an exact list also fails on an
    // error report nobody expected.
    std::vector<std::string> calls;
    void process_unpair(std::shared_ptr<PairingDevice>) override { calls.push_back("unpair"); }
    void plug_if_visible(std::shared_ptr<PairingDevice>) override { calls.push_back("plug"); }
    void report_unreported_error(const std::string& t) override { calls.push_back(t); }
    // The empty weak_ptr locks to null: these tests run without a hardware bus behind the owner.
    std::weak_ptr<IHardwareBus> hardware_bus() override { return {}; }
    devio::executor owner_executor() override { return immediate_executor(); }
};

// Writes down, in order, the device's connect, disconnect, fast-disconnect and read events.
class event_log : public Subscriber<IIHardwareDevice::Connect>,
                  public Subscriber<IIHardwareDevice::FastDisconnect>,
                  public Subscriber<IIHardwareDevice::Read> {
public:
    void attach(const std::shared_ptr<PairingDevice>& d, bool reads) {
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            IHardwareDevice::fast_disconnect_producer(d), immediate_executor());
        Subscriber<IIHardwareDevice::Connect>::subscribe(IHardwareDevice::connect_producer(d),
                                                         immediate_executor());
        if (reads)
            Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(d),
                                                          immediate_executor());
    }
    // Swapping under the lock empties the log in the same step, so each call returns just what
    // came in since the one before. Tests also call it to throw away events from their setup.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    void onConnect(std::shared_ptr<IHardwareDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override { add("disconnect"); }
    // Access events are left out of the log, so they can't upset the exact lists the tests
    // compare.
    void onAccessDenied(std::shared_ptr<IHardwareDevice>) override {}
    void onAccessRestored(std::shared_ptr<IHardwareDevice>) override {}
    void onFastDisconnect() override { add("fast"); }
    void onRead(std::vector<Byte> data, unsigned, unsigned) override {
        // Keeps the first byte only, in decimal: {0x11, 0x01} becomes "read 17". Empty data is
        // logged as -1, so it can't be mistaken for a byte of 0.
        add("read " + std::to_string(data.empty() ? -1 : int(data[0])));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Raises a read event on the fake hardware itself, not on the device. It shows up in the log only
// if the device passes on what that hardware reads.
void feed(const std::shared_ptr<fake_hardware_device>& channel, Byte first) {
    channel->Producer<IIHardwareDevice::Read>::produce(
        [first](IIHardwareDevice::Read* s) {
            s->onRead({first, 0x01}, 0, 2);
        },
        "t");
}

// Members are destroyed in reverse order, so the log goes before the device, and the rig lets go
// of the device before the fakes it was built with.
struct rig {
    std::shared_ptr<fake_pairing_owner> owner = std::make_shared<fake_pairing_owner>();
    std::shared_ptr<fake_record> record = std::make_shared<fake_record>();
    std::shared_ptr<fake_hardware_device> channel =
        std::make_shared<fake_hardware_device>("/dev/hidraw-6b01");
    std::shared_ptr<fake_hardware_device> monitor =
        std::make_shared<fake_hardware_device>("/dev/hidraw-6b01-monitor");
    std::shared_ptr<PairingDevice> device;
    event_log log;

    // with_record false: a corded device; with_channel false: remembered from the paired list.
    void make(bool with_record, bool with_channel, bool reads = true) {
        // The path is handed over even when the channel is null, so a remembered device still
        // knows where its channel would be.
        device = PairingDevice::make_pairing_device(
            owner, with_channel ? channel : nullptr, channel->path(), 0x6B01, "Vexil Mouse",
            with_record ? record : nullptr, with_record ? BluetoothRadioUnknown : "",
            BusTypeUsbHid);
        log.attach(device, reads);
    }
    // Turns a write into a plain code. The last error is cleared first, so that one left by an
    // earlier write can't satisfy the check below. A DevioException is caught whether write()
    // throws it or the get() does; another exception type would escape to the caller.
    ErrorCode write_code() {
        set_last_error(ErrorCode::Success);
        try {
            device->write({0x10, 0x01}, true).get();
            return ErrorCode::Success;
        } catch (const DevioException& e) {
            EXPECT_EQ(get_last_error().code(), e.info().code()) << "last error differs";
            return e.info().code();
        }
    }
};

// Each step changes one of the two conditions of being connected: the radio link and the
// data channel. The events must follow the combined state, once per change.
TEST(PairingDeviceConnection, EventsFollowRadioLinkAndDataChannel) {
    enum step { bt_up, bt_down, channel_in, channel_out };
    struct scenario {
        const char* name;
        bool with_record;
        bool with_channel;
        std::vector<step> steps;
        std::vector<std::string> events;
        // Checked once, after the last step; what happens in between shows only in the events.
        bool connected;
    };
    const std::vector<scenario> table = {
        {"remembered, no channel: the link alone is not a connection",
         true,
         false,
         {bt_up},
         {},
         false},
        {"remembered, then the channel comes", true, false, {bt_up, channel_in}, {"connect"}, true},
        {"second link event only moves the radio", true, true, {bt_up, bt_up}, {"connect"}, true},
        {"link lost: fast disconnect before disconnect",
         true,
         true,
         {bt_up, bt_down},
         {"connect", "fast", "disconnect"},
         false},
        {"channel dropped while linked",
         true,
         true,
         {bt_up, channel_out},
         {"connect", "disconnect"},
         false},
        {"channel dropped while not linked says nothing", true, true, {channel_out}, {}, false},
        // A corded device counts as connected whatever its channel does.
        {"corded: channel dropped", false, true, {channel_out}, {"disconnect"}, true},
        {"corded: channel back",
         false,
         true,
         {channel_out, channel_in},
         {"disconnect", "connect"},
         true},
    };
    for (const scenario& s : table) {
        SCOPED_TRACE(s.name);
        rig r;
        r.make(s.with_record, s.with_channel);
        // Whatever was logged while the log was being attached is dropped, so the comparison
        // covers the steps alone.
        r.log.take();
        for (step st : s.steps) {
            switch (st) {
            // The path is the same each time, so {bt_up, bt_up} raises the same pair of events
            // twice and must still give a single "connect".
            case bt_up: r.record->raise_connect(radio_a_path); break;
            case bt_down: r.record->raise_disconnect(); break;
            case channel_in: r.device->data_connect(r.channel); break;
            case channel_out: r.device->data_disconnect(); break;
            }
        }
        EXPECT_EQ(r.log.take(), s.events);
        EXPECT_EQ(r.device->connected(), s.connected);
    }
}

TEST(PairingDeviceConnection, LinkLostClosesChannelAndMonitor) {
    rig r;
    r.make(true, true);
    r.record->raise_connect(radio_a_path);
    r.device->add_monitor(r.monitor);
    // Opening has to succeed first, or the close counts below would say nothing about an open
    // channel.
    ASSERT_TRUE(r.device->open());
    r.record->raise_disconnect();
    // One link loss raises two events, fast and full. A count of exactly 1 shows that the channel
    // isn't closed once for each of them.
    EXPECT_EQ(r.channel->close_calls, 1);
    EXPECT_EQ(r.monitor->close_calls, 1);
    // Passing nullptr must hand back the monitor added above: a lost link closes it but leaves it
    // attached to the device.
    EXPECT_EQ(r.device->take_monitor(nullptr), r.monitor);
}

TEST(PairingDeviceWrite, NeedsChannelAndLiveLink) {
    struct scenario {
        const char* name;
        bool with_record;
        bool with_channel;
        // Runs after make() and before the write, and brings the link into the state under test.
        std::function<void(rig&)> before;
        ErrorCode expected;
    };
    const std::vector<scenario> table = {
        {"corded goes through", false, true, [](rig&) {}, ErrorCode::Success},
        {"linked goes through", true, true, [](rig& r) { r.record->raise_connect(radio_a_path); },
         ErrorCode::Success},
        {"never linked", true, true, [](rig&) {}, ErrorCode::NotConnected},
        {"linked but no channel", true, false,
         [](rig& r) { r.record->raise_connect(radio_a_path); }, ErrorCode::NotConnected},
        {"between fast disconnect and disconnect", true, true,
         [](rig& r) {
             r.record->raise_connect(radio_a_path);
             // The full disconnect is not raised here, so the write must be refused on the
             // strength of the early event alone.
             r.record->raise_fast_disconnect();
         },
         ErrorCode::NotConnected},
    };
    for (const scenario& s : table) {
        SCOPED_TRACE(s.name);
        rig r;
        r.make(s.with_record, s.with_channel);
        s.before(r);
        EXPECT_EQ(r.write_code(), s.expected);
        // The fake channel exists in the rig even when the device was made without it, so the
        // count can be read in every row. A refused write must leave nothing behind on it.
        EXPECT_EQ(r.channel->writes().size(), s.expected == ErrorCode::Success ? 1u : 0u);
    }
}

TEST(PairingDeviceRead, LateChannelAndMonitorReachEarlyReaders) {
    rig r;
    // The log subscribes inside make(), while the device has no channel yet. Reads from hardware
    // that arrives later must still reach that earlier subscription.
    r.make(true, false);
    r.record->raise_connect(radio_a_path);
    r.device->data_connect(r.channel);
    r.device->add_monitor(r.monitor);
    r.log.take();
    feed(r.channel, 0x11);
    feed(r.monitor, 0x22);
    EXPECT_EQ(r.log.take(), (std::vector<std::string>{"read 17", "read 34"}));

    // A channel or monitor taken away must stop feeding the device's readers.
    ASSERT_EQ(r.device->take_monitor(r.monitor), r.monitor);
    r.device->data_disconnect();
    // Drops the "disconnect" that losing the channel may log, so that the empty check below speaks
    // of reads alone.
    r.log.take();
    feed(r.channel, 0x11);
    feed(r.monitor, 0x22);
    EXPECT_TRUE(r.log.take().empty());
}

TEST(PairingDeviceRadio, UnpairAndRadioMoves) {
    struct scenario {
        const char* name;
        const char* unpaired;
        std::string radio_after;
        bool visible_after;
    };
    const std::vector<scenario> table = {
        {"own radio unpaired", radio_a_path, "", false},
        {"another radio unpaired", radio_b_path, radio_a_path, true},
    };
    for (const scenario& s : table) {
        SCOPED_TRACE(s.name);
        rig r;
        r.make(true, true);
        r.record->raise_connect(radio_a_path);
        ASSERT_EQ(r.device->radio(), radio_a_path);
        // The first connect may already have made the owner plug the device; clearing leaves just
        // what the unpair event causes.
        r.owner->calls.clear();
        r.record->raise_unpair(s.unpaired);
        EXPECT_EQ(r.device->radio(), s.radio_after);
        EXPECT_EQ(r.device->visible(), s.visible_after);
        // The bus is told either way; it decides by visibility.
        EXPECT_EQ(r.owner->calls, std::vector<std::string>{"unpair"});
        EXPECT_EQ(r.device->pairing_lost(), s.radio_after.empty());
    }
}

TEST(PairingDeviceRadio, ConnectOnAnotherRadioAsksBusToPlug) {
    rig r;
    r.make(true, true);
    r.record->raise_connect(radio_a_path);
    r.owner->calls.clear();
    // No disconnect comes in between, so the device has to replace the radio it holds while it is
    // still linked.
    r.record->raise_connect(radio_b_path);
    EXPECT_EQ(r.device->radio(), radio_b_path);
    EXPECT_EQ(r.owner->calls, std::vector<std::string>{"plug"});
}

// The device object writes and asks from its own threads while the manager's queue swaps
// the channel; under the sanitizers this shows an unguarded swap.
TEST(PairingDeviceThreads, ChannelSwapWhileWritingAndAsking) {
    rig r;
    r.make(true, true, false);
    r.record->raise_connect(radio_a_path);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            // The code is ignored because both outcomes are fine: the write may meet a channel or
            // fall into the gap between data_disconnect and data_connect.
            r.write_code();
            r.device->connected();
            (void)r.device->open();
            r.device->close();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        r.device->data_disconnect();
        // Even rounds plug in the monitor and odd ones the channel. Each round ends with a
        // connect, so after the last one, 1999, the device must hold a channel.
        r.device->data_connect(i % 2 ? r.channel : r.monitor);
    }
    // Must come before join(), since the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_NE(r.device->data_connection(), nullptr);
}

} // namespace
} // namespace devio
