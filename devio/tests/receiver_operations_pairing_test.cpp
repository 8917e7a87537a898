// The locking, unpairing, discovery and pairing operations of a receiver, driven through its
// IReceiver interface against the simulated receivers: what reaches the receiver, what it
// answers, and the notifications it sends afterwards.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/receiver_interface.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/receiver_operations_support.h"
#include "support/receiver_rig.h"

namespace {

using namespace std::chrono_literals;
using devio::ErrorCode;
using devio::IReceiver;
using devio::testing::k_keyboard_address;
using devio::testing::long_hex;
using devio::testing::notification_recorder;
using devio::testing::receiver_rig;
using devio::testing::receiver_with_keyboard_nearby;
using devio::testing::receiver_with_mouse;
using ombi::sim::passkey_entry;
using ombi::sim::receiver_description;
using ombi::sim::receiver_kind;
using Lines = std::vector<std::string>;
using Operation = std::function<std::string(IReceiver&)>;

using devio::testing::flag;

// Names the receiver family for the failure trace. Whatever is neither halcyn nor varrow comes out
// as "Varrow-ready", so a kind added to the enum needs its own branch here to be told apart.
const char* kind_name(receiver_kind k) {
    return k == receiver_kind::halcyn   ? "Halcyn"
           : k == receiver_kind::varrow ? "Varrow"
                                        : "Varrow-ready";
}

// ---- What reaches the receiver, and its answer -------------------------------------------

struct pairing_wire_case {
    const char* what;
    receiver_kind kind;
    // Calls the receiver and turns the result into text, so that operations with different results
    // fit one table. A plain success gives "true"; a failure gives "false, " and the name of the
    // last error.
    Operation run;
    // Holds the whole traffic of the row in order. A command that `run` sends only to prepare the
    // receiver belongs here too, and so does each repeat of a retried one.
    Lines sent;
    std::string outcome;
    // Stands last because the rows are filled by position: a row that leaves it out gets 6. With
    // one device already paired, 1 leaves no free slot.
    int slot_count = 6;
};

// In the messages the second byte is the device index (ff for the receiver), the third the sub-id
// and the fourth the register; parameters follow. For example, discovery (1, 30) becomes "1e 01"
// because 30 is 0x1e. Pairing "01:02:03:04:05:06" with 1 and 20 becomes "06 05 04 03 02 01", then
// "01", then 0x14.
const pairing_wire_case k_pairing_wire[] = {
    {"open the lock",
     receiver_kind::varrow,
     [](IReceiver& r) { return flag(r.open_lock()); },
     {"10 ff 80 b2 01 00 00"},
     "true"},
    {"open the lock, second form",
     receiver_kind::varrow_ready,
     [](IReceiver& r) { return flag(r.open_lock_KV2()); },
     {"10 ff 80 b2 07 00 00"},
     "true"},
    {"close the lock",
     receiver_kind::varrow,
     [](IReceiver& r) { return flag(r.close_lock()); },
     {"10 ff 80 b2 02 00 00"},
     "true"},
    // The operation does not check the family; the receiver refuses the register.
    {"open the lock of a Halcyn receiver: sent unchanged, refused",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.open_lock()); },
     {"10 ff 80 b2 01 00 00"},
     "false, Vxl10InvalidAddress"},
    {"unpair on Halcyn: the Halcyn command",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.unpair(1)); },
     {long_hex("11 ff 82 c1 03 01")},
     "true"},
    {"unpair on Varrow: the lock register",
     receiver_kind::varrow,
     [](IReceiver& r) { return flag(r.unpair(1)); },
     {"10 ff 80 b2 03 01 00"},
     "true"},
    {"unpair on Varrow-ready: the lock register",
     receiver_kind::varrow_ready,
     [](IReceiver& r) { return flag(r.unpair(1)); },
     {"10 ff 80 b2 03 01 00"},
     "true"},
    {"unpair an empty slot on Halcyn: the receiver's error",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.unpair(2)); },
     {long_hex("11 ff 82 c1 03 02")},
     "false, Vxl10UnknownDevice"},
    {"unpair an empty slot on Varrow: the receiver's error",
     receiver_kind::varrow,
     [](IReceiver& r) { return flag(r.unpair(2)); },
     {"10 ff 80 b2 03 02 00"},
     "false, Vxl10UnknownDevice"},
    {"Halcyn unpair",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_unpair(1)); },
     {long_hex("11 ff 82 c1 03 01")},
     "true"},
    {"discovery start: the action comes first here, the timeout first on the wire",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 30)); },
     {"10 ff 80 c0 1e 01 00"},
     "true"},
    {"discovery cancel",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_perform_discovery(2, 0)); },
     {"10 ff 80 c0 00 02 00"},
     "true"},
    {"discovery status while none runs",
     receiver_kind::halcyn,
     [](IReceiver& r) {
         // Starts at a value that no row expects, so "true 0" can only appear if the call really
         // wrote the status.
         std::int32_t status = -1;
         // The call stands in its own statement because the operands of + have no fixed order: in
         // one expression the status could be turned into text before the call has filled it.
         const std::string ok = flag(r.halcyn_read_discovery_status(&status));
         return ok + " " + std::to_string(status);
     },
     {"10 ff 81 c0 00 00 00"},
     "true 0"},
    {"discovery status while one runs",
     receiver_kind::halcyn,
     [](IReceiver& r) {
         (void)r.halcyn_perform_discovery(1, 30);
         // The discovery started just above is what makes the status 1. Its own command is
         // therefore the first of the two expected messages.
         std::int32_t status = -1;
         const std::string ok = flag(r.halcyn_read_discovery_status(&status));
         return ok + " " + std::to_string(status);
     },
     {"10 ff 80 c0 1e 01 00", "10 ff 81 c0 00 00 00"},
     "true 1"},
    {"discovery status without a place for it",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_read_discovery_status(nullptr)); },
     {"10 ff 81 c0 00 00 00"},
     "true"},
    {"pair with passkey: address last pair first, flags, entropy length",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_pair("01:02:03:04:05:06", 1, 20)); },
     {long_hex("11 ff 82 c1 01 00 06 05 04 03 02 01 01 14")},
     "true"},
    {"pair with two buttons",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_pair(k_keyboard_address, 2, 10)); },
     {long_hex("11 ff 82 c1 01 00 01 02 03 04 05 06 02 0a")},
     "true"},
    {"a second pairing while one runs: busy", receiver_kind::halcyn,
     [](IReceiver& r) {
         (void)r.halcyn_pair(k_keyboard_address, 1, 20);
         // Only this second answer is returned. The four equal messages expected below are the
         // first pairing, which is accepted, plus three tries of this one: the first try and two
         // retries.
         return flag(r.halcyn_pair(k_keyboard_address, 1, 20));
     },
     // The engine retries a busy receiver up to the rig's retry count (2) after its back-off,
     // then gives up as it does for any soft error.
     Lines(4, long_hex("11 ff 82 c1 01 00 01 02 03 04 05 06 01 14")), "false, NoResponse"},
    {"pairing on a receiver whose every slot is taken",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_pair(k_keyboard_address, 1, 20)); },
     {long_hex("11 ff 82 c1 01 00 01 02 03 04 05 06 01 14")},
     "false, Vxl10TooManyDevices",
     1},
    {"cancel pairing",
     receiver_kind::halcyn,
     [](IReceiver& r) { return flag(r.halcyn_cancel_pairing()); },
     {long_hex("11 ff 82 c1 02")},
     "true"},
    {"a Halcyn command on a Varrow receiver: sent unchanged, refused",
     receiver_kind::varrow,
     [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 30)); },
     {"10 ff 80 c0 1e 01 00"},
     "false, Vxl10InvalidAddress"},
};

