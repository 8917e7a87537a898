// The window's fixed pieces: header, more-settings popup, yes/no overlay, banners.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <ombi/testing/log_capture.h>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "overlays/banners.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "screen_text.h"
#include "support/link_catcher.h"
#include "support/pseudo_locale.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

using ombi::frontend::testing::pump;
using ombi::frontend::testing::pump_until;

// A shown, active window standing in for the main window: its navigator gets the keys pressed
// in the window and in the overlay, as the main window's focus_keys hand them on.
class OverlaysWindow : public ::testing::Test {
protected:
    // Waits until the window is active, because keyboard focus depends on it and activation may
    // arrive only with later events.
    void SetUp() override {
        window.resize(516, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &window; }));
    }
    // Must be called again for each overlay. The lambda keeps the overlay's address after the
    // overlay is gone, which does no harm as it only compares it and never follows it. A new call
    // replaces the previous key handler.
    void route_keys(generic_overlay& overlay) {
        keys = std::make_unique<focus_keys>(navigation, [this, at = &overlay](const QWidget* w) {
            return w == &window || w == at;
        });
    }
    QWidget window;
    focus_navigation navigation;
    // Declared after the navigation it was built with, so it is destroyed before it.
    std::unique_ptr<focus_keys> keys;
};

TEST_F(OverlaysWindow, EmptyNoTextShowsOnlyYesAndOnlyYesIsInMenu4) {
    generic_overlay overlay(&window);
    overlay.set_content("Timeout", "", "TRY AGAIN", "", navigation);
    // isHidden() is asked because the overlay has not been shown: isVisible() would be false for
    // both buttons and tell nothing apart.
    EXPECT_FALSE(overlay.yes_button()->isHidden());
    EXPECT_TRUE(overlay.no_button()->isHidden());
    EXPECT_TRUE(overlay.description_label()->isHidden()) << "an empty description hides";
    ASSERT_NE(navigation.menu(OVERLAY_MENU), nullptr);
    ASSERT_EQ(navigation.menu(OVERLAY_MENU)->ring().size(), 1u);
    EXPECT_EQ(navigation.menu(OVERLAY_MENU)->ring()[0]->widget, overlay.yes_button());
    // set_content alone makes the overlay's menu current, before anything is shown.
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU);
    // The keyboard reaches the buttons through the ring, not through Qt's own tab order. Without
    // autoDefault, QDialog does not pick the button by itself when Enter is pressed.
    EXPECT_EQ(overlay.yes_button()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(overlay.yes_button()->autoDefault());
}

TEST_F(OverlaysWindow, EmptyDescriptionShrinksTheOverlayToItsContent) {
    // The two overlays differ only in the description, so the difference in height can come from
    // nothing else.
    generic_overlay with(&window);
    with.set_content("Abort pairing process?",
                     "You are about to abort your device pairing process<br/>and more<br/>and more",
                     "ABORT PAIRING", "CONTINUE PAIRING", navigation);
    generic_overlay without(&window);
    without.set_content("Abort pairing process?", "", "ABORT PAIRING", "CONTINUE PAIRING",
                        navigation);
    EXPECT_LT(without.height(), with.height());
    EXPECT_GE(without.height(), generic_overlay::MINIMUM_HEIGHT);
    EXPECT_EQ(without.width(), generic_overlay::WIDTH);
}

