// The UI endpoint's subscriptions and the signals its broadcasts become: one fresh record per
// broadcast, delivered on the GUI thread, nothing for a record that is not there, and never
// a passkey in the log.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QThread>

#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/router/router.h>
#include <ombi/testing/eventually.h>

#include "support/qt_app.h"
#include "support/ui_endpoint_fixture.h"

namespace ombi::frontend::testing {
namespace {

namespace pd = ombi::protocol::devices;
using ombi::ui_endpoint::UIEndPoint;
using record_ptr = std::shared_ptr<const google::protobuf::Message>;

// What the slots of one signal saw.
class broadcasts_seen {
public:
    // The text is taken at once, while the record is alive; the pointer is kept as an address to
    // compare and is not followed later. A null record is stored as "null" and still counts, so an
    // emission without a record shows up in a test that expects none.
    void add(const google::protobuf::Message* record) {
        // The slots are meant to run on the GUI thread. If one ran on the router's thread instead,
        // the lock keeps the vectors whole and off_gui_thread_ reports it, where an unlocked
        // collector would race with the reading test.
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(record ? record->GetTypeName() + " {" + record->ShortDebugString() + "}"
                                : std::string("null"));
        pointers_.push_back(record);
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++off_gui_thread_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_.size();
    }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    std::vector<const void*> pointers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pointers_;
    }
    int off_gui_thread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return off_gui_thread_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<const void*> pointers_;
    int off_gui_thread_ = 0;
};

// Connects one signal of the endpoint, as the window does: to a slot of an object on the GUI
// thread, so that each emission from the router's thread is queued there.
template <typename Ptr>
void broadcasts_connect(UIEndPoint& ui, void (UIEndPoint::*signal)(Ptr), QObject& context,
                        broadcasts_seen& seen) {
    // With context as the receiver, Qt runs the lambda in that object's thread and drops the
    // connection when context is destroyed. The lambda holds seen by reference, so no event may be
    // processed for context once seen is gone; the tests keep both in one scope.
    QObject::connect(&ui, signal, &context, [&seen](Ptr record) { seen.add(record.get()); });
}

// Same form as broadcasts_seen::add() gives a record, type name first, so equal texts mean equal
// type and fields as printed.
std::string broadcasts_text(const google::protobuf::Message& m) {
    return m.GetTypeName() + " {" + m.ShortDebugString() + "}";
}

template <typename M, typename Fill>
record_ptr broadcasts_record(Fill fill) {
    // Filled while still mutable, then returned as a pointer to const Message. The shared_ptr made
    // for M keeps M's own deleter through that conversion.
    auto m = std::make_shared<M>();
    fill(*m);
    return m;
}

// One signal: its route, how the window subscribes it (nothing for the routes the endpoint
// follows from the start), a record and the line its handler logs for it, the empty record
// when that is refused, and records refused beyond empty ones and other types.
struct broadcasts_row {
    const char* signal;
    std::string route;
    // Left empty for the fixed routes; the tests check it before the call, as calling an empty
    // std::function throws.
    std::function<void(UIEndPoint&)> subscribe;
    // Hides the signal's own pointer type, which is not the same in all rows, behind one function
    // type the table can hold.
    std::function<void(UIEndPoint&, QObject&, broadcasts_seen&)> connect;
    record_ptr good;
    std::string handler_line;
    record_ptr empty; // null when an empty record is a real one
    // Records of the right type with some fields set that still lack one the handler needs, such
    // as a device without an id.
    std::vector<record_ptr> odd;
};

// Each call builds new records and the rows own them, so the raw pointers passed to
// broadcasts_send() stay valid as long as the table does. A range-for over the returned vector
// keeps it alive until the loop ends.
std::vector<broadcasts_row> broadcasts_table() {
    // One full device record serves the three device routes, whose log lines then differ in the
    // leading tag alone.
    auto device = [](const char* id) {
        return broadcasts_record<pd::Device_Info>([id](pd::Device_Info& d) {
            d.set_id(id);
            d.set_display_name("Mouse");
            d.set_pid(0x4082);
            // Given as a number because the log prints the plain enum values: 3 here and 10 for
            // the state come back in device_fields.
            d.set_connection_type(static_cast<pd::Device_Interface_Connection>(3));
            d.set_state(static_cast<pd::Device_State>(10));
            d.set_receiver("rcv1");
            d.set_unit_id(0x1234abcd);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            d.set_battery_discharge_level(55);
#pragma GCC diagnostic pop
            d.mutable_halcyn_pairing_info()->set_authentication_method(
                pd::Receiver_Pairing::PASSKEY);
        });
    };
    // Has content, so it gets past a check for emptiness; it is refused for the missing id.
    const auto nameless_device =
        broadcasts_record<pd::Device_Info>([](pd::Device_Info& d) { d.set_display_name("x"); });
    // Device lines print the pid in hexadecimal, while the advertise and recovery lines below
    // print it in decimal: 0x4082 is 16514 there.
    const std::string device_fields = " => id: dev1, display_name: Mouse, pid: 0x4082, "
                                      "connection_type: 3, state: 10, receiver: rcv1, unit_id: "
                                      "0x1234abcd, battery_level: 55, authentication_method: 1\n";
    const auto empty_device = std::make_shared<pd::Device_Info>();
// The signals do not share one pointer type, so a plain function could not take them all as the
// same kind of argument. The macro writes a lambda for the named signal, and that lambda becomes
// the row's connect.
#define BROADCASTS_CONNECT(sig)                                                                    \
    [](UIEndPoint& ui, QObject& context, broadcasts_seen& seen) {                                  \
        broadcasts_connect(ui, &UIEndPoint::sig, context, seen);                                   \
    }
    return {
        {"device_state_changed",
         "/devices/state/changed",
         nullptr,
         BROADCASTS_CONNECT(device_state_changed),
         device("dev1"),
         "ON_DEVICE_STATE_CHANGED" + device_fields,
         empty_device,
         {nameless_device}},
        {"device_arrival",
         "/devices/arrival",
         nullptr,
         BROADCASTS_CONNECT(device_arrival),
         device("dev1"),
         "ON_DEVICE_ARRIVAL" + device_fields,
         empty_device,
         {nameless_device}},
        {"device_removal",
         "/devices/removal",
         nullptr,
         BROADCASTS_CONNECT(device_removal),
         device("dev1"),
         "ON_DEVICE_REMOVAL" + device_fields,
         empty_device,
         {nameless_device}},
        {"update_status_changed",
         "/updates/status_changed",
         nullptr,
         BROADCASTS_CONNECT(update_status_changed),
         broadcasts_record<ombi::protocol::updates::DownloadResult>(
             [](ombi::protocol::updates::DownloadResult& d) {
                 // Logged by name, unlike the enums of the device records; the manifest's version
                 // does not appear in the line.
                 d.set_result(ombi::protocol::updates::DownloadResult::UpdateAvailable);
                 d.mutable_manifest()->set_version("1.3.0");
             }),
         "ON_UPDATE_STATUS_CHANGED => Update status is: UpdateAvailable \n",
         nullptr,
         {}},
        {"configuration_changed",
         "/configuration",
         nullptr,
         BROADCASTS_CONNECT(configuration_changed),
         broadcasts_record<ombi::protocol::application::Configuration>(
             [](ombi::protocol::application::Configuration& c) {
                 // The line gives the number of entries alone; neither the key nor the value is
                 // logged.
                 auto* entry = c.add_key_value();
                 entry->set_key("language");
                 entry->set_string_value("de-DE");
             }),
         "ON_CONFIGURATION_CHANGED => key_value entries: 1\n",
         nullptr,
         {}},
        {"device_discovery_state_changed",
         "/devices/rcv1/discovery/changed",
         [](UIEndPoint& ui) { ui.register_discovery_state_changed_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_discovery_state_changed),
         broadcasts_record<pd::Receiver_Discovery>([](pd::Receiver_Discovery& d) {
             // STOP is logged as 3 and TIMEOUT as 2; the receiver id is carried by the record but
             // not printed.
             d.set_state(pd::Receiver_Discovery::STOP);
             d.set_error(pd::Receiver_Discovery::TIMEOUT);
             d.set_receiver_id("rcv1");
         }),
         "ON_DEVICE_DISCOVERY_STATE_CHANGED => state: 3, error: 2\n",
         std::make_shared<pd::Receiver_Discovery>(),
         {}},
        {"device_discovery_advertise",
         "/devices/rcv1/discovery/advertised",
         [](UIEndPoint& ui) { ui.register_device_discovery_advertise_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_discovery_advertise),
         broadcasts_record<pd::Receiver_Advertise>([](pd::Receiver_Advertise& a) {
             a.set_name("K3");
             a.set_device_type(static_cast<pd::Device_Type>(1));
             a.set_device_address("aa:bb");
             a.set_pid(0x4082);
             a.set_psd(7);
             a.set_authentication_method(pd::Receiver_Pairing::TWO_BUTTONS);
             a.set_receiver_id("rcv1");
         }),
         "ON_DEVICE_DISCOVERY_ADVERTISE => name: K3, device_type: 1, device_address: aa:bb, pid: "
         "16514, psd: 7, authentication_method: 2, receiver_id: rcv1\n",
         std::make_shared<pd::Receiver_Advertise>(),
         {broadcasts_record<pd::Receiver_Advertise>([](pd::Receiver_Advertise& a) {
             // Name and receiver are there, but without a device address the record is refused.
             a.set_name("no address");
             a.set_receiver_id("rcv1");
         })}},
        {"device_discovery_recovery",
         "/devices/rcv1/discovery/recovery",
         [](UIEndPoint& ui) { ui.register_device_discovery_recovery_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_discovery_recovery),
         broadcasts_record<pd::Receiver_Recovery>([](pd::Receiver_Recovery& r) {
             r.set_name("M7");
             r.set_device_address("cc:dd");
             r.set_pid(0x4083);
             r.set_unit_id(0xbeef);
             r.set_receiver_id("rcv1");
         }),
         "ON_DEVICE_DISCOVERY_RECOVERY => name: M7, device_address: cc:dd, pid: 16515, unit_id: "
         "0xbeef, receiver_id: rcv1\n",
         std::make_shared<pd::Receiver_Recovery>(),
         {broadcasts_record<pd::Receiver_Recovery>(
             [](pd::Receiver_Recovery& r) { r.set_unit_id(1); })}},
        {"device_pairing_state_changed",
         "/devices/rcv1/pair/changed",
         [](UIEndPoint& ui) { ui.register_pairing_state_changed_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_pairing_state_changed),
         broadcasts_record<pd::Receiver_PairingState>([](pd::Receiver_PairingState& p) {
             p.set_device_address("aa:bb");
             p.set_receiver_id("rcv1");
             p.set_state(pd::Receiver_PairingState::STOP);
             p.set_error(pd::Receiver_PairingState::DISCONNECTED);
             p.set_pairing_slot(3);
         }),
         "ON_DEVICE_PAIRING_STATE_CHANGED => device_address: aa:bb, receiver_id: rcv1, state: 3, "
         "error: 4, pairing_slot: 3\n",
         std::make_shared<pd::Receiver_PairingState>(),
         {}},
        {"device_pairing_passkey_displayed",
         "/devices/rcv1/pair/passkey/displayed",
         [](UIEndPoint& ui) { ui.register_pairing_passkey_displayed_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_pairing_passkey_displayed),
         broadcasts_record<pd::Receiver_PassKeyDisplay>([](pd::Receiver_PassKeyDisplay& p) {
             p.set_device_address("aa:bb");
             p.set_receiver_id("rcv1");
             // Set in the record but left out of the expected line, which ends after the receiver
             // id.
             p.set_passkey("483920");
         }),
         "ON_DEVICE_PAIRING_PASSKEY_DISPLAYED => device_address: aa:bb, receiver_id: rcv1\n",
         std::make_shared<pd::Receiver_PassKeyDisplay>(),
         {}},
        {"device_pairing_passkey_entry",
         "/devices/rcv1/pair/passkey/entry",
         [](UIEndPoint& ui) { ui.register_pairing_passkey_entry_subscription("rcv1"); },
         BROADCASTS_CONNECT(device_pairing_passkey_entry),
         broadcasts_record<pd::Receiver_PassKeyEntry>([](pd::Receiver_PassKeyEntry& p) {
             p.set_code(pd::Receiver_PassKeyEntry::DIGIT_IN);
             p.set_device_address("aa:bb");
             p.set_receiver_id("rcv1");
         }),
         "ON_DEVICE_PAIRING_PASSKEY_ENTRY => device_address: aa:bb, receiver_id: rcv1, code: 2\n",
         std::make_shared<pd::Receiver_PassKeyEntry>(),
         {}},
        {"device_locking_state_changed",
         "/devices/rcv2/locking/changed",
         [](UIEndPoint& ui) { ui.register_locking_state_changed_subscription("rcv2"); },
         BROADCASTS_CONNECT(device_locking_state_changed),
         broadcasts_record<pd::Receiver_Locking>([](pd::Receiver_Locking& l) {
             // This row uses rcv2, so it also shows that a second receiver id can be subscribed
             // beside rcv1.
             l.set_state(pd::Receiver_Locking::OPENED);
             l.set_error(pd::Receiver_Locking::NO_LOCKING_ERROR);
             l.set_receiver_id("rcv2");
         }),
         "ON_DEVICE_LOCKING_STATE_CHANGED => state: 1, error: 1\n",
         std::make_shared<pd::Receiver_Locking>(),
         {}},
    };
#undef BROADCASTS_CONNECT
}

// The record may be null, which stands for a broadcast without a payload. The caller keeps
// ownership: a test below changes its record right after this call and still expects the earlier
// content to arrive.
void broadcasts_send(const std::string& route, const google::protobuf::Message* record) {
    ombi::router::broadcast(route, record);
}

bool broadcasts_has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line)
            return true;
    return false;
}

