/*
 * Checks the conversions in devio_helper by feeding each one fixed inputs and comparing what comes
 * back. Numeric codes, authentication flags and states pass through one table, where small lambdas
 * bring each conversion to the same int-to-int form. Unit id decoding and text repair have tables
 * of their own, weighted towards malformed input, since the helpers must give a defined result
 * there too. The tests share no state, so a row can be added or moved without touching the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devio_helper.h"

namespace ombi::devices {
namespace {

namespace pd = ombi::protocol::devices;
namespace h = devio_helper;

// One conversion, its input and the schema value it must give.
struct conversion_row {
    const char* what;
    // Plain int on both sides lets conversions with different enum types share one table; the
    // lambdas do the casts.
    std::function<int(int)> convert;
    int input;
    int expected;
};

TEST(DevioHelper, DeviceValuesBecomeTheSchemasValues) {
    auto type = [](int v) { return static_cast<int>(h::from_devio_device_type(v)); };
    auto layout = [](int v) { return static_cast<int>(h::from_devio_keyboard_layout(v)); };
    auto kind = [](int v) { return static_cast<int>(h::from_receiver_device_type(v)); };
    auto connection = [](int v) { return static_cast<int>(h::from_connection_kind(v)); };
    // The flags are narrowed to one byte before the call. Bit 0 wins over bit 1, so 0x03 gives
    // PASSKEY, while 0x82 has bit 1 without bit 0 and gives TWO_BUTTONS. With neither bit, 0x80
    // means PREPARING and 0x00 UNKNOWN.
    auto auth = [](int v) {
        return static_cast<int>(h::to_authentication_method(static_cast<std::uint8_t>(v)));
    };
    auto flags = [](int v) { return static_cast<int>(h::to_devio_authentication(v)); };
    auto method = [](int v) { return static_cast<int>(h::to_pairing_method(v)); };
    // No cast is needed, as the result is compared as a plain number. Known states move up by one,
    // 0 to 1 and 2 to 3, which leaves 0 free for values outside the range such as 3 and -1.
    auto state = [](int v) { return h::from_devio_state(v); };
    auto lock_error = [](int v) { return static_cast<int>(h::from_locking_error(v)); };
    auto lock_state = [](int v) { return static_cast<int>(h::from_locking_state(v)); };
    // Only the low byte counts: 0x101 is read as 0x01 and gives DIGIT_IN.
    auto code = [](int v) { return static_cast<int>(h::from_passkey_code(v)); };
    auto level = [](int v) { return static_cast<int>(h::from_battery_level_status(v)); };
    // The two battery features number their states differently, so their conversions can't be
    // merged: slow charging is 4 in 0x1000 but 2 in 0x1004, and 5 is invalid in the first but
    // wireless charging in the second.
    auto unified = [](int v) {
        return static_cast<int>(h::from_unified_battery_charging(static_cast<unsigned>(v)));
    };
    auto discovery = [](int v) { return static_cast<int>(h::from_discovery_status(v)); };
    // Several neighbouring rows straddle the end of a range: lock error 6 still has a name and 7
    // falls back to UNKNOWN_LOCKING_ERROR, as pairing kinds 2 and 3 do.
    const conversion_row rows[] = {
        {"0x0005 keyboard", type, 0, pd::Device::KEYBOARD},
        {"0x0005 mouse", type, 3, pd::Device::MOUSE},
        {"0x0005 receiver", type, 7, pd::Device::RECEIVER},
        {"0x0005 microphone", type, 15, pd::Device::MICROPHONE},
        {"0x0005 unknown", type, 1, pd::Device::INVALID_TYPE},
        {"layout nordic 8", layout, 8, ombi::protocol::devices::Keyboard::NORDIC},
        {"layout nordic 22", layout, 22, ombi::protocol::devices::Keyboard::NORDIC},
        {"layout nordic 29", layout, 29, ombi::protocol::devices::Keyboard::NORDIC},
        {"layout nordic 33", layout, 33, ombi::protocol::devices::Keyboard::NORDIC},
        {"layout italian", layout, 26, ombi::protocol::devices::Keyboard::ITALIAN},
        {"layout brazilian", layout, 56, ombi::protocol::devices::Keyboard::PORTUGUESE_BRAZILIAN},
        {"layout 6 unknown", layout, 6, ombi::protocol::devices::Keyboard::INVALID_LAYOUT},
        {"advertised keyboard", kind, 1, pd::Device::KEYBOARD},
        {"advertised numpad", kind, 3, pd::Device::NUMPAD},
        {"advertised touchpad", kind, 9, pd::Device::TOUCHPAD},
        {"advertised other", kind, 4, pd::Device::INVALID_TYPE},
        {"connection usb", connection, 0, pd::Device::Interface::USB},
        {"connection ble", connection, 3, pd::Device::Interface::BLE},
        {"connection other", connection, 4, pd::Device::Interface::INVALID_CONNECTION},
        {"flags 0x03 passkey first", auth, 0x03, pd::Receiver::Pairing::PASSKEY},
        {"flags 0x82 two buttons", auth, 0x82, pd::Receiver::Pairing::TWO_BUTTONS},
        {"flags 0x80 preparing", auth, 0x80, pd::Receiver::Pairing::PREPARING},
        {"flags 0x00 unknown", auth, 0x00, pd::Receiver::Pairing::UNKNOWN},
        {"passkey to flags", flags, pd::Receiver::Pairing::PASSKEY, 1},
        {"two buttons to flags", flags, pd::Receiver::Pairing::TWO_BUTTONS, 2},
        {"preparing to flags", flags, pd::Receiver::Pairing::PREPARING, 0},
        {"kind 0", method, 0, pd::Receiver::HALCYN},
        {"kind 2", method, 2, pd::Receiver::VARROW_READY},
        {"kind 3", method, 3, pd::Receiver::UNKNOWN_PAIRING_METHOD},
        {"state 0", state, 0, 1},
        {"state 2", state, 2, 3},
        {"state 3", state, 3, 0},
        {"state -1", state, -1, 0},
        {"lock error 0", lock_error, 0, pd::Receiver::Locking::NO_LOCKING_ERROR},
        {"lock error 6", lock_error, 6, pd::Receiver::Locking::CONN_SEQUENCE_TIMEOUT},
        {"lock error 7", lock_error, 7, pd::Receiver::Locking::UNKNOWN_LOCKING_ERROR},
        {"lock closed", lock_state, 0, pd::Receiver::Locking::CLOSED},
        {"lock opened", lock_state, 1, pd::Receiver::Locking::OPENED},
        {"lock other", lock_state, 2, pd::Receiver::Locking::UNKNOWN_STATE},
        {"entry start", code, 0, pd::Receiver::PassKeyEntry::START},
        {"entry end", code, 4, pd::Receiver::PassKeyEntry::END},
        {"entry low byte only", code, 0x101, pd::Receiver::PassKeyEntry::DIGIT_IN},
        {"entry other", code, 5, pd::Receiver::PassKeyEntry::UNKNOWN_PASSKEY_CODE},
        {"0x1000 status 3 complete", level, 3, pd::Device::BatteryStatus::CHARGE_COMPLETE},
        {"0x1000 status 4 slow", level, 4, pd::Device::BatteryStatus::CHARGING_SLOW_RATE},
        {"0x1000 status 5", level, 5, pd::Device::BatteryStatus::INVALID_CHARGING_STATUS},
        {"0x1000 status 8", level, 8, pd::Device::BatteryStatus::CHARGE_ERROR},
        {"0x1004 status 3 complete", unified, 3, pd::Device::BatteryStatus::CHARGE_COMPLETE},
        {"0x1004 status 2 slow", unified, 2, pd::Device::BatteryStatus::CHARGING_SLOW_RATE},
        {"0x1004 status 5 wireless", unified, 5, pd::Device::BatteryStatus::WIRELESS_CHARGING},
        {"0x1004 status 6", unified, 6, pd::Device::BatteryStatus::INVALID_CHARGING_STATUS},
        {"discovery read 0", discovery, 0, pd::Receiver::Discovery::NONE},
        {"discovery read 2", discovery, 2, pd::Receiver::Discovery::CANCEL_DISCOVERY},
        {"discovery read 3", discovery, 3, pd::Receiver::Discovery::UNKNOWN_STATUS},
    };
    for (const conversion_row& r : rows) {
        // Every row fails on the same line below, so the trace is what tells which one it was.
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.convert(r.input), r.expected);
    }
}

TEST(DevioHelper, AReceiversUnitIdComesFromTheSecondHalfOfItsIdentifier) {
    struct row {
        const char* what;
        std::string identifier;
        std::uint32_t unit_id;
        bool valid;
    };
    // The half starts at length / 2, rounded down: "12345" leaves "345", read as 0x34 and then 0x5
    // in the next byte, 0x0534. Beyond four pairs the position starts again at the lowest byte and
    // values are added: in the long row 02, 06 and 0A sum to 0x12. The explicit length 4 keeps the
    // NUL in the string instead of ending it there.
    const row rows[] = {
        {"pairs from the lowest byte", "FFFFFFFF0A1B2C3D", 0x3D2C1B0A, true},
        {"empty", "", 0, true},
        {"odd length: one digit ends the half", "12345", 0x0534, true},
        {"lower case", "00ab", 0xab, true},
        {"more pairs than bytes wrap around", "01020304050607080102030405060708090A", 0xe0c0a12,
         true},
        {"not hexadecimal", "00zz", 0, false},
        {"a space", "0000 1", 0, false},
        {"a NUL inside",
         std::string("00\0"
                     "1",
                     4),
         0, false},
        {"a sign", "00+1", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts as the opposite of the expected value, so a call that forgets to write the flag
        // fails in either case.
        bool valid = !r.valid;
        const std::uint32_t got = h::decode_unit_id(r.identifier, &valid);
        EXPECT_EQ(valid, r.valid);
        // Rejected input must also give 0, not the part decoded before the bad character.
        EXPECT_EQ(got, r.unit_id);
    }
}

TEST(DevioHelper, DeviceTextsBecomeValidUtf8) {
    struct row {
        const char* what;
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, encoded in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // Each rejected byte gets its own replacement, not each broken sequence: the cut E2 82 gives
    // two and the surrogate ED A0 80 three. The literal after \x80 is split because a hex escape
    // would otherwise take the following b as another digit.
    const row rows[] = {
        {"ascii", "Ombrisk Glide Mouse M7", "Ombrisk Glide Mouse M7"},
        {"two-byte letters stay", "Souris \xC3\xA9l\xC3\xA9gante", "Souris \xC3\xA9l\xC3\xA9gante"},
        {"four-byte sign stays", "\xF0\x9F\x96\xB1", "\xF0\x9F\x96\xB1"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"a cut sequence at the end", "ab\xE2\x82", "ab" + r + r},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"latin-1 bytes", "caf\xE9", "caf" + r},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(h::to_valid_utf8(row.in), row.out);
    }
    // Blanks go from both ends, tabs and line breaks included, but the one between the words
    // stays.
    EXPECT_EQ(h::trimmed("  \t Keys K5 \n"), "Keys K5");
    // Text of nothing but blanks must end as an empty string.
    EXPECT_EQ(h::trimmed(" \t "), "");
}

} // namespace
} // namespace ombi::devices
