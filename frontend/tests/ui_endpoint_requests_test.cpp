// The UI endpoint's requests: what each sends, the lines it logs, what it returns on an
// answer and on a failure, and the bound on its wait.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/eventually.h>

#include "support/ui_endpoint_fixture.h"

namespace ombi::frontend::testing {
namespace {

namespace pd = ombi::protocol::devices;
using ombi::protocol::Message;
using ombi::protocol::application::Configuration;
using ombi::ui_endpoint::UIEndPoint;

// Gives the full type name and then the fields, so a comparison fails on a payload of the wrong
// type as well as on a wrong value. A Configuration with only a brand reads
// `ombi.protocol.application.Configuration {brand { value: "Ombrisk" }}`.
template <typename M>
std::string requests_text(const M& m) {
    return m.GetTypeName() + " {" + m.ShortDebugString() + "}";
}

// One request operation: what it sends, what the service answers, and what it logs and
// returns with that answer and when nobody serves its route (NO_SUCH_PATH, -3).
struct ui_request_row {
    // Used only to label failures through SCOPED_TRACE.
    const char* name;
    Message::Verb verb;
    // Serves twice: as the path the scripted service answers on and as the path the received
    // request must carry.
    std::string route;
    std::function<std::string(UIEndPoint&)> call; // the returned value as text
    // Payload text as the fixture records it: the form requests_text() gives, or "none" for a
    // request that carries no payload.
    std::string sent;
    // Null for a reply that has a result code but no payload.
    std::shared_ptr<const google::protobuf::Message> answer;
    // Expected both with and without a service, since it is written before the outcome is known;
    // the end lines differ.
    std::string start_line;
    std::string end_line;
    std::string returned;
    std::string end_line_unserved;
    std::string returned_unserved;
};

// Makes a filled message in one expression, so that it can stand inside the table's initialiser. M
// has to be named by the caller; Fill is deduced.
template <typename M, typename Fill>
std::shared_ptr<const google::protobuf::Message> requests_record(Fill fill) {
    auto m = std::make_shared<M>();
    fill(*m);
    return m;
}

// Builds a new table on each call. The row lambdas outlive this function's locals, so they capture
// by value; a capture by reference would dangle as soon as the table is returned.
std::vector<ui_request_row> requests_table() {
    Configuration window_copy;
    window_copy.mutable_autolaunch()->set_value(true);
    window_copy.mutable_language()->set_value("fr-FR");
    window_copy.add_known_device_unitids("4660");
    // What must arrive when window_copy is sent: the language and the unit id stay and only
    // autolaunch goes, so dropping too much fails the row just as dropping too little does.
    Configuration without_autolaunch = window_copy;
    without_autolaunch.clear_autolaunch();
    // A single unit id travels as a Configuration holding nothing but that id; adding and removing
    // share this payload.
    Configuration one_unit_id;
    one_unit_id.add_known_device_unitids("4660");

    // Only the address and the method are asked for. The error and the receiver id are left unset
    // here, as they come with the answer.
    pd::Receiver_Pairing pairing_sent;
    pairing_sent.set_device_address("aa:bb");
    pairing_sent.set_authentication_method(pd::Receiver_Pairing::PASSKEY);
    pd::Receiver_Discovery discovery_sent;
    discovery_sent.set_status(pd::Receiver_Discovery::DISCOVER_HID_DEVICES);
    pd::Receiver_Locking locking_sent;
    locking_sent.set_status(pd::Receiver_Locking::OPEN_LOCK);

    ombi::protocol::corvel::Status corvel_status;
    corvel_status.set_enabled(true);
    ombi::protocol::corvel::Event corvel_event;
    corvel_event.set_id("page_view");
    ombi::protocol::crash_reporting::Status crash_status;
    crash_status.set_user_prompted(true);
    ombi::protocol::updates::UpdateRequest update_request;
    update_request.add_device_ids("dev7");
    ombi::protocol::updates::Config updater_config;
    updater_config.set_uid("00ff");

    // Shared by the pair, cancel and unpair rows. The request itself succeeds (result_code 1)
    // while the pairing reports FAILED (error 1), so the end lines show that the two are logged
    // from different sources.
    auto failed_pairing = requests_record<pd::Receiver_Pairing>([](pd::Receiver_Pairing& p) {
        p.set_device_address("aa:bb");
        p.set_authentication_method(pd::Receiver_Pairing::PASSKEY);
        p.set_error(pd::Receiver_Pairing::FAILED);
        p.set_receiver_id("rcv1");
    });
    // Stands for the returned value of operations that return nothing, so that their rows compare
    // "" with "".
    const auto none = [](UIEndPoint&) { return std::string(); };
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };

    // Each row has its own pair of verb and route, which lets all of them be served side by side.
    // A route alone may repeat: "/configuration" is both read and set. A new row must keep its
    // pair unique and send exactly one request, as the first test counts them.
    return {
        {"start_devio", Message::SET, "/devio/start",
         [none](UIEndPoint& ui) {
             ui.start_devio();
             return none(ui);
         },
         "none", nullptr, "SET_DEVIO_START_START => route: /devio/start\n",
         "SET_DEVIO_START_END => route: /devio/start, result_code: 1\n", "",
         "SET_DEVIO_START_END => route: /devio/start, result_code: -3\n", ""},
        {"set_configuration", Message::SET, "/configuration",
         [window_copy](UIEndPoint& ui) {
             // Hands over a record that still has autolaunch set; the payload expected below lacks
             // it, so the endpoint must leave it out itself.
             ui.set_configuration(std::make_shared<Configuration>(window_copy));
             return std::string();
         },
         requests_text(without_autolaunch), nullptr,
         "SET_CONFIGURATION_START => route: /configuration\n",
         "SET_CONFIGURATION_END => route: /configuration, result_code: 1\n", "",
         // The path is known to the router unserved too, by the window's own subscription:
         // a SET there has no handler (INVALID_ARG), not no path.
         "SET_CONFIGURATION_END => route: /configuration, result_code: -1\n", ""},
        {"add_known_device_unit_id", Message::SET, "/configuration/known_device_unitids",
         [](UIEndPoint& ui) {
             ui.add_known_device_unit_id("4660");
             return std::string();
         },
         requests_text(one_unit_id), nullptr,
         "SET_KNOWN_DEVICE_UNIT_ID_START => route: /configuration/known_device_unitids\n",
         "SET_KNOWN_DEVICE_UNIT_ID_END => route: /configuration/known_device_unitids, "
         "result_code: 1\n",
         "",
         "SET_KNOWN_DEVICE_UNIT_ID_END => route: /configuration/known_device_unitids, "
         "result_code: -3\n",
         ""},
        {"remove_known_device_unit_id", Message::REMOVE, "/configuration/known_device_unitids",
         [](UIEndPoint& ui) {
             // Same route and payload as adding the id; the verb alone tells a removal from an
             // addition.
             ui.remove_known_device_unit_id("4660");
             return std::string();
         },
         requests_text(one_unit_id), nullptr,
         "REMOVE_KNOWN_DEVICE_UNIT_ID_START => route: /configuration/known_device_unitids\n",
         "REMOVE_KNOWN_DEVICE_UNIT_ID_END => route: /configuration/known_device_unitids, "
         "result_code: 1\n",
         "",
         "REMOVE_KNOWN_DEVICE_UNIT_ID_END => route: /configuration/known_device_unitids, "
         "result_code: -3\n",
         ""},
        {"get_configuration", Message::GET, "/configuration",
         [](UIEndPoint& ui) {
             // A null pointer becomes the text "null", so one string column covers both an answer
             // and its absence.
             const auto c = ui.get_configuration();
             return c ? requests_text(*c) : std::string("null");
         },
         "none", requests_record<Configuration>([](Configuration& c) {
             c.mutable_brand()->set_value("Ombrisk");
         }),
         "GET_CONFIGURATION_START => route: /configuration\n",
         "GET_CONFIGURATION_END => route: /configuration, successful_unpack: 1\n",
         "ombi.protocol.application.Configuration {brand { value: \"Ombrisk\" }}",
         "GET_CONFIGURATION_END => route: /configuration, successful_unpack: 0\n", "null"},
        {"initiate_device_pairing", Message::SET, "/devices/rcv1/pair",
         [](UIEndPoint& ui) {
             // The address and method in the end line are those of the answer, not of the
             // arguments: unserved, they come out empty and 0 although the start line had "aa:bb"
             // and 1.
             ui.initiate_device_pairing("rcv1", "aa:bb", pd::Receiver_Pairing::PASSKEY);
             return std::string();
         },
         requests_text(pairing_sent), failed_pairing,
         "SET_INITIATE_DEVICE_PAIRING_START => route: /devices/rcv1/pair, device_address: aa:bb, "
         "authentication_method: 1\n",
         "SET_INITIATE_DEVICE_PAIRING_END => route: /devices/rcv1/pair, device_address: aa:bb, "
         "authentication_method: 1, error: 1, receiver_id: rcv1, result_code: 1\n",
         "",
         "SET_INITIATE_DEVICE_PAIRING_END => route: /devices/rcv1/pair, device_address: , "
         "authentication_method: 0, error: 0, receiver_id: , result_code: -3\n",
         ""},
        {"cancel_device_pairing", Message::SET, "/devices/rcv1/pair/cancel",
         [](UIEndPoint& ui) {
             // The receiver is named by the route alone. The end line has no result code, so an
             // unserved request shows only as error 0, the same as an answer without an error.
             ui.cancel_device_pairing("rcv1");
             return std::string();
         },
         "none", failed_pairing,
         "SET_CANCEL_DEVICE_PAIRING_START => route: /devices/rcv1/pair/cancel\n",
         "SET_CANCEL_DEVICE_PAIRING_END => route: /devices/rcv1/pair/cancel, error: 1\n", "",
         "SET_CANCEL_DEVICE_PAIRING_END => route: /devices/rcv1/pair/cancel, error: 0\n", ""},
        {"unpair_device", Message::SET, "/devices/dev7/unpair",
         [](UIEndPoint& ui) {
             // Logs the result code and the answer's error side by side: 1 and 1 when served, -3
             // and 0 when not.
             ui.unpair_device("dev7");
             return std::string();
         },
         "none", failed_pairing, "SET_UNPAIR_DEVICE_START => route: /devices/dev7/unpair\n",
         "SET_UNPAIR_DEVICE_END => route: /devices/dev7/unpair, result_code: 1, error: 1\n", "",
         "SET_UNPAIR_DEVICE_END => route: /devices/dev7/unpair, result_code: -3, error: 0\n", ""},
        {"set_device_discovery_status", Message::SET, "/devices/rcv1/discovery/status",
         [](UIEndPoint& ui) {
             // Unlike pairing, the end line repeats the status that was asked for: it stays 2 even
             // when no answer comes.
             ui.set_device_discovery_status("rcv1", pd::Receiver_Discovery::DISCOVER_HID_DEVICES);
             return std::string();
         },
         requests_text(discovery_sent), nullptr,
         "SET_DISCOVERY_STATUS_START => route: /devices/rcv1/discovery/status, status: 2\n",
         "SET_DISCOVERY_STATUS_END => route: /devices/rcv1/discovery/status, status: 2, "
         "result_code: 1\n",
         "",
         "SET_DISCOVERY_STATUS_END => route: /devices/rcv1/discovery/status, status: 2, "
         "result_code: -3\n",
         ""},
        {"set_device_locking_status", Message::SET, "/devices/rcv2/locking/status",
         [](UIEndPoint& ui) {
             ui.set_device_locking_status("rcv2", pd::Receiver_Locking::OPEN_LOCK);
             return std::string();
         },
         requests_text(locking_sent), nullptr,
         "SET_LOCKING_STATUS_START => route: /devices/rcv2/locking/status, status: 2\n",
         "SET_LOCKING_STATUS_END => route: /devices/rcv2/locking/status, status: 2, "
         "result_code: 1\n",
         "",
         "SET_LOCKING_STATUS_END => route: /devices/rcv2/locking/status, status: 2, "
         "result_code: -3\n",
         ""},
        {"get_analytics_status", Message::GET, "/corvel/status",
         [flag](UIEndPoint& ui) {
             // Starts with a field the answer does not set. After an answer the text is "enabled:
             // true" alone, so the record is replaced, not merged; after a failure the preset
             // field is still there.
             ombi::protocol::corvel::Status out;
             out.set_user_prompted(true); // stays when nothing is read
             const bool ok = ui.get_analytics_status(out);
             return flag(ok) + " " + out.ShortDebugString();
         },
         "none", std::make_shared<ombi::protocol::corvel::Status>(corvel_status),
         "GET_ANALYTICS_STATUS_START => route: /corvel/status\n",
         "GET_ANALYTICS_STATUS_END => route: /corvel/status, successful_unpack: 1\n",
         "true enabled: true",
         "GET_ANALYTICS_STATUS_END => route: /corvel/status, successful_unpack: 0\n",
         "false user_prompted: true"},
        {"set_analytics_status", Message::SET, "/corvel/status",
         [flag, corvel_status](UIEndPoint& ui) {
             // The boolean follows the result code: 1 gives true, -3 gives false.
             return flag(ui.set_analytics_status(corvel_status));
         },
         requests_text(corvel_status), nullptr,
         "SET_ANALYTICS_STATUS_START => route: /corvel/status\n",
         "SET_ANALYTICS_STATUS_END => route: /corvel/status, result_code: 1\n", "true",
         "SET_ANALYTICS_STATUS_END => route: /corvel/status, result_code: -3\n", "false"},
        {"set_analytics_event", Message::SET, "/corvel/event",
         [flag, corvel_event](UIEndPoint& ui) {
             return flag(ui.set_analytics_event(corvel_event));
         },
         requests_text(corvel_event), nullptr,
         "SET_ANALYTICS_EVENT_START => route: /corvel/event\n",
         "SET_ANALYTICS_EVENT_END => route: /corvel/event, result_code: 1\n", "true",
         "SET_ANALYTICS_EVENT_END => route: /corvel/event, result_code: -3\n", "false"},
        {"get_crash_reporting_status", Message::GET, "/crash_reporting/status",
         [flag](UIEndPoint& ui) {
             ombi::protocol::crash_reporting::Status out;
             // Preset to the field that the answer leaves out, so that a replaced record and an
             // untouched one read differently.
             out.set_enabled(true);
             const bool ok = ui.get_crash_reporting_status(out);
             return flag(ok) + " " + out.ShortDebugString();
         },
         "none", std::make_shared<ombi::protocol::crash_reporting::Status>(crash_status),
         "GET_CRASH_REPORTING_STATUS_START => route: /crash_reporting/status\n",
         "GET_CRASH_REPORTING_STATUS_END => route: /crash_reporting/status, successful_unpack: 1\n",
         "true user_prompted: true",
         "GET_CRASH_REPORTING_STATUS_END => route: /crash_reporting/status, successful_unpack: 0\n",
         "false enabled: true"},
        {"set_crash_reporting_status", Message::SET, "/crash_reporting/status",
         [flag, crash_status](UIEndPoint& ui) {
             return flag(ui.set_crash_reporting_status(crash_status));
         },
         requests_text(crash_status), nullptr,
         "SET_CRASH_REPORTING_STATUS_START => route: /crash_reporting/status\n",
         "SET_CRASH_REPORTING_STATUS_END => route: /crash_reporting/status, result_code: 1\n",
         "true",
         "SET_CRASH_REPORTING_STATUS_END => route: /crash_reporting/status, result_code: -3\n",
         "false"},
        {"check_for_update", Message::SET, "/updates/check_now",
         [flag, update_request](UIEndPoint& ui) {
             return flag(ui.check_for_update(update_request));
         },
         requests_text(update_request), nullptr,
         "CHECK_FOR_UPDATE_START => route: /updates/check_now\n",
         "CHECK_FOR_UPDATE_END => route: /updates/check_now, result_code: 1\n", "true",
         "CHECK_FOR_UPDATE_END => route: /updates/check_now, result_code: -3\n", "false"},
        {"check_pending_updates", Message::GET, "/updates/pending",
         [flag](UIEndPoint& ui) {
             ombi::protocol::updates::DownloadResult out;
             // Must be gone after an answer and still be 5 after a failure. This read logs a
             // result_code in its end line, where the other GET rows log successful_unpack.
             out.set_message_id(5);
             const bool ok = ui.check_pending_updates(out);
             return flag(ok) + " " + out.ShortDebugString();
         },
         "none",
         requests_record<ombi::protocol::updates::DownloadResult>(
             [](ombi::protocol::updates::DownloadResult& d) {
                 d.set_result(ombi::protocol::updates::DownloadResult::ReadyForInstallation);
             }),
         "CHECK_PENDING_UPDATES_START => route: /updates/pending\n",
         "CHECK_PENDING_UPDATES_END => route: /updates/pending, result_code: 1\n",
         "true result: ReadyForInstallation",
         "CHECK_PENDING_UPDATES_END => route: /updates/pending, result_code: -3\n",
         "false message_id: 5"},
        {"install_pending_updates", Message::SET, "/updates/install",
         [none](UIEndPoint& ui) {
             ui.install_pending_updates();
             return none(ui);
         },
         "none", nullptr, "INSTALL_PENDING_UPDATES_START => route: /updates/install\n",
         "INSTALL_PENDING_UPDATES_END => route: /updates/install, result_code: 1\n", "",
         "INSTALL_PENDING_UPDATES_END => route: /updates/install, result_code: -3\n", ""},
        {"configure_updater", Message::SET, "/updates/configure",
         [updater_config](UIEndPoint& ui) {
             // Nothing is returned, so a failure is visible in the log alone.
             ui.configure_updater(updater_config);
             return std::string();
         },
         requests_text(updater_config), nullptr,
         "SET_UPDATER_CONFIGURATION_START => route: /updates/configure\n",
         "SET_UPDATER_CONFIGURATION_END => route: /updates/configure, result_code: 1\n", "",
         "SET_UPDATER_CONFIGURATION_END => route: /updates/configure, result_code: -3\n", ""},
    };
}

class UiEndpointRequests : public ui_endpoint_fixture {};

TEST_F(UiEndpointRequests, EachSendsItsEnvelopeLogsStartAndEndAndReturnsWhatTheAnswerSays) {
    const auto rows = requests_table();
    // All routes are set up before start(), as in the other tests here that serve any.
    for (const auto& row : rows) {
        ui_scripted_reply reply;
        reply.payload = row.answer;
        serve(row.verb, row.route, reply);
    }
    start();
    // seen() keeps the requests of earlier rows, so its size must grow by exactly one per row; an
    // operation that sends nothing, or sends twice, fails here.
    std::size_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the lines of earlier rows would be in the exact comparison below.
        clear_log();
        EXPECT_EQ(row.call(ui()), row.returned);
        const auto received = seen();
        // Asserted, not expected: back() below needs a request to be there.
        ASSERT_EQ(received.size(), ++requests);
        // Compared by name, so that a failure prints the verb and not its number.
        EXPECT_EQ(Message::Verb_Name(static_cast<Message::Verb>(received.back().verb)),
                  Message::Verb_Name(row.verb));
        EXPECT_EQ(received.back().path, row.route);
        EXPECT_EQ(received.back().payload, row.sent);
        // Read straight after the call, so both lines must be written by the time it returns, in
        // this order and with no other line among them.
        EXPECT_EQ(frontend_lines(), (std::vector<std::string>{row.start_line, row.end_line}));
    }
}