class UiEndpointSubscriptions : public ui_endpoint_fixture {};

TEST_F(UiEndpointSubscriptions, TheFixedRoutesAreSubscribedAtStartInTheirOrder) {
    start();
    // Comparing the whole list fixes the order and rules out extra lines. START and END of one
    // route stand next to each other, so one subscription is finished before the next begins.
    EXPECT_EQ(
        frontend_lines(),
        (std::vector<std::string>{
            "SUBSCRIBE_TO_DEVICE_STATE_CHANGE_START => route: /devices/state/changed\n",
            "SUBSCRIBE_TO_DEVICE_STATE_CHANGE_END => route: /devices/state/changed\n",
            "SUBSCRIBE_TO_DEVICE_ARRIVAL_START => route: /devices/arrival\n",
            "SUBSCRIBE_TO_DEVICE_ARRIVAL_END => route: /devices/arrival\n",
            "SUBSCRIBE_TO_DEVICE_REMOVAL_START => route: /devices/removal\n",
            "SUBSCRIBE_TO_DEVICE_REMOVAL_END => route: /devices/removal\n",
            "SUBSCRIBE_TO_APP_UPDATE_STATUS_CHANGES_START => route: /updates/status_changed\n",
            "SUBSCRIBE_TO_APP_UPDATE_STATUS_CHANGES_END => route: /updates/status_changed\n",
            "SUBSCRIBE_TO_CONFIGURATION_CHANGES_START => route: /configuration\n",
            "SUBSCRIBE_TO_CONFIGURATION_CHANGES_END => route: /configuration\n",
        }));
}

