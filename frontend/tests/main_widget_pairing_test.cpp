// The pairing roads as controller scripts over a real router and a scripted provider: each
// step is a user action or a receiver's broadcast, and gives the innermost state and the
// requests the provider got.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPoint>
#include <QTextDocumentFragment>

#include <ombi/devices/routes.h>
#include <ombi/protocol/devices.pb.h>

#include "app_states.h"
#include "support/qt_app.h"
#include "support/window_script.h"

namespace ombi::frontend::testing {
namespace {

namespace pb = ombi::protocol::devices;
namespace routes = ombi::devices::routes;

// One step of a script. run() calls act and then compares both the innermost state and the
// requests with what is written here, so an empty sent is a check too: the step must make no
// device request at all.
struct script_step {
    const char* what;
    std::function<void()> act;
    std::string top;               // innermost state after the step
    std::vector<std::string> sent; // device requests the step made
};

// Requests are compared as whole strings: path, message type and fields. A change to any of these
// in what the window sends fails the step that expects it.
const std::string search_h1 =
    "/devices/h1/discovery/status ombi.protocol.devices.Receiver.Discovery "
    "{status: DISCOVER_HID_DEVICES}";
// Cancelling goes to the same path with the same message type as starting the search; only the
// status tells them apart.
const std::string cancel_search_h1 = "/devices/h1/discovery/status "
                                     "ombi.protocol.devices.Receiver.Discovery {status: "
                                     "CANCEL_DISCOVERY}";
// Builds the pairing request expected for a device found on h1. The method is the enum's name as
// the log prints it: a device advertised with method 1 is paired with PASSKEY, one advertised with
// 2 with TWO_BUTTONS.
std::string pair_h1(const std::string& address, const char* method) {
    return "/devices/h1/pair ombi.protocol.devices.Receiver.Pairing {authentication_method: " +
           std::string(method) + " device_address: \"" + address + "\"}";
}
const std::string open_lock_v1 =
    "/devices/v1/locking/status ombi.protocol.devices.Receiver.Locking {status: OPEN_LOCK}";
const std::string close_lock_v1 =
    "/devices/v1/locking/status ombi.protocol.devices.Receiver.Locking {status: CLOSE_LOCK}";

// Every test starts with both receivers plugged in, h1 for the Halcyn roads and v1 for the Varrow
// ones, so each road also runs with the other receiver present.
class MainWidgetPairing : public window_script_fixture {
protected:
    void SetUp() override {
        window_script_fixture::SetUp();
        start_window();
        arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
        arrive(screens_varrow_receiver("v1", "Varrow receiver"));
        // Reading the requests also uses them up. This call drops whatever start-up and the two
        // arrivals caused, so the first step of a script is charged only with its own.
        new_device_requests();
    }

    // Plays the steps in order on the one window, each starting from the state the last one left.
    // The checks are EXPECTs, so a mismatch does not stop the script; later failures may only
    // follow from the first, and the trace names the step each belongs to.
    void run(const std::vector<script_step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            EXPECT_EQ(top(), step.top);
            EXPECT_EQ(new_device_requests(), step.sent);
        }
    }