// A device's name is its own: however long, and whether or not it has places to break, the
// unpair question (which makes the name breakable, as the window does) shows it whole inside
// the overlay.
TEST_F(OverlaysWindow, ALongNameInTheTitleWrapsInsideTheOverlay) {
    struct long_name_case {
        const char* name;
        QString device;
    };
    // The three ways a text can break: nowhere, at spaces (19 characters repeated 16 times, 304 in
    // all), and between any two characters.
    const long_name_case cases[] = {
        {"300 letters without a space", QString(300, QLatin1Char('W'))},
        {"300 letters in words", QString("Wide Wireless Keys ").repeated(16)},
        {"300 ideographs", QString(300, QChar(0x540D))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        generic_overlay overlay(&window);
        // The name is escaped after it is made breakable, so its own < or & stays text while the
        // <br/> of the question stays markup. Giving both values in one arg() call keeps a %2
        // inside the name from being replaced.
        overlay.set_content(QString("Unpair %1<br/> from %2?")
                                .arg(breakable_text(c.device).toHtmlEscaped(), "Quen receiver"),
                            "", "YES, UNPAIR", "CANCEL", navigation);
        // The label has its final geometry only after the overlay is shown and its layout has run.
        overlay.show();
        pump();
        QLabel* title = overlay.title_label();
        // The minimum width of a wrapped label is that of its widest unbreakable piece. If that
        // fits the contents, no piece is cut at the side.
        EXPECT_LE(title->minimumSizeHint().width(), title->contentsRect().width());
        EXPECT_LE(title->geometry().right(), overlay.rect().right());
        EXPECT_GT(overlay.height(), generic_overlay::MINIMUM_HEIGHT);
        EXPECT_EQ(overlay.width(), generic_overlay::WIDTH);
        // The name reads as it came: the places to break are invisible.
        QString read = QTextDocumentFragment::fromHtml(title->text()).toPlainText();
        // Takes out the zero-width spaces that allow the breaks and makes a line separator a
        // newline. The <br/> may then read as a newline or as a paragraph separator, and the next
        // check accepts either.
        read.remove(QChar(0x200B)).replace(QChar(0x2028), QLatin1Char('\n'));
        EXPECT_TRUE(read.startsWith("Unpair " + c.device + QChar(0x2029)) ||
                    read.startsWith("Unpair " + c.device + "\n"))
            << read.toStdString();
        EXPECT_TRUE(read.endsWith("from Quen receiver?")) << read.toStdString();
        overlay.hide();
    }
}

// A text of several lines gets the sheet's height it needs at the sheet's width (a window asks
// for its texts' widest lines, at which they wrap into fewer lines than the sheet shows).
TEST_F(OverlaysWindow, ALongTextIsShownWholeAtTheSheetsWidth) {
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"words", QString("Install the settings, or name the command in the file. ").repeated(6)},
        {"ideographs",
         QString::fromUtf8("設定をインストールするか、コマンドを記入してください。").repeated(6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        generic_overlay overlay(&window);
        overlay.set_content("No settings program was found", c.text, "CONTINUE", "", navigation);
        overlay.show();
        pump();
        QLabel* text = overlay.description_label();
        // The height needed at the width the label really has, not at its preferred width. A
        // smaller label would cut off its last lines.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        // The text must also end above the button, or a label of sufficient height could still be
        // covered by it.
        EXPECT_LE(text->geometry().bottom(), overlay.yes_button()->geometry().top());
        EXPECT_EQ(overlay.width(), generic_overlay::WIDTH);
        overlay.hide();
    }
}

// One way through the ring. The result is the dialog's own code: 1 for yes, 0 for no.
struct overlays_keyboard_case {
    const char* name;
    int tabs; // Tabs before Enter
    int result;
};

TEST_F(OverlaysWindow, KeyboardChoosesYesOrNoAndTheKeyboardReturnsToTheMainMenu) {
    // The first Tab enters the ring at yes and the second moves to no. The third goes past the end
    // and back to yes, so the ring has to be closed.
    const overlays_keyboard_case cases[] = {{"yes", 1, 1}, {"no", 2, 0}, {"wrap to yes", 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        generic_overlay overlay(&window);
        route_keys(overlay);
        overlay.set_content("Unpair", "Remove it?", "YES, UNPAIR", "CANCEL", navigation);
        QSignalSpy finished(&overlay, &QDialog::finished);
        // open() returns at once, where exec() would block until an answer and leave the test no
        // chance to press keys.
        overlay.open();
        QApplication::setActiveWindow(&overlay);
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &overlay; }));
        for (int i = 0; i < c.tabs; ++i)
            QTest::keyClick(&overlay, Qt::Key_Tab);
        // Sent to the widget that has the focus, since that is what the Tabs have moved.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(pump_until([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        EXPECT_EQ(overlay.result(), c.result);
        EXPECT_FALSE(overlay.isVisible());
        // Answering has to hand the keyboard back as well as close the dialog, or later keys would
        // still go to the ring of an overlay that is gone.
        EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
        EXPECT_TRUE(navigation.menu(OVERLAY_MENU)->ring().empty()) << "menu 4 is cleared";
    }
}