// Holds no state: the clock, the description and the rig are made in the test body, so nothing
// carries over from one row to the next.
class ReceiverOperationWire : public ::testing::TestWithParam<pairing_wire_case> {};

// Runs one row of the table on a fresh receiver and checks both sides of the operation: the text
// of its result, and the exact messages that were written to get it.
TEST_P(ReceiverOperationWire, SendsItsCommandAndReturnsTheReceiversAnswer) {
    const pairing_wire_case& c = GetParam();
    SCOPED_TRACE(kind_name(c.kind));
    // Declared before the rig that is built on it, so it is destroyed after it. Time moves only
    // when the test moves it.
    ombi::platform::manual_clock clock;
    // Nobody near the keyboard answers a passkey: a pairing runs until its time-out, well
    // past the back-off of the retries while the receiver is busy with it.
    receiver_description d = receiver_with_keyboard_nearby(c.kind, 0x01, passkey_entry::none);
    // Has to be set before the next line, which builds the simulated receiver from the
    // description.
    d.slot_count = c.slot_count;
    receiver_rig rig(clock, d);
    // The busy row depends on this retry count: its four expected messages are one accepted
    // pairing and 1 + 2 tries of the refused one. A different count here needs a different count
    // there.
    rig.device->set_retries(2, 2, 0);
    rig.device->set_command_timeout(devio::testing::k_patient_command_timeout_ms);
    std::shared_ptr<IReceiver> receiver = rig.device;
    // The back-off between retries waits on the manual clock, so the clock has to be moved while
    // the operation runs; with a plain call the busy row would wait on a clock that stands still.
    EXPECT_EQ(devio::testing::run_stepping(clock, [&] { return c.run(*receiver); }), c.outcome);
    // Read only once the operation has ended, when its retries are on the list as well. The lists
    // are compared whole, so a missing, extra or reordered message fails the row.
    EXPECT_EQ(rig.wire->written(), c.sent);
}