TEST_F(UiEndpointSubscriptions, EachReceiverSubscriptionLogsItsRoute) {
    struct row {
        std::function<void(UIEndPoint&)> subscribe;
        // The common part of both lines; the test adds _START and _END to it.
        std::string tag;
        std::string route;
    };
    const row rows[] = {
        {[](UIEndPoint& ui) { ui.register_device_discovery_advertise_subscription("r9"); },
         "SUBSCRIBE_TO_DEVICE_DISCOVERY_ADVERTISE", "/devices/r9/discovery/advertised"},
        {[](UIEndPoint& ui) { ui.register_device_discovery_recovery_subscription("r9"); },
         "SUBSCRIBE_TO_DEVICE_DISCOVERY_RECOVERY", "/devices/r9/discovery/recovery"},
        {[](UIEndPoint& ui) { ui.register_discovery_state_changed_subscription("r9"); },
         "SUBSCRIBE_TO_DISCOVERY_STATE_CHANGE", "/devices/r9/discovery/changed"},
        {[](UIEndPoint& ui) { ui.register_locking_state_changed_subscription("r9"); },
         "SUBSCRIBE_TO_LOCKING_STATE_CHANGE", "/devices/r9/locking/changed"},
        {[](UIEndPoint& ui) { ui.register_pairing_state_changed_subscription("r9"); },
         "SUBSCRIBE_TO_PAIRING_STATE_CHANGE", "/devices/r9/pair/changed"},
        {[](UIEndPoint& ui) { ui.register_pairing_passkey_displayed_subscription("r9"); },
         "SUBSCRIBE_TO_PAIRING_PASSKEY_DISPLAYED", "/devices/r9/pair/passkey/displayed"},
        {[](UIEndPoint& ui) { ui.register_pairing_passkey_entry_subscription("r9"); },
         "SUBSCRIBE_TO_PAIRING_PASSKEY_ENTRY", "/devices/r9/pair/passkey/entry"},
    };
    start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        // Drops the lines of start() and of the row before, leaving just the two this call writes.
        clear_log();
        r.subscribe(ui());
        EXPECT_EQ(frontend_lines(),
                  (std::vector<std::string>{r.tag + "_START => route: " + r.route + "\n",
                                            r.tag + "_END => route: " + r.route + "\n"}));
    }
}