// A link in the text (the support site) is the ring's first entry, before the answers: Return
// on it opens the link and leaves the overlay open; a text without a link is not in the ring.
TEST_F(OverlaysWindow, ALinkInTheTextIsReachedAndOpenedByKeysBeforeTheAnswers) {
    // Made before any link is activated, so that the address ends up in its list and can be
    // compared.
    testing::link_catcher links;
    generic_overlay plain(&window);
    plain.set_content("Timeout", "Try again.", "TRY AGAIN", "CANCEL", navigation);
    ASSERT_EQ(navigation.menu(OVERLAY_MENU)->ring().size(), 2u) << "no link, no entry";
    // Leaves the first overlay's menu, because the second one fills the same menu.
    navigation.escape();

    generic_overlay overlay(&window);
    route_keys(overlay);
    overlay.set_content("Timeout",
                        "Visit our <a href=\"https://brand.invalid/support\">support site</a>.",
                        "TRY AGAIN", "CANCEL", navigation);
    const auto& ring = navigation.menu(OVERLAY_MENU)->ring();
    // The link's label, then yes, then no: one entry more than the overlay without a link.
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring[0]->widget, overlay.description_label());
    QSignalSpy finished(&overlay, &QDialog::finished);
    overlay.open();
    QApplication::setActiveWindow(&overlay);
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &overlay; }));
    QTest::keyClick(&overlay, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), overlay.description_label());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Waiting for the link first makes the two checks below meaningful: the Return has been
    // handled by then, and the overlay is still open.
    ASSERT_TRUE(pump_until([&] { return !links.opened.empty(); }));
    EXPECT_EQ(links.opened, std::vector<std::string>{"https://brand.invalid/support"});
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(finished.count(), 0);
    // Moves on from the link to yes, so that this Return answers where the previous one opened the
    // link.
    QTest::keyClick(&overlay, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return finished.count() == 1; }));
    EXPECT_EQ(overlay.result(), 1) << "then TRY AGAIN";
}

TEST_F(OverlaysWindow, MouseClickOnYesOrNoClosesAndLeavesMenu4) {
    // The number picks the button and is also the result expected from it. click() needs neither
    // focus nor an active window, so none is set up, and the overlay closes within the call.
    for (int result : {1, 0}) {
        generic_overlay overlay(&window);
        route_keys(overlay);
        overlay.set_content("Unpair", "", "YES", "NO", navigation);
        overlay.open();
        (result ? overlay.yes_button() : overlay.no_button())->click();
        EXPECT_EQ(overlay.result(), result);
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    }
}

struct overlays_growth_case {
    int height;
    int during;
    bool grew;
};