TEST_F(UiEndpointRequests, AnUnservedRouteReturnsAsOnFailureWithItsResultCode) {
    start();
    // The same rows with nothing served. The temporary table lives until the loop ends, so the
    // references to its rows stay valid.
    for (const auto& row : requests_table()) {
        SCOPED_TRACE(row.name);
        clear_log();
        EXPECT_EQ(row.call(ui()), row.returned_unserved);
        EXPECT_EQ(frontend_lines(),
                  (std::vector<std::string>{row.start_line, row.end_line_unserved}));
    }
}

TEST_F(UiEndpointRequests, GetConfigurationOfAnotherTypeOrAnErrorGivesNone) {
    // A valid message of the wrong type: the answer does arrive, but it cannot be unpacked as a
    // Configuration.
    auto other = std::make_shared<pd::Device_Info>();
    other->set_id("not a configuration");
    ui_scripted_reply wrong_type;
    wrong_type.payload = other;
    serve(Message::GET, "/configuration", wrong_type);
    ui_scripted_reply refused;
    // The other kind of failure: the service is there and answers, but with a code that is not a
    // success and without a payload.
    refused.code = ombi::protocol::Result::NOT_READY;
    serve(Message::GET, "/corvel/status", refused);
    start();
    EXPECT_EQ(ui().get_configuration(), nullptr);
    ombi::protocol::corvel::Status untouched;
    // Set beforehand to show that a refused read leaves the caller's record as it was.
    untouched.set_enabled(true);
    EXPECT_FALSE(ui().get_analytics_status(untouched));
    EXPECT_TRUE(untouched.enabled());
}