class UiEndpointBroadcasts : public ui_endpoint_fixture {};

// A queued signal carries its argument by metatype, and Qt may look the type up by the spelling
// used in the signal's declaration. An alias that is not registered would then lose the emission
// at run time, not fail to compile, so the different spellings are checked here.
TEST_F(UiEndpointBroadcasts, EveryRecordPointerIsAMetatypeUnderEachOfItsNames) {
    start();
    const std::vector<std::vector<const char*>> names = {
        {"Device_Info_Ptr", "devices::Device_Info_Ptr", "ombi::devices::Device_Info_Ptr"},
        {"Receiver_Discovery_Ptr", "ombi::devices::device_interface::Receiver_Discovery_Ptr"},
        {"Receiver_Advertise_Ptr", "ombi::devices::device_interface::Receiver_Advertise_Ptr"},
        {"Receiver_Recovery_Ptr", "ombi::devices::device_interface::Receiver_Recovery_Ptr"},
        {"Receiver_PairingState_Ptr", "ombi::devices::device_interface::Receiver_PairingState_Ptr"},
        {"Receiver_PassKeyDisplay_Ptr",
         "ombi::devices::device_interface::Receiver_PassKeyDisplay_Ptr"},
        {"Receiver_PassKeyEntry_Ptr", "ombi::devices::device_interface::Receiver_PassKeyEntry_Ptr"},
        {"Receiver_Locking_Ptr", "ombi::devices::device_interface::Receiver_Locking_Ptr"},
        {"DownloadResult_Ptr", "ombi::updates::updater_interface::DownloadResult_Ptr"},
    };
    for (const auto& same : names) {
        // type() gives UnknownType for a name it does not know. The check against it comes first
        // because a group of unknown names would otherwise agree with each other and pass the loop
        // below.
        const int id = QMetaType::type(same.front());
        EXPECT_NE(id, static_cast<int>(QMetaType::UnknownType)) << same.front();
        for (const char* name : same)
            EXPECT_EQ(QMetaType::type(name), id) << name;
    }
    // Equal ids alone do not show which C++ type they stand for; these two checks tie a name to
    // its type.
    EXPECT_EQ(QMetaType::type("Device_Info_Ptr"), qMetaTypeId<ombi::devices::Device_Info_Ptr>());
    EXPECT_EQ(QMetaType::type("DownloadResult_Ptr"),
              qMetaTypeId<ombi::updates::DownloadResult_Ptr>());
}

