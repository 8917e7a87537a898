// The firmware-update, session, feature-control, identification and per-slot operations of a
// receiver against the simulated receivers, and what every operation does before it sends:
// refusing a slot it cannot name, failing while the receiver is being destroyed, and where
// the continuations of its reads run.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/receiver_interface.h"
#include "devio/receiver/receiver_operations.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/receiver_operations_support.h"
#include "support/receiver_rig.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IReceiver;
using devio::ReceiverOperations;
using devio::testing::hex_text;
using devio::testing::holding_executor;
using devio::testing::long_hex;
using devio::testing::receiver_rig;
using devio::testing::receiver_with_mouse;
using devio::testing::run_stepping;
using devio::testing::stub_host;
using ombi::sim::receiver_description;
using ombi::sim::receiver_kind;
using Lines = std::vector<std::string>;

// Returns a std::string so that the callers can join it to literals with +.
std::string code_name(ErrorCode code) {
    return devio::error_code_name(code);
}

using devio::testing::flag;

// The value of a future's work, or how it failed.
std::string outcome_of(const std::function<std::string()>& read) {
    // Turns both kinds of failure into text that a table can hold: an error of the library gives
    // its code name, as in "fails, Vxl10InvalidValue", and an executor error its own name, as in
    // "fails, capture_expired". Any other exception passes through and fails the test. It makes no
    // difference whether the call itself throws or the get() on its future.
    try {
        return read();
    } catch (const devio::DevioException& e) {
        return "fails, " + code_name(e.info().code());
    } catch (const devio::executor_error& e) {
        return std::string("fails, ") + devio::executor_errc_name(e.code());
    }
}

// The brackets keep an empty vector visible, as "[]".
std::string bytes_text(const std::vector<Byte>& bytes) {
    return "[" + hex_text(bytes) + "]";
}

// Lower-case hex without prefix or padding; the eight digits of the largest value and the
// terminator fit in the buffer.
std::string number(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The mouse on slot 0 and the keyboard ("Ombrisk Wave Keys K5", pid 0x6A75) on slot 2.
receiver_description two_paired(receiver_kind kind) {
    // Slots count from 0 here, so the keyboard on slot 2 is device 3 to the operations that take a
    // device number. Slot 1 stays empty, and the tests of an empty slot rely on that.
    receiver_description d = receiver_with_mouse(kind);
    ombi::sim::paired_slot keyboard;
    keyboard.slot = 2;
    keyboard.device = devio::testing::sim_description("keyboard.json");
    keyboard.pairing.device_type = 1;
    // With the top bit set, a unit id handled as a signed 32-bit value would print as a negative
    // number instead of 3417164542.
    keyboard.pairing.unit_id = 0xCBADCAFE; // the top bit set
    keyboard.pairing.info_byte = 0x07;
    keyboard.pairing.auth_flags = 0x01;
    keyboard.pairing.entropy_length = 20;
    d.paired.push_back(keyboard);
    return d;
}

using Operation = std::function<std::string(IReceiver&)>;
// The per-slot reads are the bus's own, outside the interface.
using SlotRead = std::function<std::string(ReceiverOperations&)>;

// One operation called through the receiver interface, with the full list of reports it must
// write, in order, and the text of its result. An extra or a missing write fails the row just as a
// wrong one does.
struct wire_case {
    const char* what;
    receiver_kind kind;
    Operation run;
    Lines sent;
    std::string outcome;
};

// Passes a null pointer straight on, because the operation has to accept one. With a vector, the
// contents are printed on failure too, which is how a row shows that a failed read left them
// alone.
std::string identifier_into(IReceiver& r, std::vector<Byte>* out) {
    const std::string ok = flag(r.read_unique_identifier(out));
    return out ? ok + " " + bytes_text(*out) : ok;
}

// get() blocks until the answer is in and rethrows a failure, so rows that expect one wrap this
// call in outcome_of().
std::string dfu_control(IReceiver& r) {
    const devio::IIReceiver::DfuControlInfo i = r.read_dfu_control().get();
    return std::string("enabled ") + (i.enabled ? "1" : "0") + " " + std::to_string(i.param1) +
           " " + std::to_string(i.param2);
}

// value3 is printed in hex and the other numbers in decimal: "entity 1 18 3 45" means a value3 of
// 0x45.
std::string firmware(IReceiver& r, std::uint8_t entity) {
    const devio::IIReceiver::FirmwareInfo i = r.read_receiver_firmware_info(entity).get();
    return "entity " + std::to_string(i.entity) + " " + std::to_string(i.value1) + " " +
           std::to_string(i.value2) + " " + number(static_cast<std::uint32_t>(i.value3)) + " " +
           bytes_text(i.extra);
}

// 18 bytes, two more than the session command carries, so the cut after the sixteenth, 0x10, shows
// in the written report.
const std::vector<Byte> k_secret = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                    0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};