TEST(OverlaysGrowth, ShortWindowGrowsTo320ForTheOverlayAndReturnsAfter) {
    // 319 and 320 are the two sides of the limit: one pixel short grows, while exactly 320 stays
    // as it is. A taller window is never shrunk.
    const overlays_growth_case cases[] = {
        {200, 320, true}, {319, 320, true}, {320, 320, false}, {400, 400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Without margins and spacing, the fixed height of the content is the height of the
        // window, so each case starts at exactly its number.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* content = new QWidget;
        content->setFixedSize(516, c.height);
        layout->addWidget(content);
        window.adjustSize();
        ASSERT_EQ(window.height(), c.height);
        ombi::testing::log_capture log;
        {
            // The growth lasts as long as this object: the window is enlarged on construction and
            // set back at the end of the scope. The callback lets the window fit itself to its
            // layout.
            overlay_window_growth growth(window, *layout, [&] { window.adjustSize(); });
            EXPECT_EQ(growth.grew(), c.grew);
            EXPECT_EQ(window.height(), c.during);
        }
        EXPECT_EQ(window.height(), c.height);
        // Only the content is left, so nothing used to enlarge the window stays behind in its
        // layout.
        EXPECT_EQ(layout->count(), 1);
        const int expanding = log.count(
            QStringLiteral("Window height is expanding to 320 from %1 for showing overlay\n")
                .arg(c.height)
                .toStdString());
        // A window that was tall enough must log neither line, as there is nothing to undo.
        EXPECT_EQ(expanding, c.grew ? 1 : 0);
        EXPECT_EQ(log.count(QStringLiteral("Window height is adjusted back to %1\n")
                                .arg(c.height)
                                .toStdString()),
                  c.grew ? 1 : 0);
    }
}

TEST(OverlaysMoreSettings, PrepareNeverReportsAHidingAndEveryLaterHidingReportsOnce) {
    QWidget window;
    window.resize(516, 300);
    focus_navigation navigation;
    more_settings_overlay overlay(&window, navigation);
    QSignalSpy hidden(&overlay, &more_settings_overlay::more_settings_overlay_hidden);
    overlay.prepare(); // before the window shows: Qt sends this hiding no hide event
    window.show();
    EXPECT_EQ(hidden.count(), 0);
    // A real showing and hiding after the early prepare. If prepare left a mark to ignore the next
    // hiding, this one would be lost.
    overlay.show();
    overlay.hide();
    EXPECT_EQ(hidden.count(), 1) << "the first real hiding after an early prepare is reported";
    // Called on an overlay that is already hidden, it must neither report nor swallow the hidings
    // that follow.
    overlay.prepare();
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_FALSE(overlay.isVisible());
    // The counter is also the total expected so far: one hiding was reported before the loop, then
    // the second and the third.
    for (int i = 2; i <= 3; ++i) {
        overlay.show();
        overlay.hide();
        EXPECT_EQ(hidden.count(), i);
    }
    EXPECT_EQ(overlay.geometry(), QRect(18, 36, 172, 80));
}

TEST(OverlaysMoreSettings, RowsReportTheirItemAndEscapeFromTheRingHidesTheOverlay) {
    QWidget window;
    focus_navigation navigation;
    more_settings_overlay overlay(&window, navigation);
    // Building the overlay is enough to make its menu current; it has not been shown yet.
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    ASSERT_EQ(navigation.menu(MORE_SETTINGS_MENU)->ring().size(), 2u);
    QSignalSpy clicked(&overlay, &more_settings_overlay::more_settings_overlay_clicked);
    overlay.settings_row()->click();
    overlay.quit_row()->click();
    // Two reports in the order of the clicks, so each can be matched with its row below.
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), more_settings_overlay::SETTINGS_ITEM);
    EXPECT_EQ(clicked.at(1).at(0).toInt(), more_settings_overlay::QUIT_APP_ITEM);
    EXPECT_EQ(overlay.settings_row()->text(), "settings-menu-option") << "no translator here";

    // The parent is shown first, because a child of a hidden window is not visible and the check
    // after the escape would pass without proving anything.
    window.show();
    overlay.show();
    navigation.escape();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
}