TEST_F(UiEndpointBroadcasts, EachRouteReachesItsSignalOnTheGuiThread) {
    start();
    for (const auto& row : broadcasts_table()) {
        SCOPED_TRACE(row.signal);
        // Subscribing and connecting both come before the send: a broadcast that no slot is
        // connected for leaves nothing to wait for.
        if (row.subscribe)
            row.subscribe(ui());
        // New for each row. Its destruction at the end of the round breaks the connection, so a
        // later broadcast does not write into a seen that no longer exists.
        QObject context;
        broadcasts_seen seen;
        row.connect(ui(), context, seen);
        clear_log();
        broadcasts_send(row.route, row.good.get());
        ASSERT_TRUE(pump_until([&] { return seen.count() >= 1; }));
        // pump_until() stops once the first record is there. This further pump lets a second
        // delivery, if there were one, arrive before the texts are compared with a list of one.
        pump();
        EXPECT_EQ(seen.texts(), std::vector<std::string>{broadcasts_text(*row.good)});
        EXPECT_EQ(seen.off_gui_thread(), 0);
        EXPECT_TRUE(broadcasts_has(frontend_lines(), row.handler_line)) << row.handler_line;
    }
}

TEST_F(UiEndpointBroadcasts, ABroadcastWithoutItsRecordReachesNoSignal) {
    start();
    ombi::protocol::corvel::Status other_type;
    // Filled so that it is refused for its type and not for being empty.
    other_type.set_enabled(true);
    for (const auto& row : broadcasts_table()) {
        SCOPED_TRACE(row.signal);
        if (row.subscribe)
            row.subscribe(ui());
        QObject context;
        broadcasts_seen seen;
        row.connect(ui(), context, seen);
        clear_log();
        // For device_arrival this grows to four: null, the other type, the empty record and the
        // one without an id. For update_status_changed it stays at two.
        std::vector<const google::protobuf::Message*> bad = {nullptr, &other_type};
        if (row.empty)
            bad.push_back(row.empty.get());
        for (const auto& odd : row.odd)
            bad.push_back(odd.get());
        for (const auto* record : bad)
            broadcasts_send(row.route, record);
        // The broadcasts of one route come in order: once the good one is there, every bad
        // one before it has been handled.
        broadcasts_send(row.route, row.good.get());
        ASSERT_TRUE(pump_until([&] { return seen.count() >= 1; }));
        pump();
        // A bad record that got through would stand before the good one in this list.
        EXPECT_EQ(seen.texts(), std::vector<std::string>{broadcasts_text(*row.good)});
        std::size_t refusals = 0;
        // The lines are read with their channel and level because a refusal must be a warning of
        // the frontend. Each match adds true, that is 1.
        for (const auto& l : log_->lines())
            refusals +=
                l.channel == "frontend" && l.level == ombi::platform::kit::LOG_LEVEL_WARNING &&
                l.message.find(" => route: " + row.route + ", refused: ") != std::string::npos;
        // One refusal per bad record: a silent drop makes the sum too small, and a refusal of the
        // good one makes it too large.
        EXPECT_EQ(refusals, bad.size());
    }
}