class UiEndpointBound : public ui_endpoint_fixture {};

TEST_F(UiEndpointBound, ARequestWithoutAnswerEndsAfterThirtySecondsAsUnreachable) {
    // Time on this clock moves only when the test advances it, so thirty seconds pass without a
    // real wait and the bound can be checked to the millisecond.
    ombi::platform::manual_clock& clock = manual_clock_;
    ui_scripted_reply never;
    // The service takes the request and holds it open until release_held_requests().
    never.never = true;
    serve(Message::SET, "/devio/start", never);
    serve(Message::GET, "/configuration", never);
    // Empty options keep the default limit, which the steps below pin at 30000 ms.
    start({}, &clock);
    clear_log();
    // The endpoint may have waits of its own on the clock. This baseline, taken before the thread
    // starts, lets one more waiter be read as the pending request.
    const std::size_t idle_waiters = clock.waiters();

    // Number of requests that have come back: 1 after start_devio, 2 after get_configuration.
    std::atomic<int> stage{0};
    // Not null at first, so that null at the end shows the call returned null and not merely that
    // it never stored anything.
    UIEndPoint::Configuration_Ptr configuration =
        std::make_shared<ombi::protocol::application::Configuration>();
    // The calls block until their bound, so they need a thread of their own while this one moves
    // the clock.
    std::thread gui_side([&] {
        ui().start_devio();
        stage = 1;
        configuration = ui().get_configuration();
        stage = 2;
    });
    // Whatever fails below, the requests held open are let go and the thread is joined.
    const ui_scope_exit release{[&] {
        // Release comes before join: with the clock standing still, a thread held in a request
        // would never end. After a normal run the thread is already joined, hence the joinable()
        // test.
        release_held_requests();
        if (gui_side.joinable())
            gui_side.join();
    }};
    // One round per request. The second request starts at 30000 on the clock and has its own full
    // limit, so it ends at 60000.
    for (int expected = 1; expected <= 2; ++expected) {
        SCOPED_TRACE(expected);
        // The request must be waiting before time moves; otherwise the advance could pass before
        // its bound begins to count.
        ASSERT_TRUE(clock.wait_for_waiters(idle_waiters + 1)) << "the request waits without bound";
        clock.advance(std::chrono::milliseconds(29999));
        // Still inside the bound: the waiter takes its wait up again.
        ASSERT_TRUE(clock.wait_for_waiters(idle_waiters + 1));
        // One millisecond short of the limit: in the first round stage must still be 0, in the
        // second 1.
        EXPECT_EQ(stage.load(), expected - 1);
        clock.advance(std::chrono::milliseconds(1));
        // The clock has reached 30000, but the other thread still needs real time to wake and
        // store its stage, so this polls.
        ASSERT_TRUE(ombi::testing::eventually([&] { return stage.load() == expected; }))
            << "the request still waits after its bound";
    }
    // Joined before configuration is read, as that pointer is not atomic and was written by the
    // other thread.
    gui_side.join();
    EXPECT_EQ(configuration, nullptr);
    // A request out of time logs -9, distinct from the -3 of a route nobody serves; a read shows
    // only a failed unpack.
    EXPECT_EQ(frontend_lines(),
              (std::vector<std::string>{
                  "SET_DEVIO_START_START => route: /devio/start\n",
                  "SET_DEVIO_START_END => route: /devio/start, result_code: -9\n",
                  "GET_CONFIGURATION_START => route: /configuration\n",
                  "GET_CONFIGURATION_END => route: /configuration, successful_unpack: 0\n",
              }));
    // The notice of the missed bound is logged once per request. It is not among frontend_lines(),
    // whose exact list above has only start and end lines, so it is looked up in the whole log.
    EXPECT_EQ(log_->count("SET_DEVIO_START => route: /devio/start, no answer within 30000 ms\n"),
              1);
    EXPECT_EQ(
        log_->count("GET_CONFIGURATION => route: /configuration, no answer within 30000 ms\n"), 1);
}