TEST(OverlaysHeader, TitleAndRowsAreTranslatedAndRetranslated) {
    QWidget window;
    focus_navigation navigation;
    header_app_widget header(&window);
    more_settings_overlay overlay(&window, navigation);
    EXPECT_EQ(header.height(), 34);
    EXPECT_EQ(header.more_settings_button()->size(), QSize(32, 32));
    // Installed after the widgets are built, so their texts can change only if they translate
    // themselves again when the language changes.
    testing::pseudo_locale pseudo;
    ASSERT_TRUE(pseudo.loaded());
    // Lets the language change reach the widgets before their texts are read.
    pump();
    const QString open = testing::pseudo_open(), close = testing::pseudo_close();
    EXPECT_EQ(header.title_label()->text(), open + "OMBI QUEN" + close);
    EXPECT_EQ(overlay.quit_row()->text(), open + "Quit App" + close);
    header.show();
    overlay.show();
    EXPECT_TRUE(testing::find_unmarked_texts(&header).empty());
    EXPECT_TRUE(testing::find_unmarked_texts(&overlay).empty());
}

TEST(OverlaysBanner, CloseReportsTheBannersOwnIdAndRowPositionsStyleTheCorners) {
    focus_navigation navigation;
    multi_receiver_widget halcyn("Two receivers", "Unplug one", ":/img/unpair_2x.png",
                                 multi_receiver_widget::HALCYN_BANNER_ID, navigation);
    multi_receiver_widget varrow("Two receivers", "Unplug one", ":/img/unpair_2x.png",
                                 multi_receiver_widget::VARROW_BANNER_ID, navigation);
    QSignalSpy halcyn_closed(&halcyn, &multi_receiver_widget::close_clicked);
    QSignalSpy varrow_closed(&varrow, &multi_receiver_widget::close_clicked);
    // Clicked in the opposite order to their creation, with a spy on each banner, so a banner that
    // sent the other's number would be noticed.
    varrow.close_button()->click();
    halcyn.close_button()->click();
    ASSERT_EQ(halcyn_closed.count(), 1);
    ASSERT_EQ(varrow_closed.count(), 1);
    // Written as numbers, not as the constants passed in above, so that a change of the constants'
    // values fails here.
    EXPECT_EQ(halcyn_closed.at(0).at(0).toInt(), 1001);
    EXPECT_EQ(varrow_closed.at(0).at(0).toInt(), 1002);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->ring().size(), 2u) << "both close buttons registered";

    // The first row of a group rounds its top corners, a middle one none, the last its bottom
    // ones, and a row on its own all four.
    const std::pair<int, const char*> cases[] = {
        {0, "border-top-left-radius: 8px"},
        {1, "border-radius: 0px"},
        {2, "border-bottom-left-radius: 8px"},
        {3, "border-radius: 8px"},
    };
    for (const auto& [position, corner] : cases) {
        SCOPED_TRACE(position);
        halcyn.set_row_position(position);
        EXPECT_TRUE(halcyn.styleSheet().contains(corner)) << halcyn.styleSheet().toStdString();
    }
    // The style left by position 3, the last of the cases.
    const QString last = halcyn.styleSheet();
    halcyn.set_row_position(7);
    EXPECT_EQ(halcyn.styleSheet(), last) << "another value changes nothing";
    EXPECT_GE(halcyn.minimumHeight(), 108);
}

TEST(OverlaysKeyboardField, SizeLeavesRoomAroundTheEditAndShowingFocusesIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new keyboard_confirmation_field(&window);
    layout->addWidget(field);
    field->set_fixed_size(240, 40);
    EXPECT_EQ(field->line_edit()->size(), QSize(240, 40));
    // The field adds 32 pixels to the edit's height and nothing to its width: 40 becomes 72, and
    // 240 stays.
    EXPECT_EQ(field->size(), QSize(240, 72));
    field->set_text("123");
    EXPECT_EQ(field->line_edit()->text(), "123");
    focus_navigation navigation;
    field->add_to_focus_navigation(navigation);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->ring().size(), 1u);
    // Hidden before the window appears, so that the later show() is a real change of visibility
    // and not part of showing the window.
    field->hide();
    window.show();
    QApplication::setActiveWindow(&window);
    // An edit has the focus only in an active window, so the last check would time out without
    // this.
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &window; }));
    field->show();
    EXPECT_TRUE(pump_until([&] { return field->line_edit()->hasFocus(); }));
}