const wire_case k_wire[] = {
    {"session: the first 16 bytes of the value",
     receiver_kind::varrow,
     [](IReceiver& r) {
         // Starts at 0, so the 1 in the outcome can only come from the answer.
         std::uint8_t reply = 0;
         const std::string ok = flag(r.start_session(k_secret, &reply));
         return ok + " reply " + std::to_string(reply);
     },
     {"11 ff 82 f7 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"},
     "true reply 1"},
    {"password 0: a short value zero-padded",
     receiver_kind::halcyn,
     [](IReceiver& r) {
         // Two bytes of password are given; the expected report carries them first and zeros up to
         // the end of a long report.
         std::uint8_t reply = 0;
         const std::string ok = flag(r.set_passwd0({0xAA, 0xBB}, &reply));
         return ok + " reply " + std::to_string(reply);
     },
     {long_hex("11 ff 82 f8 aa bb")},
     "true reply 1"},
    {"feature control: enable, read, disable, read",
     receiver_kind::varrow,
     [](IReceiver& r) {
         // The 9s mark values that were never written, since the expected digits hold none.
         // Enabling 0x05 reads back as 5; disabling 0x04 then leaves 0x01, so the second read
         // starts with 1.
         std::uint8_t a = 9, b = 9, c = 9;
         std::string out = flag(r.mdf_enable_features(0x05));
         out += " " + flag(r.mdf_get_info(&a, &b, &c));
         out += " " + std::to_string(a) + std::to_string(b) + std::to_string(c);
         out += " " + flag(r.mdf_disable_features(0x04));
         out += " " + flag(r.mdf_get_info(&a, &b, &c));
         return out + " " + std::to_string(a) + std::to_string(b) + std::to_string(c);
     },
     {"10 ff 80 fa 05 00 00", "10 ff 81 f9 00 00 00", "10 ff 80 f9 04 00 00",
      "10 ff 81 f9 00 00 00"},
     "true true 500 true true 100"},
    {"unique identifier into a longer vector: exactly its bytes",
     receiver_kind::halcyn,
     [](IReceiver& r) {
         // Ten bytes of filler against an identifier of four: the vector has to shrink to the
         // answer, with none of the 0x55 bytes left behind.
         std::vector<Byte> id(10, 0x55);
         return identifier_into(r, &id);
     },
     {"10 ff 83 fb 00 00 00"},
     "true [de ad be ef]"},
    {"unique identifier into an empty vector",
     receiver_kind::varrow,
     [](IReceiver& r) {
         // Nothing is reserved here, so the read has to size the vector itself.
         std::vector<Byte> id;
         return identifier_into(r, &id);
     },
     {"10 ff 83 fb 00 00 00"},
     "true [de ad be ef]"},
    {"unique identifier without a place for it",
     receiver_kind::varrow,
     [](IReceiver& r) { return identifier_into(r, nullptr); },
     {"10 ff 83 fb 00 00 00"},
     "true"},
    {"unique identifier, the future form",
     receiver_kind::varrow,
     [](IReceiver& r) { return bytes_text(r.read_unique_identifier_async().get()); },
     {"10 ff 83 fb 00 00 00"},
     "[de ad be ef]"},
    {"extended pairing value of device 1: page 0x30",
     receiver_kind::halcyn,
     [](IReceiver& r) { return number(r.read_extended_pairing_value(1)); },
     {"10 ff 83 b5 30 00 00"},
     "1a2b3c4d"},
    {"extended pairing value of device 3",
     receiver_kind::varrow,
     [](IReceiver& r) { return number(r.read_extended_pairing_value(3)); },
     {"10 ff 83 b5 32 00 00"},
     "cbadcafe"},
    {"firmware-update control read",
     receiver_kind::varrow,
     dfu_control,
     {"10 ff 83 f5 00 00 00"},
     "enabled 0 30 1"},
    {"firmware-update control write: three data bytes at most, in bytes 8 to 10",
     receiver_kind::halcyn,
     [](IReceiver& r) {
         // Waits for the write before reading the state back. Of the four data bytes 07, 02 and 03
         // are sent and 04 is left out; the read then returns the first two as its parameters,
         // giving "enabled 1 7 2".
         r.set_dfu_control(0x01, {0x07, 0x02, 0x03, 0x04}).get();
         return dfu_control(r);
     },
     {long_hex("11 ff 82 f5 01 00 00 00 07 02 03"), "10 ff 83 f5 00 00 00"},
     "enabled 1 7 2"},
    {"firmware information of entity 1: five extra bytes",
     receiver_kind::varrow,
     [](IReceiver& r) { return firmware(r, 1); },
     {"10 ff 83 f4 01 00 00"},
     "entity 1 18 3 45 [01 02 03 04 05]"},
    {"firmware information of an entity the receiver lacks",
     receiver_kind::halcyn,
     [](IReceiver& r) { return outcome_of([&] { return firmware(r, 2); }); },
     {"10 ff 83 f4 02 00 00"},
     "fails, Vxl10InvalidValue"},
};