TEST_F(UiEndpointBroadcasts, TheRefusalSaysWhatWasWrong) {
    start();
    QObject context;
    broadcasts_seen seen;
    broadcasts_connect(ui(), &UIEndPoint::device_arrival, context, seen);
    ombi::protocol::corvel::Status other_type;
    other_type.set_enabled(true);
    pd::Device_Info nameless;
    nameless.set_display_name("x");
    broadcasts_send("/devices/arrival", nullptr);
    broadcasts_send("/devices/arrival", &other_type);
    broadcasts_send("/devices/arrival", &nameless);
    ui().register_device_discovery_advertise_subscription("rcv1");
    pd::Receiver_Advertise no_address;
    no_address.set_name("K3");
    broadcasts_send("/devices/rcv1/discovery/advertised", &no_address);
    pd::Receiver_Discovery empty;
    ui().register_discovery_state_changed_subscription("rcv1");
    broadcasts_send("/devices/rcv1/discovery/changed", &empty);
    // The lines follow the order of the sends. For a payload of the wrong type, the part in
    // brackets tells what came instead: none for a null record, otherwise the type URL.
    const std::vector<std::string> expected = {
        "ON_DEVICE_ARRIVAL => route: /devices/arrival, refused: the payload is no "
        "ombi.protocol.devices.Device.Info (none)\n",
        "ON_DEVICE_ARRIVAL => route: /devices/arrival, refused: the payload is no "
        "ombi.protocol.devices.Device.Info (type.googleapis.com/ombi.protocol.corvel.Status)\n",
        "ON_DEVICE_ARRIVAL => route: /devices/arrival, refused: the device record has no id\n",
        "ON_DEVICE_DISCOVERY_ADVERTISE => route: /devices/rcv1/discovery/advertised, refused: the "
        "record has no device address\n",
        "ON_DEVICE_DISCOVERY_STATE_CHANGED => route: /devices/rcv1/discovery/changed, refused: the "
        "record is empty\n",
    };
    // No good broadcast follows that could be waited for, so each line is polled until it has been
    // written once.
    for (const auto& line : expected)
        EXPECT_TRUE(ombi::testing::eventually([&] { return log_->count(line) == 1; })) << line;
    // The refusals are logged by now; running the queued events would bring up an arrival that had
    // been emitted anyway.
    pump();
    EXPECT_EQ(seen.count(), 0u);
}