// Most starts never show the field: its edit is made when it first shows, with the size and
// text given before.
TEST(OverlaysKeyboardField, TheEditIsMadeWhenTheFieldFirstShows) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new keyboard_confirmation_field(&window);
    layout->addWidget(field);
    field->set_fixed_size(240, 40);
    field->set_text("42");
    field->hide();
    window.show();
    // Asked through edit_built() and findChild() because line_edit() hands out an edit even before
    // the field is shown, as the test above relies on. Showing the window must not build it while
    // the field is hidden.
    EXPECT_FALSE(field->edit_built());
    EXPECT_EQ(field->findChild<QLineEdit*>(), nullptr);
    // The field has its full size without the edit, so the layout does not jump when the edit is
    // made.
    EXPECT_EQ(field->size(), QSize(240, 72));
    field->show();
    ASSERT_TRUE(field->edit_built());
    // The only edit in the field is the one handed out, so no second one was made.
    ASSERT_EQ(field->findChild<QLineEdit*>(), field->line_edit());
    EXPECT_TRUE(field->line_edit()->isVisible());
    EXPECT_EQ(field->line_edit()->size(), QSize(240, 40));
    EXPECT_EQ(field->line_edit()->text(), "42");
    EXPECT_EQ(field->line_edit()->objectName(), "keyboard_confirmation_edit");
    // Once the edit exists, a new text has to reach it directly, and an empty one clears it.
    field->set_text(QString());
    EXPECT_TRUE(field->line_edit()->text().isEmpty());
}

// A stand-in for the connection row the window hands to the banner.
class overlays_fake_row : public QPushButton, public row_widget {
public:
    // A known height, from which the banner's own can be worked out.
    overlays_fake_row() { setFixedHeight(60); }
    // Keeps every call, so the tests can tell one call from several.
    void set_row_position(int position) override { positions.push_back(position); }
    std::vector<int> positions;
};

TEST(OverlaysInputMonitoring, BannerFitsItsRowAsASingleRow) {
    // Not deleted here: the banner becomes its parent, as checked below, and destroys it.
    auto* row = new overlays_fake_row;
    input_monitoring_banner_widget banner(row);
    // The row's 60 pixels and 16 more around it.
    EXPECT_EQ(banner.height(), 76);
    EXPECT_EQ(row->positions, std::vector<int>{row_widget::SINGLE_ROW});
    EXPECT_EQ(row->parentWidget(), &banner);
    ombi::testing::log_capture log;
    // A missing row is logged, and the banner can still be built and destroyed.
    input_monitoring_banner_widget empty(nullptr);
    EXPECT_EQ(log.count("Input monitoring banner built without its content row\n"), 1);
}

// A banner given the means to make its row makes it once, when it first shows.
TEST(OverlaysInputMonitoring, ARowMadeLaterIsMadeWhenTheBannerFirstShows) {
    int made = 0;
    overlays_fake_row* row = nullptr;
    // The banner keeps this function and calls it later, so the variables it refers to are
    // declared first and outlive the banner.
    input_monitoring_banner_widget banner([&]() -> QWidget* {
        ++made;
        row = new overlays_fake_row;
        return row;
    });
    banner.hide();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(banner.content_row_made());
    banner.show();
    // An assertion, because row is still null if the function was not called.
    ASSERT_EQ(made, 1);
    EXPECT_EQ(banner.height(), 76);
    EXPECT_EQ(row->positions, std::vector<int>{row_widget::SINGLE_ROW});
    EXPECT_EQ(row->parentWidget(), &banner);
    // Hiding and showing again must keep the same row and not ask for another.
    banner.hide();
    banner.show();
    EXPECT_EQ(banner.content_row(), row);
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace ombi::frontend