// Needs no shared setup: each row builds its own clock and receiver, so the written reports of one
// cannot show up in another.
class ReceiverInformationWire : public ::testing::TestWithParam<wire_case> {};

TEST_P(ReceiverInformationWire, SendsItsCommandAndHandsOnTheAnswer) {
    const wire_case& c = GetParam();
    // Declared before the rig that is built on it, so it is destroyed after the rig.
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, two_paired(c.kind));
    // The operation has to run first, because the next line compares everything written up to
    // then. The rig itself must therefore have written nothing while it was set up.
    EXPECT_EQ(c.run(*rig.device), c.outcome);
    EXPECT_EQ(rig.wire->written(), c.sent);
}

// Makes one test of each table row, so a failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Receivers, ReceiverInformationWire, ::testing::ValuesIn(k_wire));

TEST(ReceiverExtendedPairingValue, ADeviceNumberOutsideOneToSixIsRefusedKeepingTheErrorText) {
    // The two numbers just outside 1 to 6, and a negative one.
    for (int n : {0, 7, -1}) {
        SCOPED_TRACE(n);
        ombi::platform::manual_clock clock;
        receiver_rig rig(clock, receiver_kind::varrow);
        // Leaves a recognisable error behind, so that the checks below can tell which of its parts
        // the refusal replaces.
        devio::set_last_error(ErrorCode::NoResponse, "earlier failure", 5);
        EXPECT_EQ(rig.device->read_extended_pairing_value(n), 0u);
        const devio::ErrorInfo e = devio::get_last_error();
        // The refusal replaces the code alone: the detail text and the system value of the earlier
        // error stay. The code is compared as a number, which pins its value and not just its
        // name.
        EXPECT_EQ(static_cast<int>(e.code()), 19);
        EXPECT_STREQ(e.detail(), "earlier failure");
        EXPECT_EQ(e.sys(), 5u);
        // The number is checked before a command is built, so nothing reaches the receiver.
        EXPECT_TRUE(rig.wire->written().empty());
    }
}

// ---- Per-slot reads -------------------------------------------------------------------------

std::string pairing(ReceiverOperations& ops, int slot) {
    // Takes a slot counted from 0 and blocks until the record is in. A caller whose bus executor
    // is held must therefore run this on a thread of its own.
    const devio::PairingInfo i = ops.get_pairing_info(slot).get();
    return "type " + std::to_string(i.device_type) + " info " + std::to_string(i.info_byte) +
           " pid " + number(static_cast<std::uint32_t>(i.pid));
}

// The unit id goes through std::to_string without a cast, so the type of the record's member
// decides its sign. The word "recovery" appears only when the flag is set, so its absence is
// checked too.
std::string halcyn_pairing(ReceiverOperations& ops, int slot) {
    const devio::HalcynPairing::Info i = ops.get_halcyn_pairing_info(slot).get();
    return "auth " + std::to_string(i.auth_flags) + " type " + std::to_string(i.device_type) +
           " pid " + number(static_cast<std::uint32_t>(i.pid)) + " entropy " +
           std::to_string(i.entropy_length) + (i.in_recovery ? " recovery" : "") + " unit " +
           std::to_string(i.unit_id) + " extras " + std::to_string(i.extra1) + " " +
           std::to_string(i.extra2);
}

