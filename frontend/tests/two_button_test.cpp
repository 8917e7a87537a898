/*
 * Plays the entries of a pairing device into a two_button_pairing_widget and checks what it shows:
 * the mouse picture, eleven dots, the instruction and the click it expects. A passkey goes in
 * through set_passkey() and entries follow it; an entry can change the mouse picture at once,
 * while the next instruction waits for a timer. two_button_enter() calls that timer's slot by
 * hand, and the last test lets the real timers run. The expected clicks are taken from the bits of
 * the number that passkey_helper() returns for the same digits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/ombi_controls.h"
#include "ombi/devices/passkey_helper.h"
#include "ombi/protocol/devices.pb.h"
#include "support/qt_app.h"
#include "two_button_pairing_widget.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;

// two_button_dots() compares these paths with dot_images() for equality, so a path the widget
// spells differently would read as pending, not as an error.
const QString two_button_done = ":/img/pairing_progress_done_2x.png";
const QString two_button_current = ":/img/pairing_progress_current_2x.png";
const QString two_button_pending = ":/img/pairing_progress_pending_2x.png";

// The passkey travels as the characters themselves, not as digit values: "12" becomes the bytes
// 0x31 and 0x32.
std::vector<std::uint8_t> two_button_passkey(const std::string& digits) {
    return std::vector<std::uint8_t>(digits.begin(), digits.end());
}

// Dots as a word: d done, c current, p pending.
std::string two_button_dots(const two_button_pairing_widget& screen) {
    std::string out;
    for (const auto& image : screen.dot_images())
        out += image == two_button_done ? 'd' : image == two_button_current ? 'c' : 'p';
    return out;
}

// One entry and the delayed step it arms, without waiting for the second to pass.
void two_button_enter(two_button_pairing_widget& screen, pb::Receiver_PassKeyEntry_PassKeyCode c) {
    const PassKeyCode code = c;
    screen.on_device_pairing_passkey_entry(code);
    screen.on_pass_key_clicked_timer_elapsed();
}

// Progress is 1 after START and grows by one for each of the ten DIGIT_IN entries, so it is 11
// when both buttons are due. The ten low bits are asked for, bit 9 first, and the eleventh dot
// stands for the last click with both.
TEST(TwoButtonScreen, AWholePairingWalksTheBitsThenBothButtons) {
    const std::string digits = "123456";
    const std::uint32_t value =
        ombi::devices::passkey_helper(two_button_passkey(digits), 10).value();
    two_button_pairing_widget screen;
    screen.reset();
    screen.set_passkey(two_button_passkey(digits));
    EXPECT_EQ(screen.mouse_image(), ":/img/two_button_pairing_start_2x.png");
    EXPECT_EQ(two_button_dots(screen), "ppppppppppp");

    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_START);
    EXPECT_EQ(screen.progress(), 1);
    EXPECT_EQ(two_button_dots(screen), "cpppppppppp");
    for (int bit = 9; bit >= 0; --bit) {
        SCOPED_TRACE(bit);
        // A set bit asks for the right button (2) and a clear one for the left (1); 3 stands for
        // both and 0 for no click due. With low bits 10 0100 0000 the clicks are right, left,
        // left, right and then six times left.
        const bool right = (value >> bit) & 1u;
        EXPECT_EQ(screen.expected_click(), right ? 2 : 1);
        EXPECT_EQ(screen.instruction(), right ? "click-right-button" : "click-left-button");
        EXPECT_EQ(screen.mouse_image(), right ? ":/img/two_button_pairing_click_right_2x.png"
                                              : ":/img/two_button_pairing_click_left_2x.png");
        // The click just made shows at once, before the next instruction.
        const PassKeyCode in = pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN;
        screen.on_device_pairing_passkey_entry(in);
        EXPECT_EQ(screen.mouse_image(), right ? ":/img/two_button_pairing_right_clicked_2x.png"
                                              : ":/img/two_button_pairing_left_clicked_2x.png");
        // This step brings up the next bit's instruction, which the next round checks; after bit 0
        // it brings up the two-button click instead.
        screen.on_pass_key_clicked_timer_elapsed();
    }
    EXPECT_EQ(screen.progress(), 11);
    EXPECT_EQ(two_button_dots(screen), "ddddddddddc");
    EXPECT_EQ(screen.expected_click(), 3);
    EXPECT_EQ(screen.instruction(), "click-left-and-right-button");

    const PassKeyCode end = pb::Receiver_PassKeyEntry_PassKeyCode_END;
    screen.on_device_pairing_passkey_entry(end);
    EXPECT_EQ(screen.mouse_image(), ":/img/two_button_pairing_both_clicked_2x.png");
    screen.on_pass_key_clicked_timer_elapsed();
    EXPECT_EQ(two_button_dots(screen), "ddddddddddd");
    EXPECT_EQ(screen.instruction(), "click-left-and-right-button");

    // A new pairing starts from the pending look and keeps the sequence until the next passkey.
    screen.reset();
    EXPECT_EQ(two_button_dots(screen), "ppppppppppp");
    EXPECT_EQ(screen.instruction(), " ");
    EXPECT_EQ(screen.expected_click(), 0);
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_START);
    // No set_passkey() came since the reset, so asking for bit 9 of the old value shows that
    // reset() clears what is displayed and not the passkey.
    EXPECT_EQ(screen.expected_click(), ((value >> 9) & 1u) ? 2 : 1);
}

// The receiver displays the passkey before any entry; an entry before it has nothing to follow.
// The window builds this screen hidden at start and resets it before each showing: the
// pictures are decoded then, and a showing never goes without them.
TEST(TwoButtonScreen, ThePicturesAreDecodedWhenTheScreenIsReset) {
    two_button_pairing_widget screen;
    const auto pictures = screen.findChildren<scalable_image*>();
    ASSERT_EQ(pictures.size(), 12) << "the mouse and eleven dots";
    EXPECT_EQ(screen.mouse_image(), ":/img/two_button_pairing_start_2x.png");
    EXPECT_EQ(two_button_dots(screen), "ppppppppppp");
    // mouse_image() and dot_images() already name pictures here, while the widgets that draw them
    // hold none, so the names are no proof that anything can be drawn.
    for (const scalable_image* picture : pictures)
        EXPECT_TRUE(picture->image_path().isEmpty()) << "nothing decoded before the reset";

    screen.reset();
    for (const scalable_image* picture : pictures) {
        EXPECT_FALSE(picture->image_path().isEmpty());
        EXPECT_FALSE(picture->scaled_pixmap().isNull()) << picture->image_path().toStdString();
    }
    EXPECT_EQ(std::count_if(pictures.begin(), pictures.end(),
                            [&](const scalable_image* picture) {
                                return picture->image_path() == screen.mouse_image();
                            }),
              1);
}

TEST(TwoButtonScreen, EntriesBeforeAPasskeyAreIgnored) {
    two_button_pairing_widget screen;
    for (auto code : {pb::Receiver_PassKeyEntry_PassKeyCode_START,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT,
                      pb::Receiver_PassKeyEntry_PassKeyCode_END}) {
        SCOPED_TRACE(code);
        two_button_enter(screen, code);
        EXPECT_EQ(screen.progress(), 0);
        // two_button_enter() also calls the timer's slot directly, so neither the entry nor the
        // step may act while no passkey is set.
        EXPECT_EQ(screen.pending_timers(), 0);
        EXPECT_EQ(screen.instruction(), " ");
        EXPECT_EQ(two_button_dots(screen), "ppppppppppp");
    }
}

// Clicks taken back beyond the 20-bit value leave no bit to ask for: no instruction, and the
// screen asks again once the device steps back inside.
TEST(TwoButtonScreen, PositionsPastBitNineteenGiveNoInstruction) {
    two_button_pairing_widget screen;
    // Six digits give at most 999999, below 2^20 = 1048576, so the bits of a passkey are 0 to 19.
    screen.set_passkey(two_button_passkey("999999"));
    const std::uint32_t value =
        ombi::devices::passkey_helper(two_button_passkey("999999"), 10).value();
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_START);
    for (int i = 0; i < 12; ++i) // cursor 9 -> 21
        two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT);
    // Steps back show nothing new by themselves, so a DIGIT_IN is needed to make the screen look
    // at its cursor: 21 goes to 20, which is no bit of the value.
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN); // cursor 20
    EXPECT_EQ(screen.expected_click(), 0);
    EXPECT_EQ(screen.instruction(), " ");
    EXPECT_EQ(screen.mouse_image(), ":/img/two_button_pairing_start_2x.png");
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN); // cursor 19
    EXPECT_EQ(screen.expected_click(), ((value >> 19) & 1u) ? 2 : 1);
}

// Progress goes 1, 2, back to 1 and again to 2, while the dots stay as the first digit left them.
// A CLEAR or an unknown code in between must not move the count, or the last DIGIT_IN would not
// land on 2.
TEST(TwoButtonScreen, StepsBackAndClearsChangeNothingUntilTheNextDigit) {
    two_button_pairing_widget screen;
    screen.set_passkey(two_button_passkey("123456"));
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_START);
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN);
    const QString instruction = screen.instruction();
    const std::string dots = two_button_dots(screen);
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT);
    EXPECT_EQ(screen.progress(), 1);
    EXPECT_EQ(screen.instruction(), instruction);
    EXPECT_EQ(two_button_dots(screen), dots);
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_CLEAR);
    EXPECT_EQ(two_button_dots(screen), dots);
    two_button_enter(screen, static_cast<pb::Receiver_PassKeyEntry_PassKeyCode>(42));
    EXPECT_EQ(two_button_dots(screen), dots);
    two_button_enter(screen, pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN);
    EXPECT_EQ(screen.progress(), 2);
    EXPECT_EQ(two_button_dots(screen), "dcppppppppp");
}

// Each entry arms its own one-second step; each step reads the code stored when it fires.
TEST(TwoButtonScreen, TwoEntriesWithinASecondBothShowTheSecond) {
    two_button_pairing_widget screen;
    screen.set_passkey(two_button_passkey("123456"));
    const PassKeyCode start = pb::Receiver_PassKeyEntry_PassKeyCode_START;
    const PassKeyCode in = pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN;
    screen.on_device_pairing_passkey_entry(start);
    screen.on_device_pairing_passkey_entry(in);
    EXPECT_EQ(screen.pending_timers(), 2);
    // Neither step has run yet, so the dots still have the look from before START.
    EXPECT_EQ(two_button_dots(screen), "ppppppppppp");
    ASSERT_TRUE(testing::pump_until([&] { return screen.pending_timers() == 0; }));
    EXPECT_EQ(screen.progress(), 2);
    EXPECT_EQ(two_button_dots(screen), "dcppppppppp");
}

} // namespace
} // namespace ombi::frontend
