/*
 * Drives a pairing_tracker by hand: status() feeds it pairing states as plain integers and returns
 * the state and error it writes back, while entry() feeds passkey events with a callback that
 * stands for cancelling the pairing. Time moves just when a test advances the manual clock, so
 * limits are hit to the millisecond. A pairing runs in a fixed order: the address is advertised,
 * PAIR_START comes in, the passkey is displayed, START and DIGIT_IN events follow, and a PAIR_STOP
 * or PAIR_CANCEL ends it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"
#include "pairing_tracker.h"

namespace ombi::devices {
namespace {

using namespace std::chrono_literals;
namespace pd = ombi::protocol::devices;
using State = pd::Receiver::PairingState;

const std::string k_mouse = "d1:00:00:00:00:02";
const std::vector<std::uint8_t> k_passkey = {'1', '2', '3', '4', '5', '6'};

// Unscoped, so the values pass straight into the int parameters of entry() and status(). They
// share one namespace, which is why the pairing states below carry a PAIR_ prefix beside this
// START.
enum passkey_code { START = 0, DIGIT_IN = 1, DIGIT_OUT = 2, END = 4 };
enum devio_state { PAIR_START = 0, PAIR_CANCEL = 1, PAIR_STOP = 2 };
enum devio_error { NONE = 0, TIMED_OUT = 1, FAILED = 2 };

struct reported {
    State::State state;
    State::Error error;
};

class PairingTracker : public ::testing::Test {
protected:
    // Both outputs start from zero, so a field the tracker left alone would read as the enumerator
    // with value 0.
    reported status(int devio_state, int devio_error) {
        reported r{};
        tracker.on_pairing_status(devio_state, devio_error, &r.state, &r.error);
        return r;
    }
    // The callback counts each call, and its result tells the tracker whether the cancel was
    // taken: the relabelling of the later PAIR_CANCEL hangs on it.
    void entry(int code) {
        tracker.on_passkey_entry(code, [this] {
            ++cancels;
            return cancel_result;
        });
    }

    // Declared before the tracker, which is constructed from it: members are built in this order
    // and destroyed in reverse.
    ombi::platform::manual_clock clock;
    pairing_tracker tracker{clock};
    int cancels = 0;
    bool cancel_result = true;
};

TEST_F(PairingTracker, AStopIsRelabelledByTheTimeSinceTheLastStep) {
    struct row {
        const char* what;
        bool passkey_started; // the last passkey event was START
        std::chrono::milliseconds elapsed;
        int devio_error;
        State::Error reported;
    };
    // The limit is inclusive: FAILED at 30000 ms becomes TIMEOUT, at 29000 ms it stays FAILED.
    // TIMED_OUT turns into DISCONNECTED just in the row that is both early and without a passkey
    // START.
    const row rows[] = {
        {"failed 30.5 s after START is the receiver's time-out", true, 30500ms, FAILED,
         State::TIMEOUT},
        {"failed exactly 30 s after START", true, 30000ms, FAILED, State::TIMEOUT},
        // The event can come a second or more late: the reporting thread blocks on reads.
        {"failed 31.5 s after START, late", true, 31500ms, FAILED, State::TIMEOUT},
        {"failed 29 s after START stays failed", true, 29000ms, FAILED, State::FAILED},
        {"a time-out 5 s into the pairing is a disconnection", false, 5000ms, TIMED_OUT,
         State::DISCONNECTED},
        {"a time-out after 30 s stays a time-out", false, 30000ms, TIMED_OUT, State::TIMEOUT},
        {"a time-out while typing stays a time-out", true, 5000ms, TIMED_OUT, State::TIMEOUT},
        {"a success is a success", true, 31000ms, NONE, State::NO_PAIRING_ERROR},
    };
    // One tracker serves all rows, so each PAIR_START must also wipe the passkey START and the
    // time of the row before.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(status(PAIR_START, NONE).state, State::START);
        if (r.passkey_started)
            entry(START);
        // PAIR_START and START share one instant, so elapsed counts from the last of them in
        // either case.
        clock.advance(r.elapsed);
        const reported got = status(PAIR_STOP, r.devio_error);
        EXPECT_EQ(got.state, State::STOP);
        EXPECT_EQ(got.error, r.reported);
    }
}

TEST_F(PairingTracker, MoreDigitsThanThePasskeyHasCancelThePairingAsAFailure) {
    struct row {
        const char* what;
        std::uint8_t flags;
        int digits_to_excess; // DIGIT_IN after START until the cursor runs out
    };
    // Flag 0x02 gives ten clicks, cursor 9 down to 0; 0x01 gives twenty, cursor 19 down to 0. The
    // tenth or twentieth DIGIT_IN steps past 0.
    const row rows[] = {{"two buttons: ten clicks", 0x02, 10}, {"passkey: twenty", 0x01, 20}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cancels = 0;
        // State 0 empties the advertised list, so the address is noted afresh with this row's
        // flags.
        tracker.on_discovery_state(0);
        tracker.note_advertised(k_mouse, r.flags);
        status(PAIR_START, NONE);
        tracker.on_passkey_display(k_mouse, k_passkey);
        ASSERT_NE(tracker.cursor(), nullptr);
        entry(START);
        EXPECT_EQ(tracker.cursor()->cursor(), (r.flags & 0x02) ? 9 : 19);
        for (int i = 0; i < r.digits_to_excess; ++i) {
            EXPECT_FALSE(tracker.excess()) << i;
            entry(DIGIT_IN);
        }
        EXPECT_TRUE(tracker.excess());
        // Running out is not yet a cancel: with two buttons the tenth click sets excess() and the
        // eleventh calls the callback.
        EXPECT_EQ(cancels, 0);
        entry(DIGIT_IN);
        EXPECT_EQ(cancels, 1);
        // The receiver reports a plain cancel without error; the tracker turns it into STOP with
        // FAILED because it asked for that cancel itself.
        const reported got = status(PAIR_CANCEL, NONE);
        EXPECT_EQ(got.state, State::STOP);
        EXPECT_EQ(got.error, State::FAILED);
    }
}

// What a cancel for too many digits left behind goes with the next pairing's start: that
// pairing's own cancel and its digits are its own.
TEST_F(PairingTracker, ANewPairingAfterACancelStartsClean) {
    tracker.note_advertised(k_mouse, 0x02);
    status(PAIR_START, NONE);
    tracker.on_passkey_display(k_mouse, k_passkey);
    entry(START);
    // Ten clicks use up the cursor and the eleventh cancels.
    for (int i = 0; i < 11; ++i)
        entry(DIGIT_IN);
    ASSERT_EQ(cancels, 1);
    ASSERT_EQ(status(PAIR_CANCEL, NONE).error, State::FAILED);

    struct row {
        const char* what;
        int digits; // DIGIT_IN after START
        int devio_state;
        State::State state;
        State::Error error;
    };
    // No row reaches the ten clicks of the two-button passkey, so neither the callback nor the
    // FAILED label may appear.
    const row rows[] = {
        {"the user's own cancel", 0, PAIR_CANCEL, State::CANCEL, State::NO_PAIRING_ERROR},
        {"a few digits, then a cancel", 3, PAIR_CANCEL, State::CANCEL, State::NO_PAIRING_ERROR},
        {"a success", 6, PAIR_STOP, State::STOP, State::NO_PAIRING_ERROR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cancels = 0;
        EXPECT_EQ(status(PAIR_START, NONE).state, State::START);
        // Checked before the new passkey is displayed: PAIR_START alone must clear the excess.
        EXPECT_FALSE(tracker.excess());
        tracker.on_passkey_display(k_mouse, k_passkey);
        entry(START);
        for (int i = 0; i < r.digits; ++i)
            entry(DIGIT_IN);
        EXPECT_EQ(cancels, 0) << "no digit of the new pairing is an excess";
        const reported got = status(r.devio_state, NONE);
        EXPECT_EQ(got.state, r.state);
        EXPECT_EQ(got.error, r.error);
    }
}

// With the callback answering false, the PAIR_CANCEL that follows is not taken for the tracker's
// own and passes through as CANCEL without error.
TEST_F(PairingTracker, ARefusedCancelLeavesTheReceiversCancelAsItIs) {
    cancel_result = false;
    tracker.note_advertised(k_mouse, 0x02);
    status(PAIR_START, NONE);
    tracker.on_passkey_display(k_mouse, k_passkey);
    entry(START);
    for (int i = 0; i < 11; ++i)
        entry(DIGIT_IN);
    EXPECT_EQ(cancels, 1);
    const reported got = status(PAIR_CANCEL, NONE);
    EXPECT_EQ(got.state, State::CANCEL);
    EXPECT_EQ(got.error, State::NO_PAIRING_ERROR);
}

TEST_F(PairingTracker, APasskeyForAnAddressNeverAdvertisedMakesNoCursor) {
    tracker.on_passkey_display(k_mouse, k_passkey);
    EXPECT_EQ(tracker.cursor(), nullptr);
    // Thirty is more than the longest passkey's twenty steps, so a cursor made by mistake would
    // have run out and cancelled.
    for (int i = 0; i < 30; ++i)
        entry(DIGIT_IN);
    EXPECT_FALSE(tracker.excess());
    EXPECT_EQ(cancels, 0);
}

TEST_F(PairingTracker, TheAdvertisedDevicesAreBoundedAndForgottenByANewDiscovery) {
    // Ten more than fit, so addr0 to addr9 are pushed out.
    for (std::size_t i = 0; i < pairing_tracker::max_advertised + 10; ++i)
        tracker.note_advertised("addr" + std::to_string(i), 0x01);
    EXPECT_EQ(tracker.advertised_count(), pairing_tracker::max_advertised);
    // The oldest went first: the newest still makes a cursor, the first does not.
    tracker.on_passkey_display("addr0", k_passkey);
    EXPECT_EQ(tracker.cursor(), nullptr);
    tracker.on_passkey_display("addr" + std::to_string(pairing_tracker::max_advertised + 9),
                               k_passkey);
    EXPECT_NE(tracker.cursor(), nullptr);
    // State 1 keeps the list; state 0 is the one that empties it.
    tracker.on_discovery_state(1);
    EXPECT_EQ(tracker.advertised_count(), pairing_tracker::max_advertised);
    tracker.on_discovery_state(0);
    EXPECT_EQ(tracker.advertised_count(), 0u);
}

} // namespace
} // namespace ombi::devices