// Like wire_case, but run on the operations object, and with a slot count so that a row can test
// the upper limit of a smaller receiver.
struct slot_case {
    const char* what;
    receiver_kind kind;
    int slot_count;
    SlotRead run;
    Lines sent;
    std::string outcome;
};

TEST(ReceiverSlotReads, EachReadsItsSlotsPageAndHandsOnTheRecord) {
    // Makes a read for one slot. The slot is captured by value because the returned function runs
    // long after this call has ended. The quotes would expose stray spaces or an empty name.
    const auto name = [](int slot) {
        return
            [slot](ReceiverOperations& ops) { return "\"" + ops.get_devname(slot).get() + "\""; };
    };
    // Wraps a read so that its failure becomes the outcome text. The read is copied into the new
    // function, which outlives the argument; the inner capture by reference is fine because
    // outcome_of() calls it at once.
    const auto failing = [](SlotRead read) {
        return [read](ReceiverOperations& ops) { return outcome_of([&] { return read(ops); }); };
    };
    // The page sent depends on the kind of receiver and the slot. For slot 2 Varrow reads 0x22 for
    // the pairing and 0x42 for the name, while Halcyn counts from 1 and reads 0x53 and 0x63, the
    // latter once for each page of the name. The Varrow name is one page of 14 characters, so
    // "Ombrisk Wave Keys K5" ends at "Ombrisk Wave K". Rows that expect no write must be refused
    // before sending.
    const slot_case cases[] = {
        {"Varrow pairing information of slot 2",
         receiver_kind::varrow,
         6,
         [](ReceiverOperations& ops) { return pairing(ops, 2); },
         {"10 ff 83 b5 22 00 00"},
         "type 1 info 7 pid 6a75"},
        {"Halcyn pairing information of slot 0",
         receiver_kind::halcyn,
         6,
         [](ReceiverOperations& ops) { return halcyn_pairing(ops, 0); },
         {"10 ff 83 b5 51 00 00"},
         "auth 2 type 2 pid 6a82 entropy 10 unit 439041101 extras 17 34"},
        {"Halcyn pairing information of slot 2: the unit id is unsigned",
         receiver_kind::halcyn,
         6,
         [](ReceiverOperations& ops) { return halcyn_pairing(ops, 2); },
         {"10 ff 83 b5 53 00 00"},
         "auth 1 type 1 pid 6a75 entropy 20 unit 3417164542 extras 0 0"},
        {"Varrow name of slot 2: page 0x42, the name alone",
         receiver_kind::varrow,
         6,
         name(2),
         {"10 ff 83 b5 42 00 00"},
         "\"Ombrisk Wave K\""},
        {"Halcyn name of slot 2: joined from its pages",
         receiver_kind::halcyn,
         6,
         name(2),
         {"10 ff 83 b5 63 01 00", "10 ff 83 b5 63 02 00"},
         "\"Ombrisk Wave Keys K5\""},
        {"Halcyn name of slot 0: 22 characters over two pages",
         receiver_kind::halcyn,
         6,
         name(0),
         {"10 ff 83 b5 61 01 00", "10 ff 83 b5 61 02 00"},
         "\"Ombrisk Glide Mouse M7\""},
        {"pairing information of an empty slot: the receiver's error",
         receiver_kind::varrow,
         6,
         failing([](ReceiverOperations& ops) { return pairing(ops, 1); }),
         {"10 ff 83 b5 21 00 00"},
         "fails, Vxl10InvalidValue"},
        {"Halcyn name of an empty slot: the receiver's error",
         receiver_kind::halcyn,
         6,
         failing(name(1)),
         {"10 ff 83 b5 62 01 00"},
         "fails, Vxl10InvalidValue"},
        // Slots from the slot devices are checked against this receiver's own count.
        {"pairing information past the last slot",
         receiver_kind::varrow,
         6,
         failing([](ReceiverOperations& ops) { return pairing(ops, 6); }),
         {},
         "fails, Vxl10InvalidParamValue"},
        {"pairing information of slot -1",
         receiver_kind::varrow,
         6,
         failing([](ReceiverOperations& ops) { return pairing(ops, -1); }),
         {},
         "fails, Vxl10InvalidParamValue"},
        {"Halcyn pairing information of slot 3 on a three-slot receiver",
         receiver_kind::halcyn,
         3,
         failing([](ReceiverOperations& ops) { return halcyn_pairing(ops, 3); }),
         {},
         "fails, Vxl10InvalidParamValue"},
        {"name of slot 7 on a three-slot receiver",
         receiver_kind::varrow,
         3,
         failing(name(7)),
         {},
         "fails, Vxl10InvalidParamValue"},
    };
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        receiver_description d = two_paired(c.kind);
        // Overrides the count of the description, which makes slot 3 invalid on a receiver with
        // three slots although six-slot receivers have it.
        d.slot_count = c.slot_count;
        receiver_rig rig(clock, d);
        // Uses the operations object of the device directly, as the interface does not offer these
        // reads.
        EXPECT_EQ(c.run(rig.device->ops), c.outcome);
        EXPECT_EQ(rig.wire->written(), c.sent);
    }
}