TEST_F(UiEndpointBound, TheLimitCanBeSetAndAnAnswerInsideItIsTaken) {
    ombi::platform::manual_clock& clock = manual_clock_;
    ui_scripted_reply never;
    never.never = true;
    serve(Message::SET, "/devio/start", never);
    // A default reply: result code 1 and no payload, given at once.
    serve(Message::SET, "/updates/install");
    ombi::ui_endpoint::ui_endpoint_options options;
    options.request_limit = std::chrono::milliseconds(50);
    start(options, &clock);
    // Baseline as in the test above: one waiter more means start_devio is pending.
    const std::size_t idle_waiters = clock.waiters();
    std::atomic<bool> done{false};
    std::thread gui_side([&] {
        ui().start_devio();
        done = true;
    });
    {
        // The inner block ends this guard, and with it the thread, before the next request is made
        // from the test's own thread.
        const ui_scope_exit release{[&] {
            release_held_requests();
            if (gui_side.joinable())
                gui_side.join();
        }};
        ASSERT_TRUE(clock.wait_for_waiters(idle_waiters + 1));
        // Exactly the limit set above; under the default of 30000 ms the request would still be
        // waiting.
        clock.advance(std::chrono::milliseconds(50));
        ASSERT_TRUE(ombi::testing::eventually([&] { return done.load(); }));
    }
    // An answer that comes at once needs no time at all.
    ui().install_pending_updates();
    // Only the last line is compared, because the log was not cleared and still holds those of
    // start_devio.
    EXPECT_EQ(frontend_lines().back(),
              "INSTALL_PENDING_UPDATES_END => route: /updates/install, result_code: 1\n");
}

