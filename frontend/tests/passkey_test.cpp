/*
 * Checks the passkey screen and the text helpers beside it by driving them directly and reading
 * back what they show. The screen tests feed in a passkey as bytes, send key codes one after
 * another, and reduce the cells to plain strings, so that a whole screen compares in one line.
 * Order counts there: set_passkey fills the cells, each code then moves on from the position the
 * earlier codes left, and reset clears both. The text tests keep no state between cases and cover
 * names cut by byte length and markup that must stay text.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>

#include "ombi/protocol/devices.pb.h"
#include "pairing_widget.h"
#include "screen_text.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;
using passkey_cell = passkey_pairing_widget::cell_state;

std::vector<std::uint8_t> passkey_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// One letter per cell, left to right with the Enter cell last: p for pending, c for current, d for
// whatever state is left. "dcppppp" means that the first digit is in and the second is awaited.
std::string passkey_states(const passkey_pairing_widget& screen) {
    std::string out;
    for (std::size_t k = 0; k < screen.cells().size(); ++k) {
        const auto state = screen.state_of(static_cast<int>(k));
        out += state == passkey_cell::pending ? 'p' : state == passkey_cell::current ? 'c' : 'd';
    }
    return out;
}

std::vector<std::string> passkey_texts(const passkey_pairing_widget& screen) {
    std::vector<std::string> out;
    for (auto* cell : screen.cells())
        out.push_back(cell->text().toStdString());
    return out;
}

TEST(PasskeyScreen, SixDigitsAndEnter) {
    passkey_pairing_widget screen;
    ASSERT_EQ(screen.cells().size(), 7u);
    screen.set_passkey(passkey_bytes("042917"));
    EXPECT_EQ(passkey_texts(screen),
              (std::vector<std::string>{"0", "4", "2", "9", "1", "7", "passkey-enter-cell"}));
    EXPECT_EQ(screen.cells()[0]->minimumWidth(), 40);
    EXPECT_EQ(screen.cells()[6]->minimumWidth(), 68);
    EXPECT_EQ(screen.cells()[3]->height(), 84);
    EXPECT_EQ(passkey_states(screen), "ppppppp");
}

TEST(PasskeyScreen, TypingMovesTheCurrentCell) {
    // One code with the position and the cell states expected after it. The rows build on one
    // another, so none can be moved or dropped alone. When a code restyles, the current cell's
    // index is the position minus one: the second DIGIT_IN gives position 3 and marks index 2,
    // "ddcpppp". The last row sends 77 through a cast and expects what END left to stand.
    struct step {
        pb::Receiver_PassKeyEntry_PassKeyCode code;
        int position;
        const char* states;
    };
    const step steps[] = {
        {pb::Receiver_PassKeyEntry_PassKeyCode_START, 1, "cpppppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 2, "dcppppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 3, "ddcpppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_OUT, 2, "dcppppp"},
        // CLEAR moves back without restyling; the next DIGIT_IN marks cell 2 current.
        {pb::Receiver_PassKeyEntry_PassKeyCode_CLEAR, 1, "dcppppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 2, "dcppppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 3, "ddcpppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 4, "dddcppp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 5, "ddddcpp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN, 6, "dddddcp"},
        {pb::Receiver_PassKeyEntry_PassKeyCode_END, 7, "ddddddc"},
        {static_cast<pb::Receiver_PassKeyEntry_PassKeyCode>(77), 7, "ddddddc"},
    };
    passkey_pairing_widget screen;
    screen.set_passkey(passkey_bytes("123456"));
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(n++);
        const PassKeyCode code = s.code;
        screen.on_device_pairing_passkey_entry(code);
        EXPECT_EQ(screen.typed_position(), s.position);
        EXPECT_EQ(passkey_states(screen), s.states);
    }
    // After END the first cell is done and the Enter cell is current, so these two checks tie each
    // of those states to its colour.
    EXPECT_TRUE(screen.cells()[0]->styleSheet().contains("#6F7171"));
    EXPECT_TRUE(screen.cells()[6]->styleSheet().contains("#814EFA"));

    screen.reset();
    EXPECT_EQ(screen.typed_position(), 0);
    EXPECT_EQ(passkey_states(screen), "ppppppp");
    // A reset blanks the Enter cell too, unlike set_passkey with no bytes, which still fills it.
    EXPECT_EQ(passkey_texts(screen), std::vector<std::string>(7, ""));
}

// Receivers display six digits; whatever length comes is shown, within the screen's width.
TEST(PasskeyScreen, OtherLengthsShowWhatCame) {
    struct length_case {
        std::string passkey;
        std::vector<std::string> cells;
    };
    // Ten digit cells are the most shown: 300 bytes give ten nines and Enter. An empty passkey
    // keeps six blank digit cells, and bytes that are no digits, such as 'a' and 0x7F, are shown
    // as they come.
    const length_case cases[] = {
        {"1234", {"1", "2", "3", "4", "passkey-enter-cell"}},
        {"12345678", {"1", "2", "3", "4", "5", "6", "7", "8", "passkey-enter-cell"}},
        {std::string(300, '9'),
         {"9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "passkey-enter-cell"}},
        {"", {"", "", "", "", "", "", "passkey-enter-cell"}},
        {"12a\x7f", {"1", "2", "a", "\x7f", "passkey-enter-cell"}},
    };
    passkey_pairing_widget screen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passkey.size());
        screen.reset();
        screen.set_passkey(passkey_bytes(c.passkey));
        EXPECT_EQ(passkey_texts(screen), c.cells);
        EXPECT_EQ(screen.cells().back()->minimumWidth(), 68);
        const PassKeyCode end = pb::Receiver_PassKeyEntry_PassKeyCode_START;
        screen.on_device_pairing_passkey_entry(end);
        // The expected size counts the Enter cell: "1234" makes five cells, so START must give
        // "cpppp".
        EXPECT_EQ(passkey_states(screen), "c" + std::string(c.cells.size() - 1, 'p'));
    }
    // Back to six after another length.
    screen.set_passkey(passkey_bytes("654321"));
    // The last case left five cells and no reset comes in between, so set_passkey itself has to
    // bring the count back to seven.
    EXPECT_EQ(screen.cells().size(), 7u);
}

TEST(PasskeyText, CardNamesAreCutAtACharacter) {
    struct cut_case {
        const char* what;
        std::string name;
        std::string shown;
        bool cut;
    };
    // Names of up to 26 bytes stay whole; longer ones keep at most 23 bytes and gain three dots,
    // which makes 26 again. A character that would cross byte 23 is dropped whole: after 22
    // letters a two-byte character ends at byte 24, so only the letters stay. Nine three-byte
    // characters are 27 bytes, and seven of them, 21 bytes, are kept.
    const std::string a23(23, 'a');
    const cut_case cases[] = {
        {"26 bytes whole", std::string(26, 'a'), std::string(26, 'a'), false},
        {"27 bytes cut", std::string(27, 'a'), a23 + "...", true},
        {"empty", "", "", false},
        {"two-byte character across the cut", std::string(22, 'a') + "\xC3\xA9xxxx",
         std::string(22, 'a') + "...", true},
        {"two-byte character ending at the cut", std::string(21, 'a') + "\xC3\xA9xxxx",
         std::string(21, 'a') + "\xC3\xA9...", true},
        {"three-byte character across the cut", std::string(21, 'a') + "\xE2\x82\xAC" + "xxxx",
         std::string(21, 'a') + "...", true},
        {"four-byte character across the cut", std::string(20, 'a') + "\xF0\x9F\x98\x80xxxx",
         std::string(20, 'a') + "...", true},
        {"nine characters of three bytes",
         std::string("\xE6\x97\xA5") + "\xE6\x97\xA5\xE6\x97\xA5"
                                       "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
                                       "\xE6\x97\xA5\xE6\x97\xA5",
         "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5...",
         true},
        // Bytes that are no UTF-8 (a run of continuation bytes) are cut where they stand.
        {"continuation bytes only", std::string(30, '\x80'), std::string(23, '\x80') + "...", true},
        {"300 bytes", std::string(300, 'W'), std::string(23, 'W') + "...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected value, so the check fails unless
        // card_display_name writes the flag for uncut names as well.
        bool cut = !c.cut;
        EXPECT_EQ(card_display_name(c.name, &cut), c.shown);
        EXPECT_EQ(cut, c.cut);
        // What is shown never splits a character: it reads back as valid UTF-8 when the
        // name was.
        if (QString::fromStdString(c.name).toStdString() == c.name)
            EXPECT_EQ(QString::fromStdString(c.shown).toStdString(), c.shown);
    }
}

TEST(PasskeyText, MarkupInNamesStaysText) {
    EXPECT_EQ(rich_text_literal("<b>x</b> & \"y\""), "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;");
    const QString tip = tool_tip_literal("<b>x</b>");
    // Qt uses this same test to choose between plain and rich text for a tool tip. If the tip did
    // not pass it, the user would see the escape sequences spelled out.
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_TRUE(tip.contains("&lt;b&gt;x&lt;/b&gt;"));
}

} // namespace
} // namespace ombi::frontend