// The tests are numbered by table position from 0, so opening the lock is number 0. A row inserted
// in the middle shifts the numbers after it, which matters to filters that name a test by number.
INSTANTIATE_TEST_SUITE_P(Receivers, ReceiverOperationWire, ::testing::ValuesIn(k_pairing_wire));

// ---- Device indexes from API clients -------------------------------------------------------

struct index_case {
    const char* what;
    receiver_kind kind;
    // Sets the upper end of the accepted indexes: with 6 slots, 7 is refused; with 1 slot, 2
    // already is.
    int slot_count;
    Operation run;
    Lines sent; // empty: refused before anything went out
};

// Pins the index check at its edges. Slots count from 1, so 0 is refused and 6 is the last one of
// six. 0xFF, the receiver itself, is refused for unpairing but accepted for firmware update entry,
// while 0xFE is refused there.
TEST(ReceiverOperationIndexes, OnlyTheReceiversDeviceIndexesAreSent) {
    // Each of these helpers makes an operation for one index. The inner lambda copies `i`, because
    // it runs long after the helper's parameter is gone.
    const auto unpair = [](int i) {
        return [i](IReceiver& r) { return flag(r.unpair(static_cast<std::uint8_t>(i))); };
    };
    // Tested beside `unpair`, which sends the same command on a Halcyn receiver, because clients
    // can call either one and both have to refuse a bad index.
    const auto halcyn_unpair = [](int i) {
        return [i](IReceiver& r) { return flag(r.halcyn_unpair(static_cast<std::uint8_t>(i))); };
    };
    // The parameters 1, 2 and 3 are told apart in the message, so the expected "01 02 03" also
    // proves their order. The index goes into the second byte: ff for the receiver, 01 for the
    // mouse.
    const auto enter_dfu = [](int i) {
        return
            [i](IReceiver& r) { return flag(r.enter_dfu(static_cast<std::uint8_t>(i), 1, 2, 3)); };
    };
    const index_case cases[] = {
        {"unpair 0", receiver_kind::varrow, 6, unpair(0), {}},
        {"unpair past the last slot", receiver_kind::varrow, 6, unpair(7), {}},
        {"unpair the receiver itself", receiver_kind::varrow_ready, 6, unpair(0xFF), {}},
        {"unpair the last slot", receiver_kind::varrow, 6, unpair(6), {"10 ff 80 b2 03 06 00"}},
        {"unpair slot 2 of a one-slot receiver", receiver_kind::varrow, 1, unpair(2), {}},
        {"unpair 0 on Halcyn", receiver_kind::halcyn, 6, unpair(0), {}},
        {"unpair past the last slot on Halcyn", receiver_kind::halcyn, 6, unpair(7), {}},
        {"Halcyn unpair 0", receiver_kind::halcyn, 6, halcyn_unpair(0), {}},
        {"Halcyn unpair the last slot",
         receiver_kind::halcyn,
         6,
         halcyn_unpair(6),
         {long_hex("11 ff 82 c1 03 06")}},
        {"firmware update entry of device 0", receiver_kind::varrow, 6, enter_dfu(0), {}},
        {"firmware update entry past the last slot", receiver_kind::varrow, 6, enter_dfu(7), {}},
        {"firmware update entry of 0xfe", receiver_kind::halcyn, 6, enter_dfu(0xFE), {}},
        {"firmware update entry of the receiver",
         receiver_kind::halcyn,
         6,
         enter_dfu(0xFF),
         {"10 ff 80 f0 01 02 03"}},
        {"firmware update entry of the paired mouse",
         receiver_kind::varrow,
         6,
         enter_dfu(1),
         {"10 01 80 f0 01 02 03"}},
    };
    for (const index_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock and rig for each row keep the messages of one row out of the next row's
        // list.
        ombi::platform::manual_clock clock;
        receiver_description d = receiver_with_mouse(c.kind);
        d.slot_count = c.slot_count;
        receiver_rig rig(clock, d);
        const std::string outcome = c.run(*rig.device);
        EXPECT_EQ(rig.wire->written(), c.sent);
        // The result is checked only for refused rows, since otherwise it is the receiver's own
        // answer. Unpairing slot 6, for instance, is sent although only the mouse is paired, and
        // an empty slot is answered with an error.
        if (c.sent.empty()) {
            EXPECT_EQ(outcome, "false, Vxl10InvalidParamValue");
        }
    }
}