class UiEndpointConfiguration : public ui_endpoint_fixture {};

TEST_F(UiEndpointConfiguration, TheWindowsWriteBackLeavesAutostartUnset) {
    // Here the real handling of "/configuration" answers, not a scripted reply, so the write
    // reaches the settings store.
    with_configuration_endpoint();
    start();
    const auto read = ui().get_configuration();
    ASSERT_NE(read, nullptr);
    // "/configuration" reports autostart true by default; the window keeps the record.
    ASSERT_TRUE(read->has_autolaunch());
    EXPECT_TRUE(read->autolaunch().value());
    // Changes the very record that was read, which still carries the reported autolaunch of true.
    read->add_known_device_unitids("4660");
    ui().set_configuration(read);

    // Looks into the store directly: a read through the endpoint reports true by default and could
    // not tell an unset value from a stored one.
    ombi::settings& store = *ombi::settings::instance();
    EXPECT_TRUE(store.get_json("autostart").is_null()) << store.get_json("autostart").dump();
    // Shows that the write did arrive, so the null above is not just the result of a lost request.
    EXPECT_EQ(store.get_json("known_device_unitids").dump(), R"(["4660"])");
    // The caller's record is the caller's.
    EXPECT_TRUE(read->has_autolaunch());
    const auto again = ui().get_configuration();
    ASSERT_NE(again, nullptr);
    // Still true, now with nothing stored for it: the default is reported again.
    EXPECT_TRUE(again->autolaunch().value());
    EXPECT_EQ(again->known_device_unitids_size(), 1);
}

TEST_F(UiEndpointConfiguration, NoConfigurationIsSentWhenThereIsNone) {
    // Served so that a request sent by mistake would be received and show up in seen().
    serve(Message::SET, "/configuration");
    start();
    ui().set_configuration(nullptr);
    EXPECT_TRUE(seen().empty());
}

} // namespace
} // namespace ombi::frontend::testing