TEST_F(UiEndpointBroadcasts, EveryBroadcastGetsARecordOfItsOwnSharedByItsSlots) {
    start();
    QObject context;
    broadcasts_seen first, second;
    broadcasts_connect(ui(), &UIEndPoint::device_arrival, context, first);
    broadcasts_connect(ui(), &UIEndPoint::device_arrival, context, second);
    pd::Device_Info info;
    info.set_id("dev1");
    // The same object is changed and sent again. The first delivery must still say dev1, so a
    // record shared with the sender, or reused between broadcasts, would fail here.
    broadcasts_send("/devices/arrival", &info);
    info.set_id("dev2");
    broadcasts_send("/devices/arrival", &info);
    // Each slot gets its own queued call, so both are waited for.
    ASSERT_TRUE(pump_until([&] { return first.count() >= 2 && second.count() >= 2; }));
    // The same addresses in both lists mean that the slots share one record and get no copies.
    EXPECT_EQ(first.pointers(), second.pointers());
    ASSERT_EQ(first.pointers().size(), 2u);
    EXPECT_NE(first.pointers()[0], first.pointers()[1]);
    EXPECT_EQ(first.texts(), (std::vector<std::string>{
                                 "ombi.protocol.devices.Device.Info {id: \"dev1\"}",
                                 "ombi.protocol.devices.Device.Info {id: \"dev2\"}",
                             }));
}

TEST_F(UiEndpointBroadcasts, ThePasskeyReachesTheSignalAndNoLogLine) {
    start();
    ui().register_pairing_passkey_displayed_subscription("rcv1");
    QObject context;
    std::string passkey_seen;
    // Connected by hand and not through broadcasts_connect(), as the test needs the typed record
    // to read passkey(). The slot and the waiting loop both run on the GUI thread, so the string
    // needs no lock.
    QObject::connect(
        &ui(), &UIEndPoint::device_pairing_passkey_displayed, &context,
        [&](ombi::devices::Receiver_PassKeyDisplay_Ptr p) { passkey_seen = p->passkey(); });
    pd::Receiver_PassKeyDisplay display;
    display.set_device_address("aa:bb");
    display.set_receiver_id("rcv1");
    display.set_passkey("483920");
    broadcasts_send("/devices/rcv1/pair/passkey/displayed", &display);
    ASSERT_TRUE(pump_until([&] { return !passkey_seen.empty(); }));
    EXPECT_EQ(passkey_seen, "483920");
    // In any channel, at any level, as digits or as the JSON form of the bytes.
    for (const auto& line : all_lines()) {
        EXPECT_EQ(line.find("483920"), std::string::npos) << line;
        EXPECT_EQ(line.find("NDgzOTIw"), std::string::npos) << line;
    }
    // Shows that the handler did log this broadcast, so the passkey is missing from a line that
    // exists and not because nothing was written.
    EXPECT_EQ(
        log_->count(
            "ON_DEVICE_PAIRING_PASSKEY_DISPLAYED => device_address: aa:bb, receiver_id: rcv1\n"),
        1);
}

TEST_F(UiEndpointBroadcasts, AnUpdateStatusIsLoggedByNameOrNumber) {
    start();
    QObject context;
    broadcasts_seen seen;
    broadcasts_connect(ui(), &UIEndPoint::update_status_changed, context, seen);
    // The all-zero record is a real status: no update available.
    ombi::protocol::updates::DownloadResult none_available;
    broadcasts_send("/updates/status_changed", &none_available);
    ombi::protocol::updates::DownloadResult unknown;
    // A number the log has no name for. The record is still delivered and not refused, and the
    // line falls back to the number.
    unknown.set_result(static_cast<ombi::protocol::updates::DownloadResult::FerrinResult>(99));
    broadcasts_send("/updates/status_changed", &unknown);
    // Both must arrive: the default record, of a kind that other routes refuse as empty, and the
    // unknown status.
    ASSERT_TRUE(pump_until([&] { return seen.count() >= 2; }));
    EXPECT_EQ(log_->count("ON_UPDATE_STATUS_CHANGED => Update status is: NoUpdateAvailable \n"), 1);
    EXPECT_EQ(log_->count("ON_UPDATE_STATUS_CHANGED => Update status is: unknown (99) \n"), 1);
}

} // namespace
} // namespace ombi::frontend::testing