// The address comes from API clients: anything but six two-digit hexadecimal pairs joined by
// ":" would have the command read past it or pair a device nobody chose.
TEST(ReceiverOperationIndexes, APairingAddressIsSixHexPairsOrNothingIsSent) {
    struct address_case {
        const char* what;
        // A std::string rather than a C string, so that the address with a NUL inside reaches the
        // receiver object at its full length.
        std::string address;
        Lines sent; // empty: refused before anything went out
    };
    // Several bad addresses have the right length of 17 characters, such as "1:002:03:04:05:06" or
    // the ones with a sign or a blank, so a length check alone would pass them. The NUL row gives
    // its length, 18, because a string built from the bare literal would end after "01:02:03".
    const address_case cases[] = {
        {"empty", "", {}},
        {"five pairs", "01:02:03:04:05", {}},
        {"seven pairs", "01:02:03:04:05:06:07", {}},
        {"a trailing colon", "01:02:03:04:05:06:", {}},
        {"dashes", "01-02-03-04-05-06", {}},
        {"a digit that is not hexadecimal", "01:02:03:04:05:0g", {}},
        {"a sign where a digit belongs", "+1:02:03:04:05:06", {}},
        {"a group of one digit", "1:002:03:04:05:06", {}},
        {"white space", " 1:02:03:04:05:06", {}},
        {"a NUL inside", std::string("01:02:03\0:04:05:06", 18), {}},
        {"upper case is taken",
         "AA:BB:CC:DD:EE:FF",
         {long_hex("11 ff 82 c1 01 00 ff ee dd cc bb aa 01 14")}},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        receiver_rig rig(clock, receiver_with_mouse(receiver_kind::halcyn));
        const std::string outcome = flag(rig.device->halcyn_pair(c.address, 1, 20));
        EXPECT_EQ(rig.wire->written(), c.sent);
        // Nobody nearby has the upper-case address, yet "true" is expected: the result tells only
        // that the receiver accepted the command, and whether a device is found is reported later.
        EXPECT_EQ(outcome, c.sent.empty() ? "false, Vxl10InvalidParamValue" : "true");
    }
}

// ---- Failures ------------------------------------------------------------------------------

struct pairing_failure_case {
    const char* what;
    receiver_kind kind;
    // The first three values are the sub-id, the register and the error to answer with. {0x82,
    // 0xC1, 0x05, ...} hits the pairing command, whose message has 82 c1 in the same places, and
    // yields Vxl10TooManyDevices.
    ombi::sim::register_fault fault; // sub-id 0: the receiver is silent
    Operation run;
    std::string outcome;
};

