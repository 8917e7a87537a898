/*
 * Runs the VXL10Command calls against a simulated receiver and checks both the reports that reach
 * it and what the caller gets back. A test first builds a manual_clock, then a receiver_rig on it,
 * and passes rig.device to the command; rig.wire records the reports sent and can be scripted to
 * answer in the receiver's place, and rig.model exposes the register the bit operations change.
 * Plain commands are rows of one table run by a parameterised test, while errors, oversized
 * answers, refused arguments and overlapping operations have tests of their own. Futures are
 * reduced to an ErrorCode by failure_of, and synchronous calls to their return value plus the last
 * error. The decoding test at the end needs no rig and feeds bytes straight to the decoders.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/receiver_rig.h"
#include "support/request_outcome.h"

namespace {

using namespace std::chrono_literals;
using devio::Byte;
using devio::ErrorCode;
using devio::VXL10Command;
using devio::testing::hex_bytes;
using devio::testing::hex_text;
using devio::testing::long_hex;
using devio::testing::receiver_rig;
using ombi::sim::receiver_kind;
using Bytes = std::vector<Byte>;
using Receiver = std::shared_ptr<devio::IDevice>;

using devio::testing::failure_of;
using devio::testing::flag;

// One row of the command table. The sent list is compared whole, so an extra, missing or reordered
// report fails the row even when the outcome text is right.
struct command_case {
    const char* what;
    receiver_kind kind;
    std::function<std::string(const Receiver&)> run; // the outcome as text
    std::vector<std::string> sent;                   // what reached the receiver, in order
    std::string outcome;
};

// The pid is printed as four hex digits so that a swapped byte order shows at once: 6a82 would
// read 826a.
std::string pairing_info_text(const devio::PairingInfo& i) {
    char text[80];
    std::snprintf(text, sizeof text, "pid %04x info %d type %d", i.pid, i.info_byte, i.device_type);
    return text;
}

// The unit id is cast to unsigned to match %08x, whose eight fixed digits keep leading zeros, as
// in 00000102. Auth flags and extras are in hex, but the entropy length is decimal: a byte of 0x14
// prints as 20.
std::string halcyn_info_text(const devio::HalcynPairing::Info& i) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "pid %04x type %d unit %08x auth %02x entropy %d recovery %d extras %02x %02x",
                  i.pid, i.device_type, static_cast<unsigned>(i.unit_id), i.auth_flags,
                  i.entropy_length, i.in_recovery, i.extra1, i.extra2);
    return text;
}

// Twenty bytes, four more than the password command carries, so the row using it can show where
// the value is cut.
const std::string k_secret20 = "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14";

// In the expected reports byte 0 is 10 for a short and 11 for a long report, byte 1 is the device
// index (ff for the receiver itself), byte 2 is 80 or 82 for a write and 81 or 83 for a read, and
// byte 3 is the register; arguments follow. Discovery with 30 and 1 thus ends in 1e 01 00. A row
// wrapped in long_hex spells out only the leading bytes of a long report.
const command_case k_commands[] = {
    {"discovery start: timeout before action",
     receiver_kind::halcyn,
     [](const Receiver& r) { return flag(VXL10Command::halcyn_perform_discovery(r, 30, 1)); },
     {"10 ff 80 c0 1e 01 00"},
     "true"},
    {"discovery cancel",
     receiver_kind::halcyn,
     [](const Receiver& r) { return flag(VXL10Command::halcyn_perform_discovery(r, 0, 2)); },
     {"10 ff 80 c0 00 02 00"},
     "true"},
    {"discovery status",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // Starts at -1, a value the expected text does not contain, so "true 0" proves that the
         // call stored a status.
         std::int32_t status = -1;
         // The call needs its own statement: the operands of + have no fixed order of evaluation,
         // so in one expression the status could be turned into text before the call had filled
         // it. The rows below with reply values do the same.
         const std::string ok = flag(VXL10Command::halcyn_read_discovery_status(r, &status));
         return ok + " " + std::to_string(status);
     },
     {"10 ff 81 c0 00 00 00"},
     "true 0"},
    {"pair: address last pair first, auth flags, entropy length",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // The address goes out back to front, 06 05 04 03 02 01, followed by the auth flags 01
         // and the entropy length 20 as 14 hex.
         return flag(VXL10Command::halcyn_pair(r, "01:02:03:04:05:06", 1, 20));
     },
     {long_hex("11 ff 82 c1 01 00 06 05 04 03 02 01 01 14")},
     "true"},
    {"cancel pairing",
     receiver_kind::halcyn,
     [](const Receiver& r) { return flag(VXL10Command::halcyn_cancel_pairing(r)); },
     {long_hex("11 ff 82 c1 02")},
     "true"},
    {"Halcyn unpair",
     receiver_kind::halcyn,
     [](const Receiver& r) { return flag(VXL10Command::halcyn_unpair(r, 1)); },
     {long_hex("11 ff 82 c1 03 01")},
     "true"},
    {"open lock",
     receiver_kind::varrow,
     [](const Receiver& r) { return flag(VXL10Command::open_lock(r)); },
     {"10 ff 80 b2 01 00 00"},
     "true"},
    {"open lock, second form",
     receiver_kind::varrow_ready,
     [](const Receiver& r) { return flag(VXL10Command::open_lock_KV2(r)); },
     {"10 ff 80 b2 07 00 00"},
     "true"},
    {"close lock",
     receiver_kind::varrow,
     [](const Receiver& r) { return flag(VXL10Command::close_lock(r)); },
     {"10 ff 80 b2 02 00 00"},
     "true"},
    {"Varrow unpair",
     receiver_kind::varrow,
     [](const Receiver& r) { return flag(VXL10Command::unpair(r, 1)); },
     {"10 ff 80 b2 03 01 00"},
     "true"},
    {"firmware update entry names its device index",
     receiver_kind::varrow,
     [](const Receiver& r) { return flag(VXL10Command::enter_dfu(r, 0xFF, 1, 2, 3)); },
     {"10 ff 80 f0 01 02 03"},
     "true"},
    {"password: only the first 16 bytes",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // Starts at 0 while the expected reply is 1, so a reply that was not stored shows up in
         // the text.
         std::uint8_t reply = 0;
         // Four head bytes leave 16 of a long report's 20 for the password, so 01 to 10 hex are
         // sent and the last four, 11 to 14, are dropped.
         const std::string ok = flag(VXL10Command::set_passwd0(r, hex_bytes(k_secret20), &reply));
         return ok + " " + std::to_string(reply);
     },
     {"11 ff 82 f8 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"},
     "true 1"},
    {"session: a short value is zero-padded",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // As with the password, the initial 0 differs from the expected reply of 1.
         std::uint8_t reply = 0;
         const std::string ok = flag(VXL10Command::start_session(r, {0xAA, 0xBB, 0xCC}, &reply));
         return ok + " " + std::to_string(reply);
     },
     {long_hex("11 ff 82 f7 aa bb cc")},
     "true 1"},
    {"feature control read",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // All three start at 9 because the expected values are 0; a value the call left alone
         // would show as a 9 in "000".
         std::uint8_t a = 9, b = 9, c = 9;
         const std::string ok = flag(VXL10Command::mdf_get_info(r, &a, &b, &c));
         return ok + " " + std::to_string(a) + std::to_string(b) + std::to_string(c);
     },
     {"10 ff 81 f9 00 00 00"},
     "true 000"},
    {"feature control disable",
     receiver_kind::varrow,
     [](const Receiver& r) { return flag(VXL10Command::mdf_disable_features(r, 0x05)); },
     {"10 ff 80 f9 05 00 00"},
     "true"},
    {"feature control enable",
     receiver_kind::halcyn,
     [](const Receiver& r) { return flag(VXL10Command::mdf_enable_features(r, 0x05)); },
     {"10 ff 80 fa 05 00 00"},
     "true"},
    {"activity counters: six, one per slot",
     receiver_kind::varrow,
     [](const Receiver& r) { return hex_text(VXL10Command::read_activity_counters(r)); },
     {"10 ff 83 b3 00 00 00"},
     "09 00 00 00 00 00"},
    {"extended pairing value of device 1: five bytes, page 0x30",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // Eight fixed hex digits and the terminator take 9 of the 16 characters. The device
         // number counts from 1 here, device 1 being page 0x30.
         char text[16];
         std::snprintf(text, sizeof text, "%08x", VXL10Command::read_extended_pairing_value(r, 1));
         return std::string(text);
     },
     {"10 ff 83 b5 30 00 00"},
     "1a2b3c4d"},
    {"Varrow pairing information: pid high byte first",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // The slot counts from 0 here, and slot 0 is page 0x20. The get() rethrows a failure, so
         // a refused read fails the row instead of producing text.
         return pairing_info_text(VXL10Command::read_pairing_info(r, 0).get());
     },
     {"10 ff 83 b5 20 00 00"},
     "pid 6a82 info 4 type 2"},
    {"Halcyn pairing information: pid low byte first, unit id high first",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // Slot 0 of a Halcyn receiver is page 0x51, not 0x20 as on the Varrow, and the record has
         // a layout of its own, hence the separate call and text helper.
         return halcyn_info_text(VXL10Command::halcyn_read_pairing_info(r, 0).get());
     },
     {"10 ff 83 b5 51 00 00"},
     "pid 6a82 type 2 unit 1a2b3c4d auth 02 entropy 10 recovery 0 extras 11 22"},
    {"Varrow name: one page of at most 14 characters",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // The space at the end of the expected name belongs to it: "Ombrisk Glide " is exactly
         // the 14 characters one page can hold, and nothing trims it.
         return VXL10Command::read_receiver_paired_device_name(r, 0, 0).get().name;
     },
     {"10 ff 83 b5 40 00 00"},
     "Ombrisk Glide "},
    {"Halcyn name: page 1 gives the length, page 2 the rest",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // The same call with the same arguments as on the Varrow sends two requests here and
         // joins the parts. The length covers the whole name: "Ombrisk Glide Mouse M7" has 22
         // characters.
         const auto n = VXL10Command::read_receiver_paired_device_name(r, 0, 0).get();
         return n.name + "/" + std::to_string(n.device_name_length);
     },
     {"10 ff 83 b5 61 01 00", "10 ff 83 b5 61 02 00"},
     "Ombrisk Glide Mouse M7/22"},
    {"firmware-update control read",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // The values 30 and 1 are also what the call gives when there is no receiver at all, so
         // for this row the sent list is what proves that a read took place.
         const auto c = VXL10Command::read_dfu_control(r).get();
         return std::to_string(c.enabled) + " " + std::to_string(c.param1) + " " +
                std::to_string(c.param2);
     },
     {"10 ff 83 f5 00 00 00"},
     "0 30 1"},
    {"firmware-update control write: three data bytes at most, no answer awaited",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // Of the four data bytes only 7, 8 and 9 appear in the report; the 10 is dropped without
         // an error. They follow the enable byte 01 and three zeros.
         return failure_of(VXL10Command::set_dfu_control(r, 1, {7, 8, 9, 10})) == ErrorCode::Success
                    ? "written"
                    : "failed";
     },
     {long_hex("11 ff 82 f5 01 00 00 00 07 08 09")},
     "written"},
    {"firmware information of an entity",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // The entity number passed in travels as the first argument byte, 01, and comes back as
         // the first field.
         const auto f = VXL10Command::read_receiver_firmware_info(r, 1).get();
         char text[64];
         std::snprintf(text, sizeof text, "%d %02x %d %04x ", f.entity, f.value1, f.value2,
                       f.value3);
         // The format above ends in a space, which separates the fixed fields from the extra bytes
         // appended here.
         return text + hex_text(f.extra);
     },
     {"10 ff 83 f4 01 00 00"},
     "1 12 3 0045 01 02 03 04 05"},
    {"unique identifier up to the first zero",
     receiver_kind::varrow,
     [](const Receiver& r) {
         return hex_text(VXL10Command::read_unique_identifier_async(r).get());
     },
     {"10 ff 83 fb 00 00 00"},
     "de ad be ef"},
    {"connection state",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // The simulated receiver has one mouse connected and five slots left.
         const auto s = VXL10Command::read_receiver_connection_state(r).get();
         return std::to_string(s.connectedDevices) + " " + std::to_string(s.remainingSlots);
     },
     {"10 ff 81 02 00 00 00"},
     "1 5"},
    {"connection state write: the flag moves to bit 1",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // The argument 1 is sent as 1 << 1, which is 02 in the first data byte.
         return failure_of(VXL10Command::set_receiver_connection_state(r, 1)) == ErrorCode::Success
                    ? "done"
                    : "failed";
     },
     {"10 ff 80 02 02 00 00"},
     "done"},
    {"bit operation that sets a bit: read, then write",
     receiver_kind::varrow,
     [](const Receiver& r) {
         // After the register come three masks of bits to set, one for each data byte, then three
         // of bits to clear. The 0x01 is the set mask of the second byte, so a register read as 00
         // 00 00 is written back as 00 01 00.
         return failure_of(VXL10Command::short_register_bit_operation_async(
                    r, 0, 0, 0x01, 0, 0, 0, 0)) == ErrorCode::Success
                    ? "done"
                    : "failed";
     },
     {"10 ff 81 00 00 00 00", "10 ff 80 00 00 01 00"},
     "done"},
    {"bit operation that changes nothing: the read only",
     receiver_kind::halcyn,
     [](const Receiver& r) {
         // Here 0x08 is a clear mask for the second byte. That bit is already 0, so the new value
         // equals the one read and the write is left out.
         return failure_of(VXL10Command::short_register_bit_operation_async(
                    r, 0, 0, 0, 0, 0, 0x08, 0)) == ErrorCode::Success
                    ? "done"
                    : "failed";
     },
     {"10 ff 81 00 00 00 00"},
     "done"},
};

class RegisterCommand : public ::testing::TestWithParam<command_case> {};

// Clock and rig are built anew for each row, so neither register contents nor recorded reports
// carry over from one to the next. The command has to run before written() is read.
TEST_P(RegisterCommand, SendsItsBytesAndDecodesTheReceiversAnswer) {
    const command_case& c = GetParam();
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, c.kind);
    EXPECT_EQ(c.run(rig.device), c.outcome);
    EXPECT_EQ(rig.wire->written(), c.sent);
}

// No name generator is given, so the instances are numbered by their position in the table; a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Receivers, RegisterCommand, ::testing::ValuesIn(k_commands));

// ---- Error reports ------------------------------------------------------------------------

struct error_case {
    Byte error;
    ErrorCode code;
};

// Each error byte is tried on an asynchronous read and on a synchronous write, as the two report
// failure in different ways. Even 0x00 counts as a failure when it arrives in an error report: the
// future throws and the synchronous call returns false, both with Vxl10Success as the code. The
// bytes 0x0D and 0xFF share one code.
TEST(RegisterCommandErrors, EveryErrorByteOfTheReceiverBecomesItsCode) {
    const error_case cases[] = {
        {0x00, ErrorCode::Vxl10Success},
        {0x01, ErrorCode::Vxl10InvalidSubid},
        {0x02, ErrorCode::Vxl10InvalidAddress},
        {0x03, ErrorCode::Vxl10InvalidValue},
        {0x04, ErrorCode::Vxl10ConnectFail},
        {0x05, ErrorCode::Vxl10TooManyDevices},
        {0x06, ErrorCode::Vxl10AlreadyExists},
        {0x08, ErrorCode::Vxl10UnknownDevice},
        {0x0A, ErrorCode::Vxl10RequestUnavailable},
        {0x0B, ErrorCode::Vxl10InvalidParamValue},
        {0x0C, ErrorCode::Vxl10WrongPinCode},
        {0x0D, ErrorCode::Vxl10UnknownError},
        {0xFF, ErrorCode::Vxl10UnknownError},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        ombi::platform::manual_clock clock;
        ombi::sim::receiver_description d =
            devio::testing::receiver_with_mouse(receiver_kind::halcyn);
        // One fault for each command below: 83 b5 is the pairing information read and 80 c0 the
        // discovery write. They go into the description before the rig is built from it.
        d.faults.registers.push_back({0x83, 0xB5, c.error, -1});
        d.faults.registers.push_back({0x80, 0xC0, c.error, -1});
        receiver_rig rig(clock, d);

        // The asynchronous form carries the error in its future, with the raw byte.
        try {
            rig.device->set_retries(0, 2, 0);
            devio::VXL10Command::read_pairing_info(rig.device, 0).get();
            // Reached only when get() returns normally; without this line a read that wrongly
            // succeeded would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const devio::DevioException& e) {
            // The code is the translated error and sys() the byte as received, which still tells
            // 0x0D from 0xFF although both translate to Vxl10UnknownError.
            EXPECT_EQ(e.info().code(), c.code);
            EXPECT_EQ(e.info().sys(), c.error);
        }
        // The synchronous form answers false with the code as the last error.
        EXPECT_FALSE(VXL10Command::halcyn_perform_discovery(rig.device, 30, 1));
        // Read straight after the failed call, before another failure can take its place.
        EXPECT_EQ(devio::get_last_error().code(), c.code);
    }
}

// Error reports that name device index 0 for a command to the receiver itself, and ones for
// another register, as a receiver may send them.
TEST(RegisterCommandErrors, AnErrorNamingIndexZeroAnswersACommandToTheReceiver) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::varrow);
    rig.wire->set_script(
        [](const ombi::sim::report& r) -> std::optional<std::vector<ombi::sim::report>> {
            // The command goes out with index ff and the error comes back with 00. In the answer
            // 8f marks an error report, 80 b2 repeats the refused command and 03 is the error
            // byte, which becomes Vxl10InvalidValue.
            if (r[2] == 0x80 && r[3] == 0xB2)
                return std::vector<ombi::sim::report>{hex_bytes("10 00 8f 80 b2 03 00")};
            return std::nullopt;
        });
    EXPECT_FALSE(VXL10Command::open_lock(rig.device));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl10InvalidValue);
}

TEST(RegisterCommandErrors, AnErrorForAnotherRegisterLeavesTheCommandWaitingForItsOwn) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::varrow);
    rig.wire->set_script(
        [](const ombi::sim::report& r) -> std::optional<std::vector<ombi::sim::report>> {
            // Both reports answer the one request. The error differs from a matching one only in
            // its register, b2 instead of b5; if the register were not compared, the read would
            // end with Vxl10InvalidValue before the real answer was looked at.
            if (r[2] == 0x83 && r[3] == 0xB5)
                return std::vector<ombi::sim::report>{
                    hex_bytes("10 ff 8f 83 b2 03 00"),
                    hex_bytes("11 ff 83 b5 20 00 00 6a 82 04 00 02")};
            return std::nullopt;
        });
    EXPECT_EQ(pairing_info_text(VXL10Command::read_pairing_info(rig.device, 0).get()),
              "pid 6a82 info 4 type 2");
}

// ---- Answers of the wrong size --------------------------------------------------------------

TEST(RegisterCommandAnswers, AnswersLongerThanALongReportAreRefused) {
    // Gives asynchronous and synchronous reads one shape, so that a single loop can expect the
    // same ErrorCode from all of them.
    struct row {
        const char* what;
        std::function<ErrorCode(const Receiver&)> run;
    };
    const row rows[] = {
        {"pairing information",
         [](const Receiver& r) { return failure_of(VXL10Command::read_pairing_info(r, 0)); }},
        {"Halcyn pairing information",
         [](const Receiver& r) {
             return failure_of(VXL10Command::halcyn_read_pairing_info(r, 0));
         }},
        {"firmware information",
         [](const Receiver& r) {
             return failure_of(VXL10Command::read_receiver_firmware_info(r, 1));
         }},
        {"firmware-update control",
         [](const Receiver& r) { return failure_of(VXL10Command::read_dfu_control(r)); }},
        {"unique identifier",
         [](const Receiver& r) {
             return failure_of(VXL10Command::read_unique_identifier_async(r));
         }},
        {"connection state",
         [](const Receiver& r) {
             return failure_of(VXL10Command::read_receiver_connection_state(r));
         }},
        {"name page",
         [](const Receiver& r) {
             return failure_of(VXL10Command::read_receiver_paired_device_name(r, 0, 0));
         }},
        {"activity counters",
         [](const Receiver& r) {
             // There is no future to carry the error here: an empty list signals the failure, and
             // the reason comes from the last error.
             return VXL10Command::read_activity_counters(r).empty() ? devio::get_last_error().code()
                                                                    : ErrorCode::Success;
         }},
        {"discovery status",
         [](const Receiver& r) {
             std::int32_t s = 0;
             return VXL10Command::halcyn_read_discovery_status(r, &s)
                        ? ErrorCode::Success
                        : devio::get_last_error().code();
         }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        ombi::platform::manual_clock clock;
        receiver_rig rig(clock, receiver_kind::halcyn);
        // Echo the request's head, then 40 bytes of 0x41.
        rig.wire->set_script([](const ombi::sim::report& r) {
            // Bytes 0 to 4 are kept so that index, command, register and first argument match the
            // request. Otherwise the answer could be passed over as belonging to something else,
            // and its length would not be tested.
            ombi::sim::report answer(r.begin(), r.begin() + 5);
            answer[0] = 0x11;
            // Grows the answer to 44 bytes, filling bytes 5 to 43, well past the 20 of a long
            // report.
            answer.resize(44, 0x41);
            return std::optional<std::vector<ombi::sim::report>>({answer});
        });
        EXPECT_EQ(w.run(rig.device), ErrorCode::CommandResponseInvalid);
    }
}

// ---- Arguments that are refused before anything is sent ------------------------------------

TEST(RegisterCommandArguments, APairingAddressMustBeSixHexPairs) {
    // The entries break the form in different ways: no text, too few or too many pairs, single
    // digits, another separator, a letter that is not a hex digit, and a blank after or before.
    // The last two show that blanks are not trimmed.
    const char* bad[] = {"",
                         "01:02:03:04:05",
                         "1:2:3:4:5:6",
                         "01:02:03:04:05:06:07",
                         "01-02-03-04-05-06",
                         "01:02:03:04:05:0g",
                         "01:02:03:04:05:06 ",
                         " 01:02:03:04:05:06"};
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::halcyn);
    for (const char* address : bad) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(VXL10Command::halcyn_pair(rig.device, address, 1, 20));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl10InvalidParamValue);
    }
    // written() accumulates over the life of the rig, so this one check covers all the addresses
    // above and has to come before the valid pairing below.
    EXPECT_EQ(rig.wire->written(), std::vector<std::string>{});
    // Upper-case digits are six pairs too.
    EXPECT_TRUE(VXL10Command::halcyn_pair(rig.device, "AA:bb:0C:dd:ee:FF", 2, 10));
    // The list holds this single report: the address reversed, ff first and aa last, then auth
    // flags 02 and entropy length 10 as 0a.
    EXPECT_EQ(rig.wire->written(),
              std::vector<std::string>{long_hex("11 ff 82 c1 01 00 ff ee dd 0c bb aa 02 0a")});
}

TEST(RegisterCommandArguments, SlotsAndPagesOutsideTheirBlocksAreRefused) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::halcyn);
    // Slot 0 is page 0x20 and slot 1 is 0x21, so -1 would land on 0x1f, before the block, and 15
    // on 0x2f.
    EXPECT_EQ(failure_of(VXL10Command::read_pairing_info(rig.device, -1)),
              ErrorCode::Vxl10InvalidParamValue);
    EXPECT_EQ(failure_of(VXL10Command::read_pairing_info(rig.device, 15)),
              ErrorCode::Vxl10InvalidParamValue);
    EXPECT_EQ(failure_of(VXL10Command::halcyn_read_pairing_info(rig.device, 15)),
              ErrorCode::Vxl10InvalidParamValue);
    EXPECT_EQ(failure_of(VXL10Command::read_receiver_paired_device_name(rig.device, 15, 1)),
              ErrorCode::Vxl10InvalidParamValue);
    // The page number is sent as a single byte; 256 does not fit and would be cut to 0.
    EXPECT_EQ(failure_of(VXL10Command::read_receiver_paired_device_name(rig.device, 0, 256)),
              ErrorCode::Vxl10InvalidParamValue);
    // Device numbers start at 1, unlike the slots above, so 0 is already out of range. The
    // function returns 0 for a failure, which could also be a stored value, so the last error is
    // what tells the caller.
    for (int n : {0, 7, -1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(VXL10Command::read_extended_pairing_value(rig.device, n), 0u);
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl10InvalidParamValue);
    }
    EXPECT_EQ(rig.wire->written(), std::vector<std::string>{});
}

// The calls differ when the receiver pointer is null. The synchronous command returns false and
// sets the last error, whereas the futures complete without an exception: reads yield default
// records or an empty identifier, and the write reports success. A caller cannot learn from such a
// future that there was no receiver.
TEST(RegisterCommandArguments, AnAbsentReceiverFailsWithoutSending) {
    const Receiver none;
    EXPECT_FALSE(VXL10Command::open_lock(none));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl10InvalidParamValue);
    const devio::PairingInfo info = VXL10Command::read_pairing_info(none, 0).get();
    EXPECT_EQ(info.pid, 0);
    const auto dfu = VXL10Command::read_dfu_control(none).get();
    // The defaults of the record are 30 and 1, not zeros.
    EXPECT_EQ(dfu.param1, 30);
    EXPECT_EQ(dfu.param2, 1);
    EXPECT_EQ(failure_of(VXL10Command::set_dfu_control(none, 1, {})), ErrorCode::Success);
    EXPECT_TRUE(VXL10Command::read_unique_identifier_async(none).get().empty());
}

// ---- Mended faults ---------------------------------------------------------------------------

// An answer for another device's extended pairing page (another program reading it, say) must
// not pass for the one asked for.
TEST(ExtendedPairingValue, OnlyAnAnswerForTheSamePageCompletesTheRead) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::halcyn);
    rig.wire->set_script(
        [](const ombi::sim::report& r) -> std::optional<std::vector<ombi::sim::report>> {
            // One request gets two reports, the one for page 0x31 first. If only the first four
            // bytes were matched, the read would return 0x99999999; the fifth byte, the page,
            // tells them apart. The value is put together high byte first, so 00 00 01 02 gives
            // 0x102.
            if (r[2] == 0x83 && r[3] == 0xB5 && r[4] == 0x30)
                return std::vector<ombi::sim::report>{
                    hex_bytes("11 ff 83 b5 31 99 99 99 99 00 00 00 00 00 00 00 00 00 00 00"),
                    hex_bytes("11 ff 83 b5 30 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00")};
            return std::nullopt;
        });
    EXPECT_EQ(VXL10Command::read_extended_pairing_value(rig.device, 1), 0x102u);
}

// Two bit operations on register 0 at once (notifications on, software present) must both
// end up in the register: neither may write back what it read before the other wrote.
TEST(BitOperations, TwoAtOnceOnOneReceiverBothTakeEffect) {
    ombi::platform::manual_clock clock;
    receiver_rig rig(clock, receiver_kind::halcyn);
    // Both operations are started before either is waited for, and they set different bits of the
    // same byte, 0x01 and 0x08.
    devio::future<void> notifications =
        VXL10Command::short_register_bit_operation_async(rig.device, 0, 0, 0x01, 0, 0, 0, 0);
    devio::future<void> software =
        VXL10Command::short_register_bit_operation_async(rig.device, 0, 0, 0x08, 0, 0, 0, 0);
    // The future is moved into failure_of, which uses it up, so each one can be examined once.
    EXPECT_EQ(failure_of(std::move(notifications)), ErrorCode::Success);
    EXPECT_EQ(failure_of(std::move(software)), ErrorCode::Success);
    // 0x01 and 0x08 together give 0x09. Had both read 00 before either wrote, the later write
    // would have left only its own bit.
    EXPECT_EQ(rig.model->register_zero(), (std::array<std::uint8_t, 3>{0x00, 0x09, 0x00}));
    // The order is the real proof: the second read follows the first write, so it sees 01 and
    // writes back 09.
    EXPECT_EQ(rig.wire->written(),
              (std::vector<std::string>{"10 ff 81 00 00 00 00", "10 ff 80 00 00 01 00",
                                        "10 ff 81 00 00 00 00", "10 ff 80 00 00 09 00"}));
}

TEST(BitOperations, AFailedOperationDoesNotHoldUpTheNextOne) {
    ombi::platform::manual_clock clock;
    ombi::sim::receiver_description d = devio::testing::receiver_with_mouse(receiver_kind::varrow);
    // Makes the read of register 0 fail with error 03, and the final 1 limits this to a single
    // time, so the first operation meets it and the second does not.
    d.faults.registers.push_back({0x81, 0x00, 0x03, 1});
    receiver_rig rig(clock, d);
    devio::future<void> first =
        VXL10Command::short_register_bit_operation_async(rig.device, 0, 0, 0x01, 0, 0, 0, 0);
    devio::future<void> second =
        VXL10Command::short_register_bit_operation_async(rig.device, 0, 0, 0x08, 0, 0, 0, 0);
    EXPECT_EQ(failure_of(std::move(first)), ErrorCode::Vxl10InvalidValue);
    EXPECT_EQ(failure_of(std::move(second)), ErrorCode::Success);
    // Only 0x08 is set: the first operation failed at its read and so wrote nothing, while the
    // second still got its turn.
    EXPECT_EQ(rig.model->register_zero(), (std::array<std::uint8_t, 3>{0x00, 0x08, 0x00}));
}

// The documented examples of answer decoding, each answer as the engine hands it on (padded
// to a long report).
TEST(RecordDecoding, TheDocumentedExamplesDecodeAsGiven) {
    // The decoders are called directly, without receiver or clock. Each row turns the decoded
    // record into text, because the record types differ.
    struct row {
        const char* what;
        std::string answer;
        std::function<std::string(const Bytes&)> decode;
        std::string expected;
    };
    // Stands in for the record when a decoder returns nothing, so that a refused answer shows up
    // as a text mismatch and an empty result is not dereferenced.
    auto none = [](const char* what) { return std::string("refused: ") + what; };
    const row rows[] = {
        {"Varrow pairing information of slot 1", "11 ff 83 b5 21 00 00 40 10 04 00 02",
         [&](const Bytes& a) {
             // The page is 0x21, for slot 1. The pid comes from 40 10, high byte first, then 04 is
             // the info byte and 02 the device type.
             const auto i = VXL10Command::decode_pairing_info(a);
             return i ? pairing_info_text(*i) : none("pairing");
         },
         "pid 4010 info 4 type 2"},
        {"Halcyn pairing information of a device in recovery",
         "11 ff 83 b5 51 32 34 12 00 00 01 02 00 00 81 14 00",
         [&](const Bytes& a) {
             // The pid bytes 34 12 are low byte first and give 1234, while the unit id 00 00 01 02
             // is high byte first. The type is only part of its byte, 0x32 giving 2, and 14 hex is
             // an entropy length of 20.
             const auto i = VXL10Command::decode_halcyn_pairing_info(a);
             return i ? halcyn_info_text(*i) : none("halcyn");
         },
         "pid 1234 type 2 unit 00000102 auth 81 entropy 20 recovery 1 extras 00 00"},
        {"firmware-update control", "11 ff 83 f5 03 00 3c 00",
         [&](const Bytes& a) {
             // The enabled field comes out as 1 from a byte of 03, not as 3; 3c is 60.
             const auto i = VXL10Command::decode_dfu_control(a);
             return i ? "enabled " + std::to_string(i->enabled) + " " + std::to_string(i->param1) +
                            " " + std::to_string(i->param2)
                      : none("dfu");
         },
         "enabled 1 60 0"},
        {"connection state", "10 ff 81 02 00 02 04",
         [&](const Bytes& a) {
             // The first data byte, 00, is not shown in the result; the counts are the second and
             // third, 02 and 04.
             const auto i = VXL10Command::decode_connection_state(a);
             return i ? std::to_string(i->connectedDevices) + " connected, " +
                            std::to_string(i->remainingSlots) + " free"
                      : none("state");
         },
         "2 connected, 4 free"},
        {"a Varrow name page announcing more than 14 characters",
         "11 ff 83 b5 40 20 4f 6d 62 72 69 73 6b 20 47 6c 69 64 65 20",
         [&](const Bytes& a) {
             // The length byte says 0x20, which is 32, but after six leading bytes a 20-byte
             // report has room for 14 characters. The count is cut to that, so decoding stays
             // inside the answer.
             const auto n = VXL10Command::decode_name_page(a, false, 0x40);
             return n ? "'" + n->name + "'" : none("name");
         },
         "'Ombrisk Glide '"},
        {"a unique identifier that starts with a zero byte", "11 ff 83 fb 00 11 22 33",
         [&](const Bytes& a) {
             // The first zero is at position 0, so the identifier is empty, yet the answer is
             // accepted. The brackets keep this apart from a refusal.
             const auto u = VXL10Command::decode_unique_identifier(a);
             return u ? "[" + hex_text(*u) + "]" : none("identifier");
         },
         "[]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.decode(hex_bytes(long_hex(r.answer))), r.expected);
    }
}

} // namespace