    // ADD DEVICE, then the Halcyn receiver's row: the search starts.
    std::vector<script_step> halcyn_search() {
        // The steps capture this and are run later by run(), so they must not outlive the fixture.
        return {
            {"add device",
             [this] { window_->on_add_device_button_clicked(); },
             "SELECT_CONNECTION",
             {}},
            {"Halcyn row",
             [this] { window_->on_connection_type_selected(HALCYN_RECEIVER, "h1"); },
             "HALCYN_DEVICE_SEARCHING",
             {search_h1}},
        };
    }
    // Takes the opening steps by value and appends to that copy, so a shared opening can be
    // continued differently in each test.
    std::vector<script_step> with(std::vector<script_step> a, const std::vector<script_step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // ADD DEVICE, the Varrow row, and a device pairing through the open lock.
    std::vector<script_step> varrow_lock_and_arrive() {
        // The confirmation appears when the lock closes, not when the device arrives: after d2 the
        // top state is still the search. The arrival of d3 on h1 in between shows that a device on
        // another receiver does not move this road along. In locking_state the first number is the
        // state, 1 for opened and 2 for closed, and the second is the error, 1 on the roads
        // without a failure.
        return {
            {"add device",
             [this] { window_->on_add_device_button_clicked(); },
             "SELECT_CONNECTION",
             {}},
            {"Varrow row",
             [this] { window_->on_connection_type_selected(VARROW_RECEIVER, "v1"); },
             "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
             {open_lock_v1}},
            {"lock opened",
             [this] { locking_state("v1", 1, 1); },
             "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
             {}},
            {"device on another receiver",
             [this] { arrive(script_device("d3", "h1", 0)); },
             "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
             {}},
            // The device pairs through the open lock; the receiver then closes it.
            {"device on the lock",
             [this] { arrive(script_device("d2", "v1", 0x42)); },
             "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
             {}},
            {"lock closed",
             [this] { locking_state("v1", 2, 1); },
             "VARROW_DEVICE_PAIRING_CONFIRMATION",
             {}},
        };
    }
    // The digits are raw byte values, not characters. Callers pass an explicit length because a
    // sequence may hold a zero byte: "\x01\x00\x01" without the 3 would end after its first byte.
    void passkey(const std::string& digits) {
        pb::Receiver_PassKeyDisplay record;
        record.set_passkey(digits);
        record.set_receiver_id("h1");
        send(routes::passkey_displayed, "h1", record);
    }
    void entry(int code) {
        pb::Receiver_PassKeyEntry record;
        // The cast lets a test send a number the enum does not name, as the code 42 does further
        // down.
        record.set_code(static_cast<pb::Receiver_PassKeyEntry_PassKeyCode>(code));
        record.set_receiver_id("h1");
        send(routes::passkey_entry, "h1", record);
    }
};

// Picking a device while the search runs sends two requests in a fixed order, first the cancel of
// the search and then the pairing. The passkey, the key presses and the device's arrival leave the
// screen as it is; only the receiver's pairing state ends it.
TEST_F(MainWidgetPairing, HalcynPasskeyRoad) {
    run(with(halcyn_search(),
             {
                 {"found", [this] { advertise("h1", "aa:01", 1); }, "HALCYN_DEVICE_SEARCHING", {}},
                 {"picked while the search runs",
                  [this] { window_->on_device_selected("aa:01"); },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {cancel_search_h1, pair_h1("aa:01", "PASSKEY")}},
                 {"passkey",
                  [this] { passkey(std::string("\x01\x02\x03\x04\x05\x06", 6)); },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {}},
                 {"a key", [this] { entry(2); }, "HALCYN_DEVICE_PAIRING_PASS_KEY", {}},
                 // The device the user is pairing arrives: recorded without a notification.
                 {"arrived",
                  [this] { arrive(script_device("d1", "h1", 0x77)); },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {}},
                 {"paired",
                  [this] { pairing_state("h1", 3, 1); },
                  "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS",
                  {}},
             }));
    // The whole road counts as one pairing, although both the device's arrival and the finished
    // state report it.
    EXPECT_EQ(analytics_events("pair"), 1u);
    EXPECT_TRUE(notifications_.shown.empty());
    // Known devices are kept by their unit id in decimal text: 0x77 is 7 * 16 + 7 = 119.
    EXPECT_EQ(window_->m_known_device_unit_ids.count("119"), 1u);
}

// The device the user paired arrives only after the window has left the pairing screens: it is
// still the user's own, no toast; the next unknown device on that receiver gets its toast.
TEST_F(MainWidgetPairing, TheDeviceTheUserPairedArrivingLateGetsNoToast) {
    // Here the pairing finishes without the device having arrived, unlike in the road above where
    // it came first.
    run(with(halcyn_search(),
             {
                 {"found", [this] { advertise("h1", "aa:01", 1); }, "HALCYN_DEVICE_SEARCHING", {}},
                 {"picked",
                  [this] { window_->on_device_selected("aa:01"); },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {cancel_search_h1, pair_h1("aa:01", "PASSKEY")}},
                 {"paired",
                  [this] { pairing_state("h1", 3, 1); },
                  "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS",
                  {}},
             }));
    window_->on_continue_button_clicked();
    pump();
    // The arrival below is only late if the success screen is really gone, so the test stops here
    // if it is not.
    ASSERT_NE(top(), "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS");
    arrive(script_device("d1", "h1", 0x77));
    EXPECT_TRUE(notifications_.shown.empty());
    EXPECT_EQ(window_->m_known_device_unit_ids.count("119"), 1u);
    // Same receiver, but unit id 0x78, which is 120 and not yet known. The silence granted to the
    // user's own device covers one arrival and must not swallow this one.
    arrive(script_device("d2", "h1", 0x78, "Other"));
    EXPECT_EQ(notifications_.shown.size(), 1u) << "another new device is news";
}

// Method 2 in the advertisement leads to the two-button screen and to TWO_BUTTONS in the request.
// From there the road is the passkey one: the same two broadcasts feed the screen, and the same
// state and error end it.
TEST_F(MainWidgetPairing, HalcynTwoButtonRoad) {
    run(with(halcyn_search(),
             {
                 {"found", [this] { advertise("h1", "bb:02", 2); }, "HALCYN_DEVICE_SEARCHING", {}},
                 {"picked",
                  [this] { window_->on_device_selected("bb:02"); },
                  "HALCYN_DEVICE_PAIRING_TWO_BUTTON",
                  {cancel_search_h1, pair_h1("bb:02", "TWO_BUTTONS")}},
                 {"clicks",
                  [this] { passkey(std::string("\x01\x00\x01", 3)); },
                  "HALCYN_DEVICE_PAIRING_TWO_BUTTON",
                  {}},
                 {"a click", [this] { entry(2); }, "HALCYN_DEVICE_PAIRING_TWO_BUTTON", {}},
                 {"paired",
                  [this] { pairing_state("h1", 3, 1); },
                  "HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS",
                  {}},
             }));
}

// TRY AGAIN on the failure question: a new search after DISCONNECTED, else the same pairing.
TEST_F(MainWidgetPairing, FailedPairingsAreRetriedByTheirError) {
    struct row {
        const char* error_name;
        int error;
        std::string top;
        std::vector<std::string> retry_sends;
        // Whether aa:01 is still among the discovered devices after the retry. A new search starts
        // with an empty list, while repeating the pairing needs the device to be there.
        bool found_kept;
    };
    // The error is the second number of pairing_state. State 3 only says that the pairing
    // finished: with error 1 it is a success, with the errors here it raises the failure question.
    const row rows[] = {
        {"DISCONNECTED", 4, "HALCYN_DEVICE_SEARCHING", {search_h1}, false},
        {"TIMEOUT", 2, "HALCYN_DEVICE_PAIRING_PASS_KEY", {pair_h1("aa:01", "PASSKEY")}, true},
        {"FAILED", 3, "HALCYN_DEVICE_PAIRING_PASS_KEY", {pair_h1("aa:01", "PASSKEY")}, true},
    };
    // All rows share one window, so each must leave it as the next one expects to find it.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error_name);
        run(with(
            halcyn_search(),
            {
                {"found", [this] { advertise("h1", "aa:01", 1); }, "HALCYN_DEVICE_SEARCHING", {}},
                {"picked",
                 [this] { window_->on_device_selected("aa:01"); },
                 "HALCYN_DEVICE_PAIRING_PASS_KEY",
                 {cancel_search_h1, pair_h1("aa:01", "PASSKEY")}},
                {"failed, try again",
                 [this, &r] {
                     // The answer has to be in place before the broadcast, since the question is
                     // asked and answered while the broadcast is being handled. 1 picks TRY AGAIN.
                     window_->overlay_answer = 1;
                     pairing_state("h1", 3, r.error);
                 },
                 r.top, r.retry_sends},
            }));
        // The error outlasts the retry; starting again does not reset it.
        EXPECT_EQ(window_->m_pairing_error, r.error);
        EXPECT_EQ(window_->m_discovered_devices.count("aa:01"), r.found_kept ? 1u : 0u);
        EXPECT_EQ(analytics_events("pair"), 0u);
        // Unplugging the receiver ends the sequence; the next row starts from home.
        window_->overlay_answer = 0;
        leave(screens_halcyn_receiver("h1", "Halcyn receiver"));
        // The receiver comes back under the same id, because the next row searches on h1 again.
        arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
        // Drops the requests caused by unplugging and plugging in, which would otherwise be
        // charged to the next row's first step, where none are expected.
        new_device_requests();
    }
}

// Aborting is a request, not an immediate exit. After the user confirms, the cancel is sent but
// the pairing screen stays; it closes only when the receiver broadcasts state 2.
TEST_F(MainWidgetPairing, TheReceiverCancelsAndTheUserAborts) {
    run(with(halcyn_search(),
             {
                 {"found", [this] { advertise("h1", "aa:01", 1); }, "HALCYN_DEVICE_SEARCHING", {}},
                 {"picked",
                  [this] { window_->on_device_selected("aa:01"); },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {cancel_search_h1, pair_h1("aa:01", "PASSKEY")}},
                 {"continue pairing",
                  [this] {
                      // Answer 0 to the abort question means carry on pairing: no request goes out
                      // and the screen stays.
                      window_->overlay_answer = 0;
                      window_->on_cancel_pairing_button_clicked();
                  },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {}},
                 {"abort pairing",
                  [this] {
                      window_->overlay_answer = 1;
                      window_->on_cancel_pairing_button_clicked();
                  },
                  "HALCYN_DEVICE_PAIRING_PASS_KEY",
                  {"/devices/h1/pair/cancel none"}},
                 {"the receiver's CANCEL ends it",
                  [this] { pairing_state("h1", 2, 1); },
                  "SELECT_CONNECTION",
                  {}},
             }));
    // The question was shown for both presses, the one answered with carry on and the one answered
    // with abort.
    EXPECT_EQ(page_entries("abort_pairing_popup"), 2u);
}

// With the receiver gone nobody is left to cancel the search, so the step expects no request, only
// the way back to the choice of connection.
TEST_F(MainWidgetPairing, UnpluggingTheCurrentReceiverMidSearchEndsTheSequence) {
    run(with(halcyn_search(),
             {
                 {"unplugged",
                  [this] { leave(screens_halcyn_receiver("h1", "Halcyn receiver")); },
                  "SELECT_CONNECTION",
                  {}},
             }));
    // The sequence must leave nothing behind that points at the unplugged receiver or waits for
    // its answer.
    EXPECT_FALSE(window_->m_pairing_sequence_active);
    EXPECT_FALSE(window_->m_request_pending);
    EXPECT_FALSE(window_->m_current_receiver);
    EXPECT_FALSE(window_->m_selected_device);
}

// The device was already paired when it came through the lock, so saying yes needs no request and
// only moves on to the success screen.
TEST_F(MainWidgetPairing, VarrowConfirm) {
    run(with(varrow_lock_and_arrive(),
             {
                 {"confirmed",
                  [this] {
                      window_->on_current_varrow_device_pairing_confirmation_yes_button_clicked();
                  },
                  "VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS",
                  {}},
             }));
    EXPECT_EQ(analytics_events("unpair"), 0u);
}

// Refusing undoes a pairing that has already happened, so the unpair request goes to the device d2
// and not to the receiver. The question stays up until the device's removal is broadcast.
TEST_F(MainWidgetPairing, VarrowRefuseUnpairsTheDevice) {
    run(with(
        varrow_lock_and_arrive(),
        {
            {"refused: unpaired again",
             [this] { window_->on_current_varrow_device_pairing_confirmation_no_button_clicked(); },
             "VARROW_DEVICE_PAIRING_CONFIRMATION",
             {"/devices/d2/unpair none"}},
            {"its removal ends the screen",
             [this] { leave(script_device("d2", "v1", 0x42)); },
             "SOME_DEVICE_PAIRED",
             {}},
        }));
    // Counted once, though both the refusal and the removal pass through the window.
    EXPECT_EQ(analytics_events("unpair"), 1u);
    EXPECT_EQ(window_->m_paired_devices.count("d2"), 0u);
}

// A name of one 300-letter word wraps inside the confirmation's title and reads as it came.
TEST_F(MainWidgetPairing, AOneWordNameWrapsInTheVarrowQuestion) {
    // Without spaces there is no natural place to break the line, so a plain label would ask for
    // the width of all 300 letters.
    const std::string name(300, 'W');
    // The steps are written out here because varrow_lock_and_arrive() gives its device no name.
    run({
        {"add device",
         [this] { window_->on_add_device_button_clicked(); },
         "SELECT_CONNECTION",
         {}},
        {"Varrow row",
         [this] { window_->on_connection_type_selected(VARROW_RECEIVER, "v1"); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {open_lock_v1}},
        {"lock opened",
         [this] { locking_state("v1", 1, 1); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {}},
        {"device on the lock",
         [&] { arrive(script_device("d2", "v1", 0x42, name)); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {}},
        {"lock closed",
         [this] { locking_state("v1", 2, 1); },
         "VARROW_DEVICE_PAIRING_CONFIRMATION",
         {}},
    });
    // Qt does layout work from posted events, so the sizes are measured only after these have been
    // handled.
    pump();
    const QLabel* title = window_->m_title_label;
    EXPECT_LE(title->width(), window_->contentsRect().width());
    // Fitting in width is not enough, since a label moved to the right could still stick out.
    // QRect::right() is the last pixel inside, so the edge just past the label may be one more: a
    // rectangle from 0 that is 516 wide has right() 515.
    EXPECT_LE(title->mapTo(window_.get(), QPoint(title->width(), 0)).x(),
              window_->contentsRect().right() + 1);
    // The long word must not have stretched the window either.
    EXPECT_EQ(window_->width(), 516);
    // The title may hold markup and escaped characters, so it is turned into plain text before the
    // name is looked for.
    QString read = QTextDocumentFragment::fromHtml(title->text()).toPlainText();
    // U+200B is the zero-width space, an invisible place where a line may break. With these taken
    // out, the 300 letters must again stand in one unbroken run.
    read.remove(QChar(0x200B));
    EXPECT_NE(read.indexOf(QString::fromStdString(name)), -1) << read.toStdString();
}

// Once the user has stopped the search, the closing of the lock is the expected end whatever error
// comes with it, so the road goes back to the choice of connection. Until that broadcast the
// search screen stays, although the close request is already out.
TEST_F(MainWidgetPairing, ALockErrorAfterStopSearchingIsNoFailure) {
    run({
        {"add device",
         [this] { window_->on_add_device_button_clicked(); },
         "SELECT_CONNECTION",
         {}},
        {"Varrow row",
         [this] { window_->on_connection_type_selected(VARROW_RECEIVER, "v1"); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {open_lock_v1}},
        {"stop searching",
         [this] { window_->on_stop_searching_button_clicked(); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {close_lock_v1}},
        {"the lock ends with an error",
         [this] { locking_state("v1", 2, 2); },
         "SELECT_CONNECTION",
         {}},
    });
    EXPECT_FALSE(window_->m_locking_failed);
}

// The same closed state with an error, but without the user having stopped the search first, so
// here it counts as a failure and ends on NO_DEVICE_PAIRED.
TEST_F(MainWidgetPairing, ALockErrorOfItsOwnIsAFailure) {
    run({
        {"add device",
         [this] { window_->on_add_device_button_clicked(); },
         "SELECT_CONNECTION",
         {}},
        {"Varrow row",
         [this] { window_->on_connection_type_selected(VARROW_RECEIVER, "v1"); },
         "VARROW_OR_NON_VARROW_DEVICE_SEARCHING",
         {open_lock_v1}},
        {"too many devices", [this] { locking_state("v1", 2, 4); }, "NO_DEVICE_PAIRED", {}},
    });
    // The failure question was asked; its CANCEL leads home.
    EXPECT_EQ(window_->m_locking_error, 4);
    // Exactly one question: the single broadcast must not raise it twice.
    EXPECT_EQ(window_->overlay_titles.size(), 1u);
}

TEST_F(MainWidgetPairing, SearchRoutesAreFollowedOncePerReceiver) {
    run(halcyn_search());
    discovery_state("h1", 3); // the receiver ends the search, nothing found
    // The search-again button below belongs to this screen, so going on from any other would test
    // nothing.
    ASSERT_EQ(top(), "HALCYN_DEVICE_NONE_FOUND");
    // The first search may subscribe; clearing the log leaves only the lines of the second one to
    // be looked at.
    clear_log();
    window_->on_search_again_button_clicked();
    for (const auto& line : frontend_lines())
        EXPECT_EQ(line.find("SUBSCRIBE_TO_"), std::string::npos) << line;
    const int before = emitted();
    advertise("h1", "aa:01", 1);
    // One broadcast must cause one emission; a second subscription to the route would deliver it
    // twice. The size check below could not show that, because the devices are kept by address and
    // a repeat lands on the same entry.
    EXPECT_EQ(emitted(), before + 1);
    EXPECT_EQ(window_->m_discovered_devices.size(), 1u);
}

TEST_F(MainWidgetPairing, OddAnswersChangeNothingAndStaleRowsSendNothing) {
    run(halcyn_search());
    // The whole stack is kept, not only the top, so a state changed underneath would be noticed as
    // well.
    const auto before = stack();
    // Cleared by hand so that a true value further down could only come from the records without
    // an address.
    window_->m_device_discovered = false;

    pb::Receiver_Advertise nameless;
    nameless.set_name("No address");
    nameless.set_receiver_id("h1");
    // The endpoint drops both; the window would not offer them either.
    send(routes::discovery_advertised, "h1", nameless, false);
    // Calls the window's handler directly, past the endpoint, to show that the window itself also
    // turns down a record without an address.
    window_->on_device_discovery_advertise(std::make_shared<pb::Receiver_Advertise>(nameless));
    pb::Receiver_Recovery recovered;
    recovered.set_name("No address either");
    send(routes::discovery_recovery, "h1", recovered, false);
    window_->on_device_discovery_recovery(std::make_shared<pb::Receiver_Recovery>(recovered));
    EXPECT_TRUE(window_->m_discovered_devices.empty());
    EXPECT_FALSE(window_->m_device_discovered);

    discovery_state("h1", 9); // no such state
    // The unknown state must not be taken for the end of the search, which is still waiting for
    // its result.
    EXPECT_TRUE(window_->m_request_pending);

    // Picking an address that is not in the list, as from a row that is no longer valid, selects
    // nothing. It must not cancel the running search either, which the empty request list below
    // confirms.
    window_->on_device_selected("cc:99"); // never found
    EXPECT_FALSE(window_->m_selected_device);
    EXPECT_EQ(stack(), before);
    EXPECT_TRUE(new_device_requests().empty());

    // A recovered device is offered like an advertised one, without a method; its address
    // once advertised is not offered twice.
    pb::Receiver_Recovery recovery;
    recovery.set_name("Recovered");
    recovery.set_device_address("dd:04");
    recovery.set_receiver_id("h1");
    send(routes::discovery_recovery, "h1", recovery);
    advertise("h1", "dd:04", 2);
    ASSERT_EQ(window_->m_discovered_devices.size(), 1u);
    // The first record for an address wins: the later advertisement with method 2 neither fills in
    // the method nor replaces the name.
    EXPECT_EQ(window_->m_discovered_devices.at("dd:04")->authentication_method(),
              pb::Receiver_Pairing_AuthenticationMethod_UNKNOWN);
    EXPECT_EQ(window_->m_discovered_devices.at("dd:04")->name(), "Recovered");

    // Pairing and lock states outside their enums.
    window_->on_device_selected("dd:04");
    // Picking the device makes requests of its own. They are dropped so that the last check sees
    // only what the odd states cause.
    new_device_requests();
    pairing_state("h1", 9, 1);
    // State 9 is neither the cancel (2) nor the finish (3), so neither flag may be set by it.
    EXPECT_FALSE(window_->m_pairing_finished);
    EXPECT_FALSE(window_->m_pairing_cancelled);
    entry(42); // a passkey code of no method's screen
    EXPECT_TRUE(new_device_requests().empty());
}

TEST_F(MainWidgetPairing, TheBluetoothRowOnlyOpensTheSettings) {
    run({{"add device",
          [this] { window_->on_add_device_button_clicked(); },
          "SELECT_CONNECTION",
          {}}});
    // Set by hand so that the null check below proves the Bluetooth row clears a receiver chosen
    // earlier, rather than finding none to begin with.
    window_->m_current_receiver = window_->m_receivers.at("h1");
    clear_log();
    // This row has no receiver behind it, hence the empty id. The window stays on the choice of
    // connection and asks nothing of any receiver.
    window_->on_connection_type_selected(BLUETOOTH, "");
    EXPECT_FALSE(window_->m_current_receiver);
    EXPECT_EQ(top(), "SELECT_CONNECTION");
    EXPECT_TRUE(new_device_requests().empty());
}

} // namespace
} // namespace ombi::frontend::testing