TEST(ReceiverOperationFailures, AFailedCommandIsFalseWithItsReasonAsTheLastError) {
    // Starts the output at -1 while the failing rows expect 0 after the error name: a failed read
    // still overwrites the caller's variable, with 0.
    const auto status = [](IReceiver& r) {
        std::int32_t s = -1;
        const std::string ok = flag(r.halcyn_read_discovery_status(&s));
        return ok + " " + std::to_string(s);
    };
    const pairing_failure_case cases[] = {
        {"no answer to the discovery status",
         receiver_kind::halcyn,
         {},
         status,
         "false, NoResponse 0"},
        {"an error report for the discovery status",
         receiver_kind::halcyn,
         {0x81, 0xC0, 0x0A, -1},
         status,
         "false, Vxl10RequestUnavailable 0"},
        {"no answer to the lock",
         receiver_kind::varrow,
         {},
         [](IReceiver& r) { return flag(r.open_lock()); },
         "false, NoResponse"},
        {"a full receiver refuses a pairing",
         receiver_kind::halcyn,
         {0x82, 0xC1, 0x05, -1},
         [](IReceiver& r) { return flag(r.halcyn_pair(k_keyboard_address, 1, 20)); },
         "false, Vxl10TooManyDevices"},
        {"a wrong pin",
         receiver_kind::halcyn,
         {0x82, 0xC1, 0x0C, -1},
         [](IReceiver& r) { return flag(r.halcyn_pair(k_keyboard_address, 1, 20)); },
         "false, Vxl10WrongPinCode"},
        {"no answer to a cancel",
         receiver_kind::halcyn,
         {},
         [](IReceiver& r) { return flag(r.halcyn_cancel_pairing()); },
         "false, NoResponse"},
        {"an error report for unpairing",
         receiver_kind::varrow,
         {0x80, 0xB2, 0x03, -1},
         [](IReceiver& r) { return flag(r.unpair(1)); },
         "false, Vxl10InvalidValue"},
        {"no answer to a discovery",
         receiver_kind::halcyn,
         {},
         [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 30)); },
         "false, NoResponse"},
    };
    for (const pairing_failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        receiver_description d = receiver_with_keyboard_nearby(c.kind);
        // Either one register answers with an error while the rest works, or the whole receiver
        // stays silent. This has to be settled before the rig is built from the description.
        if (c.fault.sub_id != 0)
            d.faults.registers.push_back(c.fault);
        else
            d.faults.silent = true;
        receiver_rig rig(clock, d);
        rig.device->set_retries(0, 2, 0);
        // Silent rows keep the default time-out, since NoResponse comes only once it has run out.
        // Rows with an error report do get an answer and can take the patient one.
        if (c.fault.sub_id != 0)
            rig.device->set_command_timeout(devio::testing::k_patient_command_timeout_ms);
        std::shared_ptr<IReceiver> receiver = rig.device;
        EXPECT_EQ(devio::testing::run_stepping(clock, [&] { return c.run(*receiver); }), c.outcome);
    }
}

// ---- What the receiver does afterwards -----------------------------------------------------

struct flow_case {
    const char* what;
    receiver_description description;
    Operation run;
    Lines notifications; // in order, until the receiver is done
};