// ---- Failures -------------------------------------------------------------------------------

struct failure_case {
    const char* what;
    // The first two values match the sub-id and register of the command that is to fail, and the
    // third is the error the receiver reports: 0x0A comes back as Vxl10RequestUnavailable. An
    // empty initialiser leaves the sub-id 0 and so selects silence.
    ombi::sim::register_fault fault; // sub-id 0: the receiver is silent
    Operation run;
    std::string outcome;
};

TEST(ReceiverInformationFailures, AFailedCommandGivesItsDocumentedFailure) {
    const auto session = [](IReceiver& r) {
        // A value the receiver would not be expected to send: "reply 7" in the outcome shows that
        // a failed command leaves the caller's variable alone.
        std::uint8_t reply = 7;
        const std::string ok = flag(r.start_session(k_secret, &reply));
        return ok + " reply " + std::to_string(reply);
    };
    // The read returns a plain number, and 0 alone does not say why it failed, so the last error
    // is part of the outcome.
    const auto extended = [](IReceiver& r) {
        const std::uint32_t value = r.read_extended_pairing_value(1);
        return number(value) + " " + code_name(devio::get_last_error().code());
    };
    const failure_case cases[] = {
        {"no answer to the unique identifier",
         {},
         [](IReceiver& r) {
             // These two bytes must still be there after the failure.
             std::vector<Byte> id{1, 2};
             return identifier_into(r, &id);
         },
         "false, NoResponse [01 02]"},
        {"an error report for the unique identifier",
         {0x83, 0xFB, 0x0A, -1},
         [](IReceiver& r) { return identifier_into(r, nullptr); },
         "false, Vxl10RequestUnavailable"},
        // The session, password and feature-control commands report any failure as silence.
        {"an error report for the session",
         {0x82, 0xF7, 0x0A, -1},
         session,
         "false, NoResponse reply 7"},
        {"no answer to the session", {}, session, "false, NoResponse reply 7"},
        {"an error report for the feature control",
         {0x80, 0xFA, 0x03, -1},
         [](IReceiver& r) { return flag(r.mdf_enable_features(1)); },
         "false, NoResponse"},
        {"an error report for the extended pairing value",
         {0x83, 0xB5, 0x0A, -1},
         extended,
         "0 Vxl10RequestUnavailable"},
        {"no answer to the extended pairing value", {}, extended, "0 NoResponse"},
        {"an error report for the firmware-update entry",
         {0x80, 0xF0, 0x0A, -1},
         [](IReceiver& r) { return flag(r.enter_dfu(0xFF, 0, 0, 0)); },
         "false, Vxl10RequestUnavailable"},
        {"no answer to the firmware-update control read",
         {},
         [](IReceiver& r) { return outcome_of([&] { return dfu_control(r); }); },
         "fails, NoResponse"},
        {"no answer to the firmware information",
         {},
         [](IReceiver& r) { return outcome_of([&] { return firmware(r, 1); }); },
         "fails, NoResponse"},
        {"an error report for the pairing information",
         {0x83, 0xB5, 0x0A, -1},
         [](IReceiver& r) {
             // The cast is valid because the receiver passed in below is the rig's own device,
             // which has this type. It is needed to reach the operations object, since the pairing
             // read is not part of the interface.
             auto& ops = static_cast<devio::testing::operations_receiver&>(r).ops;
             return outcome_of([&] { return pairing(ops, 0); });
         },
         "fails, Vxl10RequestUnavailable"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        receiver_description d = receiver_with_mouse(receiver_kind::varrow);
        // A fault either answers one register with an error or silences the receiver as a whole;
        // the two are not combined.
        if (c.fault.sub_id != 0)
            d.faults.registers.push_back(c.fault);
        else
            d.faults.silent = true;
        receiver_rig rig(clock, d);
        rig.device->set_retries(0, 2, 0);
        // Here an answer does come, so the command must not time out first: that would turn the
        // expected error code into NoResponse.
        if (c.fault.sub_id != 0)
            rig.device->set_command_timeout(devio::testing::k_patient_command_timeout_ms);
        // Hands the operation the interface type and holds a second reference for as long as it
        // runs.
        std::shared_ptr<IReceiver> receiver = rig.device;
        // A manual clock does not advance by itself, so a command to a silent receiver would wait
        // forever if nothing moved the time on while it runs.
        EXPECT_EQ(run_stepping(clock, [&] { return c.run(*receiver); }), c.outcome);
    }
}

// ---- Where the continuations run ------------------------------------------------------------

TEST(ReceiverReadContinuations, TheSlotAndFirmwareReadsFinishOnTheBusExecutor) {
    // on_bus tells whether the last step of the read is queued on the bus executor. If so, the
    // future must stay unready until that executor runs; if not, it must become ready without it.
    struct read_case {
        const char* what;
        std::function<std::string(ReceiverOperations&)> start_and_get;
        bool on_bus;
    };
    // Each starts its read, waits until the answer is in and reports whether its future is
    // ready before the bus executor ran anything.
    const read_case cases[] = {
        {"pairing information", [](ReceiverOperations& ops) { return pairing(ops, 0); }, true},
        {"name", [](ReceiverOperations& ops) { return ops.get_devname(0).get(); }, true},
        {"firmware information",
         [](ReceiverOperations& ops) {
             return std::to_string(ops.read_receiver_firmware_info(1).get().entity);
         },
         true},
        {"firmware-update control",
         [](ReceiverOperations& ops) {
             return std::to_string(ops.read_dfu_control().get().param1);
         },
         false},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        ombi::platform::manual_clock clock;
        receiver_rig rig(clock, receiver_kind::varrow);
        // Keeps the work it is given until release(), which makes the moment between the answer
        // and the continuation visible to the test.
        auto bus = std::make_shared<holding_executor>();
        stub_host host;
        host.device = rig.device;
        host.executor = devio::executor(bus);
        // A second operations object over the same device: only its host differs, so its
        // continuations go to the held executor and not to the one the rig uses.
        ReceiverOperations ops(host);
        // The read blocks in get() until the bus is released, which this thread does further down,
        // so it needs a thread of its own. The future is declared after ops and waits for its
        // thread when destroyed, so the references captured here stay valid.
        std::future<std::string> got =
            std::async(std::launch::async, [&] { return c.start_and_get(ops); });
        if (c.on_bus) {
            // Held work means that the answer has arrived and only the continuation is left to
            // run.
            ASSERT_TRUE(ombi::testing::eventually([&] { return bus->held() > 0; }));
            // A wait of zero seconds only polls. The caller must not have its result yet, or the
            // continuation would have run somewhere other than the bus.
            EXPECT_NE(got.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            bus->release();
        }
        // For the read that does not use the bus this is the actual check: nothing was released,
        // and the result must arrive all the same.
        EXPECT_TRUE(ombi::testing::eventually(
            [&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_FALSE(got.get().empty());
        // For a read off the bus this shows that nothing was queued there; for the others, that
        // the release left no further step behind.
        EXPECT_EQ(bus->held(), 0u);
    }
}

TEST(ReceiverReadContinuations, AReceiverGoneBeforeTheContinuationRunsFailsItsFuture) {
    // outcome_of() runs inside the worker thread, so the future below yields the text of the
    // failure rather than an exception.
    const std::function<std::string(ReceiverOperations&)> reads[] = {
        [](ReceiverOperations& ops) { return outcome_of([&] { return pairing(ops, 0); }); },
        [](ReceiverOperations& ops) {
            return outcome_of([&] { return ops.get_devname(0).get(); });
        },
        [](ReceiverOperations& ops) {
            return outcome_of(
                [&] { return std::to_string(ops.read_receiver_firmware_info(1).get().entity); });
        },
    };
    int i = 0;
    for (const auto& read : reads) {
        SCOPED_TRACE(i++);
        ombi::platform::manual_clock clock;
        receiver_rig rig(clock, receiver_kind::varrow);
        auto bus = std::make_shared<holding_executor>();
        stub_host host;
        host.device = rig.device;
        host.executor = devio::executor(bus);
        ReceiverOperations ops(host);
        std::future<std::string> got = std::async(std::launch::async, [&] { return read(ops); });
        // The receiver may go only after the read has been answered and its continuation queued;
        // any earlier and the command itself would fail instead.
        ASSERT_TRUE(ombi::testing::eventually([&] { return bus->held() > 0; }));
        // Drops the rig's reference. The host holds only a weak one, so it does not keep the
        // receiver alive.
        rig.device.reset();
        // Another thread may still hold a reference for a moment, so the test waits until the
        // receiver is really gone. Releasing the bus earlier could let the continuation find it
        // alive and succeed.
        ASSERT_TRUE(ombi::testing::eventually([&] { return host.device.expired(); }));
        bus->release();
        // The continuation finds its receiver expired and is not run, but the waiting caller still
        // gets an error and is not left blocked.
        EXPECT_EQ(got.get(), "fails, capture_expired");
    }
}

// ---- A receiver being destroyed -------------------------------------------------------------

TEST(ReceiverOperationsWithoutReceiver, EveryCommandThrowsBeforeSendingAndTheLocalOnesWork) {
    using Call = std::function<void(ReceiverOperations&)>;
    // Targets for the calls below, which capture them by reference. They only have to exist, as
    // each call throws before there is an answer to store.
    std::vector<Byte> id;
    std::uint8_t reply = 0;
    std::int32_t status = 0;
    // The exception has to come from the call itself: ignore() merely discards a returned future,
    // so an error delivered through that future would go unnoticed and fail the row. unpair(0)
    // throws the same exception as unpair(1), which shows that the receiver is looked up before
    // the argument is checked.
    const std::pair<const char*, Call> commands[] = {
        {"open_lock", [](ReceiverOperations& o) { o.open_lock(); }},
        {"open_lock_KV2", [](ReceiverOperations& o) { o.open_lock_KV2(); }},
        {"close_lock", [](ReceiverOperations& o) { o.close_lock(); }},
        {"unpair", [](ReceiverOperations& o) { o.unpair(1); }},
        {"unpair out of range", [](ReceiverOperations& o) { o.unpair(0); }},
        {"halcyn_unpair", [](ReceiverOperations& o) { o.halcyn_unpair(1); }},
        {"halcyn_read_discovery_status",
         [&](ReceiverOperations& o) { o.halcyn_read_discovery_status(&status); }},
        {"halcyn_perform_discovery",
         [](ReceiverOperations& o) { o.halcyn_perform_discovery(1, 5); }},
        {"halcyn_pair", [](ReceiverOperations& o) { o.halcyn_pair("01:02:03:04:05:06", 1, 20); }},
        {"halcyn_cancel_pairing", [](ReceiverOperations& o) { o.halcyn_cancel_pairing(); }},
        {"enter_dfu", [](ReceiverOperations& o) { o.enter_dfu(0xFF, 0, 0, 0); }},
        {"read_dfu_control", [](ReceiverOperations& o) { o.read_dfu_control().ignore(); }},
        {"set_dfu_control", [](ReceiverOperations& o) { o.set_dfu_control(1, {}).ignore(); }},
        {"start_session", [&](ReceiverOperations& o) { o.start_session({1}, &reply); }},
        {"set_passwd0", [&](ReceiverOperations& o) { o.set_passwd0({1}, &reply); }},
        {"mdf_get_info", [&](ReceiverOperations& o) { o.mdf_get_info(&reply, &reply, &reply); }},
        {"mdf_disable_features", [](ReceiverOperations& o) { o.mdf_disable_features(1); }},
        {"mdf_enable_features", [](ReceiverOperations& o) { o.mdf_enable_features(1); }},
        {"read_unique_identifier_async",
         [](ReceiverOperations& o) { o.read_unique_identifier_async().ignore(); }},
        {"read_unique_identifier", [&](ReceiverOperations& o) { o.read_unique_identifier(&id); }},
        {"read_receiver_firmware_info",
         [](ReceiverOperations& o) { o.read_receiver_firmware_info(1).ignore(); }},
        {"get_pairing_info", [](ReceiverOperations& o) { o.get_pairing_info(0).ignore(); }},
        {"get_halcyn_pairing_info",
         [](ReceiverOperations& o) { o.get_halcyn_pairing_info(0).ignore(); }},
        {"get_devname", [](ReceiverOperations& o) { o.get_devname(0).ignore(); }},
        {"devices_on_receiver with a manager",
         [](ReceiverOperations& o) { o.devices_on_receiver(); }},
    };
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::varrow);
    stub_host host; // no receiver device
    // With a manager present, devices_on_receiver() goes on to need the receiver and throws;
    // without one it returns an empty list, as a later test shows.
    host.manager = rig.manager;
    ReceiverOperations ops(host);
    for (const auto& [what, call] : commands) {
        SCOPED_TRACE(what);
        // std::bad_weak_ptr is what the standard library throws when a shared_ptr is made from a
        // weak_ptr whose object is gone.
        EXPECT_THROW(call(ops), std::bad_weak_ptr);
    }
    // This read needs no reference of its own: it fails like a read that went nowhere.
    EXPECT_EQ(ops.read_extended_pairing_value(1), 0u);
    // These answer from what the operations and their host hold, so they work without a receiver.
    EXPECT_FALSE(ops.is_lock_open());
    EXPECT_EQ(ops.receiver_kind(), devio::ReceiverKind::Varrow);
    EXPECT_FALSE(ops.enumerated_future().valid());
    EXPECT_TRUE(rig.wire->written().empty());
}

// ---- Operations without a command -----------------------------------------------------------

TEST(ReceiverLocalOperations, TheDevicesOnTheReceiverAreEmptyOnceTheManagerHasGone) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::varrow);
    // Only the device is set; the unset manager plays the part of one that has gone.
    stub_host host;
    host.device = rig.device;
    ReceiverOperations ops(host);
    // An error set beforehand shows that the empty list is not reported as a failure: code and
    // text must both survive the call.
    devio::set_last_error(ErrorCode::Vxl10Busy, "before", 3);
    EXPECT_TRUE(ops.devices_on_receiver().empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl10Busy);
    EXPECT_STREQ(devio::get_last_error().detail(), "before");
}

TEST(ReceiverLocalOperations, TheEnumeratedFutureSharesTheStateLastSet) {
    stub_host host;
    ReceiverOperations ops(host);
    // Before anything is set there is no state at all, which callers can tell from a state that is
    // merely not ready.
    EXPECT_FALSE(ops.enumerated_future().valid());

    ops.set_enumerated_future(devio::make_ready_future());
    // Kept to the end of the test, to show that setting another future replaces what the
    // operations hold but not what a caller already has.
    devio::shared_future<void> first = ops.enumerated_future();
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(first.shared_state()->is_ready());

    // A promise still open gives a state that is not ready, which allows both sides of its
    // completion to be checked.
    devio::promise<void> running;
    ops.set_enumerated_future(running.get_future());
    devio::shared_future<void> second = ops.enumerated_future();
    devio::shared_future<void> again = ops.enumerated_future();
    EXPECT_FALSE(second.shared_state()->is_ready());
    // Compares the states themselves: both calls have to hand out the same one, not equal copies,
    // or completing the promise could reach one caller and miss the other.
    EXPECT_EQ(second.shared_state(), again.shared_state());
    running.set_value();
    EXPECT_TRUE(second.shared_state()->is_ready());
    // Both futures can be read, one after the other, because getting a shared result does not use
    // it up.
    EXPECT_NO_THROW(second.get());
    EXPECT_NO_THROW(again.get());
    // The earlier state is not touched by the later one.
    EXPECT_NO_THROW(first.get());
}

} // namespace