// Builds the rows at run time because their expected lines are put together from shared pieces,
// such as the keyboard's address and the common start of the pairing sequences.
std::vector<flow_case> flows() {
    const auto halcyn = [](std::uint8_t auth = 0x01, passkey_entry e = passkey_entry::correct) {
        return receiver_with_keyboard_nearby(receiver_kind::halcyn, auth, e);
    };
    // The mouse is still paired on index 1 here, which gives the unpairing row something to
    // remove; only the neighbourhood is empty.
    receiver_description nobody = receiver_with_mouse(receiver_kind::varrow);
    receiver_description full = receiver_with_keyboard_nearby(receiver_kind::varrow);
    // The mouse takes the only slot, so the keyboard nearby tries to join and finds no room.
    full.slot_count = 1;
    receiver_description failing = halcyn();
    failing.faults.discovery_fails = true;
    const std::string kb = k_keyboard_address;
    // A device in recovery and one whose name fills all three name parts of an advertisement.
    receiver_description two_nearby = halcyn();
    // Copied before the keyboard is renamed below. The copy keeps the keyboard's other settings
    // and differs only in address, recovery flag and name.
    ombi::sim::nearby_device recovering = two_nearby.nearby[0];
    recovering.address = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    recovering.recovery = true;
    recovering.name = "Ombrisk Glide Mouse M7 (recovery firmware)";
    // Cuts the 42 characters above to 41, dropping the closing parenthesis. The expected line is
    // built from this field, so it follows the cut.
    recovering.name.resize(41);
    two_nearby.nearby[0].name = "Ombrisk Wave Keys K5 with the long name.";
    two_nearby.nearby.push_back(recovering);
    // The index is 0 while the pairing runs, because no slot has been given yet; a successful end
    // carries the new one.
    Lines passkey = {"pairing 0 error 0 " + kb + " index 0", "passkey display 6 digits",
                     "passkey entry 0"};
    // One line for each of the six digits, between the start of the entry (0) and its end (4).
    passkey.insert(passkey.end(), 6, "passkey entry 1");
    passkey.push_back("passkey entry 4");
    // Has to be copied here, before the success lines are added. A wrong passkey is typed in full
    // like a right one, so the two sequences part only at the final pairing line.
    Lines wrong = passkey;
    // Index 2, because the mouse holds index 1.
    passkey.push_back("pairing 2 error 0 " + kb + " index 2");
    passkey.push_back("connection 2 pid 6a75 link up");
    wrong.push_back("pairing 2 error 2 " + kb + " index 0");
    Lines buttons = {"pairing 0 error 0 " + kb + " index 0", "passkey display 6 digits",
                     "passkey entry 0"};
    // Ten clicks, matching the entropy length of 10 that the row passes to `halcyn_pair`; the
    // passkey row has six digits although it passes 20.
    buttons.insert(buttons.end(), 10, "passkey entry 1");
    buttons.push_back("passkey entry 4");
    buttons.push_back("pairing 2 error 0 " + kb + " index 2");
    buttons.push_back("connection 2 pid 6a75 link up");

    // In the expected lines, lock 1 is open and 0 closed; for discovery and pairing, 0 is started,
    // 1 cancelled and 2 ended. Error 0 means none and 1 a time-out; 2 ends a failed discovery or
    // pairing, and 3 closes the lock for want of a free slot.
    return {
        {"the lock opens, the device nearby joins, the lock closes",
         receiver_with_keyboard_nearby(receiver_kind::varrow),
         [](IReceiver& r) { return flag(r.open_lock()); },
         {"lock 1 error 0", "connection 2 pid 6a75 link up", "lock 0 error 0"}},
        {"the second form opens the lock as well",
         receiver_with_keyboard_nearby(receiver_kind::varrow_ready),
         [](IReceiver& r) { return flag(r.open_lock_KV2()); },
         {"lock 1 error 0", "connection 2 pid 6a75 link up", "lock 0 error 0"}},
        {"with nobody nearby the lock closes by time-out",
         nobody,
         [](IReceiver& r) { return flag(r.open_lock()); },
         {"lock 1 error 0", "lock 0 error 1"}},
        {"a full receiver closes with too many devices",
         full,
         [](IReceiver& r) { return flag(r.open_lock()); },
         {"lock 1 error 0", "lock 0 error 3"}},
        {"closing the lock",
         nobody,
         [](IReceiver& r) {
             // Opening needs its own statement so that it surely runs before closing. The joined
             // text "truetrue" is enough, as the test only searches it for "false".
             const std::string opened = flag(r.open_lock());
             return opened + flag(r.close_lock());
         },
         {"lock 1 error 0", "lock 0 error 0"}},
        {"unpairing on Varrow reports the removal",
         nobody,
         [](IReceiver& r) { return flag(r.unpair(1)); },
         {"removal 1"}},
        {"unpairing on Halcyn reports the removal",
         halcyn(),
         [](IReceiver& r) { return flag(r.unpair(1)); },
         {"removal 1"}},
        {"a discovery finds the device nearby and stops by time-out",
         halcyn(),
         [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 5)); },
         {"discovery 0 error 0", "advertise " + kb + " Ombrisk Wave Keys K5",
          "discovery 2 error 1"}},
        {"a cancelled discovery",
         halcyn(),
         [](IReceiver& r) {
             // No advertisement is expected, because the clock stands still between start and
             // cancel and the device nearby has no time to be found.
             const std::string started = flag(r.halcyn_perform_discovery(1, 30));
             return started + flag(r.halcyn_perform_discovery(2, 0));
         },
         {"discovery 0 error 0", "discovery 1 error 0"}},
        {"a discovery assembles long names and reports a device in recovery",
         two_nearby,
         [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 5)); },
         {"discovery 0 error 0", "advertise " + kb + " Ombrisk Wave Keys K5 with the long name.",
          "recovery 0a:0b:0c:0d:0e:0f " + recovering.name, "discovery 2 error 1"}},
        {"the firmware-update control times out after its first parameter in seconds",
         nobody,
         [](IReceiver& r) {
             // Waits for the write to finish before the clock is moved. The first parameter, 0x02,
             // is the time-out, so the notification is due after two seconds. The text returned
             // only has to be free of "false".
             r.set_dfu_control(0x01, {0x02, 0x00, 0x00}).get();
             return std::string("written");
         },
         {"dfu timeout"}},
        {"a failing discovery",
         failing,
         [](IReceiver& r) { return flag(r.halcyn_perform_discovery(1, 30)); },
         {"discovery 0 error 0", "discovery 2 error 2"}},
        {"pairing with passkey", halcyn(),
         [kb](IReceiver& r) { return flag(r.halcyn_pair(kb, 1, 20)); }, passkey},
        {"pairing with two buttons", halcyn(0x02),
         [kb](IReceiver& r) { return flag(r.halcyn_pair(kb, 2, 10)); }, buttons},
        {"a wrong passkey fails the pairing", halcyn(0x01, passkey_entry::wrong),
         [kb](IReceiver& r) { return flag(r.halcyn_pair(kb, 1, 20)); }, wrong},
        {"nobody entering the passkey times the pairing out",
         halcyn(0x01, passkey_entry::none),
         [kb](IReceiver& r) { return flag(r.halcyn_pair(kb, 1, 20)); },
         {"pairing 0 error 0 " + kb + " index 0", "passkey display 6 digits",
          "pairing 2 error 1 " + kb + " index 0"}},
        {"pairing an address nobody advertises times out",
         halcyn(),
         [](IReceiver& r) { return flag(r.halcyn_pair("0a:0b:0c:0d:0e:0f", 1, 20)); },
         {"pairing 0 error 0 0a:0b:0c:0d:0e:0f index 0",
          "pairing 2 error 1 0a:0b:0c:0d:0e:0f index 0"}},
        {"a cancelled pairing",
         halcyn(),
         [kb](IReceiver& r) {
             // Unlike the cancelled discovery, this one has already announced something: the start
             // and the passkey display come before any time passes, so both precede the cancelled
             // state.
             const std::string paired = flag(r.halcyn_pair(kb, 1, 20));
             return paired + flag(r.halcyn_cancel_pairing());
         },
         {"pairing 0 error 0 " + kb + " index 0", "passkey display 6 digits",
          "pairing 1 error 0 " + kb + " index 0"}},
    };
}

TEST(ReceiverOperationFlows, TheReceiverReportsWhatFollowsEachOperation) {
    // The vector returned by `flows()` lives until the loop ends, so the reference to each row
    // stays valid.
    for (const flow_case& c : flows()) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        // Declared before the rig and therefore destroyed after it, so the recorder is still there
        // while the rig is taken down.
        notification_recorder heard(c.description.slot_count);
        receiver_rig rig(clock, c.description);
        // Has to come before the operation: some notifications are sent at once, without the clock
        // moving, and would otherwise be missed.
        heard.listen_to(rig.device);
        std::shared_ptr<IReceiver> receiver = rig.device;
        const std::string ok = c.run(*receiver);
        EXPECT_EQ(ok.find("false"), std::string::npos) << ok;
        // Waits for at least the expected number of lines, so that a surplus ends the wait too. A
        // time-out here does not stop the test, and the comparison below then shows what did
        // arrive.
        EXPECT_TRUE(devio::testing::step_until(
            clock, [&] { return heard.size() >= c.notifications.size(); }));
        // Nothing more comes, however long one waits.
        devio::testing::run_out(clock, rig);
        EXPECT_EQ(heard.lines(), c.notifications);
    }
}

} // namespace
