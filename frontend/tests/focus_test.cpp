// The window's own focus rings: Tab order, activation by keyboard, leaving menus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <ombi/testing/log_capture.h>

#include "controls/focus_navigation.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

using ombi::frontend::testing::pump;
using ombi::frontend::testing::pump_until;

// A shown, active window with a column of buttons outside Qt's own Tab chain.
class FocusRing : public ::testing::Test {
protected:
    // The button is a child of the window, which deletes it, so callers hold a plain pointer.
    // NoFocus stops Qt from moving the focus here by Tab or mouse but does not stop setFocus, so a
    // focus seen on one of these buttons was put there by code.
    QPushButton* add_button(const char* name) {
        auto* button = new QPushButton(QString::fromLatin1(name), &window);
        button->setObjectName(name);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        return button;
    }
    // Qt reports a focus widget only in the active window, and activation arrives through the
    // event loop, hence the wait. The ASSERT leaves only this helper: the calling test goes on
    // after a failure.
    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &window; }));
    }
    // Null when no widget of the program has the focus.
    QWidget* focused() const { return QApplication::focusWidget(); }

    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    // Declared after the window and so destroyed before it: the navigation is gone by the time the
    // window deletes the registered buttons.
    focus_navigation navigation;
};

TEST_F(FocusRing, TabWrapsAndSkipsDisabledAndHiddenBacktabGoesBack) {
    auto* a = add_button("a");
    auto* disabled = add_button("disabled");
    auto* b = add_button("b");
    auto* hidden = add_button("hidden");
    // The ring is a, disabled, b, hidden at indexes 0 to 3. All four are registered while still
    // enabled and not hidden, so the skipping has to be decided at each step and not at
    // registration.
    for (auto* w : {a, disabled, b, hidden})
        navigation.add_widget(w);
    disabled->setEnabled(false);
    // An explicit hide outlasts the showing of the parent, so this button stays hidden after
    // show().
    hidden->hide();
    show();
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);

    std::vector<QWidget*> seen;
    // Four steps over two reachable buttons: a and b, then past hidden at index 3 and round to a
    // and b again.
    for (int i = 0; i < 4; ++i) {
        navigation.handle_key(Qt::Key_Tab);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen, (std::vector<QWidget*>{a, b, a, b}));
    // From b at index 2 back over the disabled index 1 to a at index 0.
    navigation.handle_key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), a);
    // Below index 0 the step wraps to index 3, which is hidden, and goes on to b at index 2.
    navigation.handle_key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), b) << "Backtab below the first wraps to the last reachable";
}

// With nothing reachable, a search that only looks for the next usable control would go round for
// ever. The cursor must still move by one entry for each call, from before the first to 0 and then
// to 1.
TEST_F(FocusRing, RingOfOnlyDisabledControlsStepsOnceAndStops) {
    auto* a = add_button("a");
    auto* b = add_button("b");
    navigation.add_widget(a);
    navigation.add_widget(b);
    a->setEnabled(false);
    b->setEnabled(false);
    show();
    navigation.focus_next();
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 0);
    navigation.focus_next();
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 1);
    EXPECT_EQ(focused(), nullptr) << "Qt gives a disabled widget no focus";
}

TEST_F(FocusRing, EnterOnTheMoreSettingsButtonOpensMenu3AndEscapeHidesItBackToMenu1) {
    auto* more = add_button("more");
    auto* home = add_button("home");
    // A child of the window on the stack: it is destroyed at the end of the test body, before the
    // fixture's window, and so takes itself out of the window's children in time.
    QWidget popup(&window);
    auto* settings = new QPushButton("Settings", &popup);
    auto* quit = new QPushButton("Quit App", &popup);
    popup.hide();
    // This slot only shows the popup and does not call the navigation, so the change of menu
    // checked below comes from the target given with the button.
    QObject::connect(more, &QPushButton::clicked, &popup, [&] { popup.show(); });
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    navigation.add_widget(home);
    navigation.add_sub_menu_widget(settings, &popup, MORE_SETTINGS_MENU);
    navigation.add_sub_menu_widget(quit, &popup, MORE_SETTINGS_MENU);
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU) << "the last registration's menu";
    // The reset empties the main ring but not the popup's: settings and quit are not registered
    // again, yet Tab reaches them further down. With the main controls added anew, the first Tab
    // lands on more.
    navigation.reset();
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    navigation.add_widget(home);
    show();

    navigation.handle_key(Qt::Key_Tab);
    ASSERT_EQ(focused(), more);
    navigation.handle_key(Qt::Key_Return);
    // The menu has changed by the time handle_key returns, before the click is delivered and the
    // popup shown. The wait for the popup therefore comes after this check.
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    ASSERT_TRUE(pump_until([&] { return popup.isVisible(); })) << "the posted click ran";
    EXPECT_EQ(focused(), more) << "the activated control ends up focused";

    // The popup's ring has no current entry yet, so the first Tab goes to its first entry and the
    // second to the next.
    navigation.handle_key(Qt::Key_Tab);
    EXPECT_EQ(focused(), settings);
    navigation.handle_key(Qt::Key_Tab);
    EXPECT_EQ(focused(), quit);
    // Escape hides the popup that was named when its entries were registered; nothing in this test
    // hides it after the click.
    navigation.handle_key(Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_NE(focused(), quit);
}

// The gear and its popup menu as the window wires them: the gear's click shows the menu and
// hands it the keys, the menu's hiding gives them back (as the window's hidden signal does).
class FocusMenu : public FocusRing {
protected:
    // The popup's entries are registered once, before build_screen(), since its reset leaves them
    // in place. The window is shown last, when the rings are complete.
    void SetUp() override {
        more = add_button("more");
        home = add_button("home");
        popup = new QWidget(&window);
        settings = new QPushButton("Settings", popup);
        quit = new QPushButton("Quit App", popup);
        // Constructed with the popup as parent, the layout installs itself there, which is why its
        // pointer is dropped and popup->layout() finds it on the next line.
        new QVBoxLayout(popup);
        popup->layout()->addWidget(settings);
        popup->layout()->addWidget(quit);
        popup->hide();
        // The popup is the context object, so the connection ends when the popup is destroyed.
        QObject::connect(more, &QPushButton::clicked, popup, [this] {
            popup->show();
            navigation.open(MORE_SETTINGS_MENU);
        });
        navigation.add_sub_menu_widget(settings, popup, MORE_SETTINGS_MENU);
        navigation.add_sub_menu_widget(quit, popup, MORE_SETTINGS_MENU);
        build_screen();
        show();
    }
    // What every screen's rebuild does.
    void build_screen() {
        // The reset has to come first: adding a control that is still in the ring counts as a
        // duplicate and logs a warning.
        navigation.reset();
        navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
        navigation.add_widget(home);
    }
    // A key's press, then the posted clicks it may have made.
    void keys(const std::vector<int>& sequence) {
        // The events are run after every key and not once at the end, because a Return only posts
        // its click. Without this the next key would arrive before the popup had opened or closed.
        for (const int key : sequence) {
            navigation.handle_key(key);
            pump();
        }
    }

    QPushButton* more = nullptr;
    QPushButton* home = nullptr;
    QWidget* popup = nullptr;
    QPushButton* settings = nullptr;
    QPushButton* quit = nullptr;
};

// Whatever keys go into the open menu before Tab or an arrow put its cursor on an entry, the
// menu keeps them: a Return there activates nothing, Escape closes the menu, Tab and Down move
// inside it, Up from no entry goes to the last.
TEST_F(FocusMenu, AnOpenMenuKeepsTheKeysUntilItCloses) {
    const int tab = Qt::Key_Tab, back = Qt::Key_Backtab, ret = Qt::Key_Return,
              enter = Qt::Key_Enter, space = Qt::Key_Space, esc = Qt::Key_Escape,
              down = Qt::Key_Down, up = Qt::Key_Up;
    struct row {
        const char* name;
        std::vector<int> keys; // after Tab to the gear and Return
        bool open;
        QWidget* focus; // null: not checked
        int settings_clicks;
        int quit_clicks;
    };
    // Each row starts with the popup open and no entry chosen. Down three times goes to settings,
    // quit and, past the end, settings again; Down then Up goes to settings and, past the start,
    // to quit. A Return on settings counts one click and closes the popup through the connection
    // made in the loop, so those rows expect it closed.
    const row rows[] = {
        {"Return on no entry", {ret}, true, nullptr, 0, 0},
        {"Enter and Space on no entry", {enter, space}, true, nullptr, 0, 0},
        {"Return on no entry, then Escape", {ret, esc}, false, nullptr, 0, 0},
        {"Return on no entry, then Tab", {ret, tab}, true, settings, 0, 0},
        {"Return on no entry, then Tab, Return", {ret, tab, ret}, false, nullptr, 1, 0},
        {"Down", {down}, true, settings, 0, 0},
        {"Down, Down", {down, down}, true, quit, 0, 0},
        {"Down three times wraps", {down, down, down}, true, settings, 0, 0},
        {"Up from no entry", {up}, true, quit, 0, 0},
        {"Down, Up wraps", {down, up}, true, quit, 0, 0},
        {"Tab, Backtab wraps", {tab, back}, true, quit, 0, 0},
        {"Down, Return", {down, ret}, false, nullptr, 1, 0},
        {"Tab, Return", {tab, ret}, false, nullptr, 1, 0},
        {"Down, Escape", {down, esc}, false, nullptr, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // New spies for each row, so that the counts start at zero.
        QSignalSpy settings_clicked(settings, &QPushButton::clicked);
        QSignalSpy quit_clicked(quit, &QPushButton::clicked);
        // Stands for an entry that closes its menu when chosen. It is disconnected at the end of
        // the row, or the connections would add up from row to row.
        QObject::connect(settings, &QPushButton::clicked, popup, &QWidget::hide);
        // build_screen() left the cursor before the first entry, so one Tab always reaches the
        // gear.
        keys({tab});
        ASSERT_EQ(focused(), more);
        keys({ret});
        ASSERT_TRUE(popup->isVisible());
        ASSERT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
        keys(r.keys);
        EXPECT_EQ(popup->isVisible(), r.open);
        EXPECT_EQ(navigation.current_menu(), r.open ? MORE_SETTINGS_MENU : MAIN_MENU);
        if (r.focus)
            EXPECT_EQ(focused(), r.focus);
        EXPECT_EQ(settings_clicked.count(), r.settings_clicks);
        EXPECT_EQ(quit_clicked.count(), r.quit_clicks);
        QObject::disconnect(settings, &QPushButton::clicked, popup, &QWidget::hide);
        // The next row from the screen's start, the menu closed.
        popup->hide();
        // Covers both ends of a row: if the menu was still open this leaves it, and if it was
        // already closed there is nothing to leave and the call does nothing.
        navigation.escape();
        build_screen();
    }
}

// The menu keeps the keys when the screen under it is built anew (a device that comes or
// goes), and gives them back when it closes by other means than a key (a click elsewhere).
TEST_F(FocusMenu, TheKeysFollowTheMenuNotTheScreenUnderIt) {
    keys({Qt::Key_Tab, Qt::Key_Return});
    ASSERT_TRUE(popup->isVisible());
    // Empties and refills the main ring while the popup is visible. The main registrations must
    // not take the keys away from the open menu.
    build_screen();
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    keys({Qt::Key_Tab});
    EXPECT_EQ(focused(), settings);
    keys({Qt::Key_Escape});
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_EQ(focused(), more) << "the control that opened the menu, in the screen built anew";

    keys({Qt::Key_Return});
    ASSERT_TRUE(popup->isVisible());
    // Hidden behind the navigation's back: no call tells it so. By the end of the next key it must
    // have noticed and gone back to the main menu.
    popup->hide();
    keys({Qt::Key_Tab});
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_TRUE(focused() == more || focused() == home) << "Tab moves in the window again";
    // False tells the caller that the key was not used, so in the main ring an arrow stays free
    // for the focused control.
    EXPECT_FALSE(navigation.handle_key(Qt::Key_Down)) << "the main ring leaves arrows be";
}

// The overlay's ring the same way: a Return on no entry keeps it, Down moves in it.
TEST_F(FocusRing, AnOverlaysRingKeepsTheKeysOnAReturnOnNoEntry) {
    auto* yes = add_button("yes");
    auto* no = add_button("no");
    show();
    // Registering an overlay button makes the overlay's menu current, without a call to open().
    navigation.add_menu_widget(yes, OVERLAY_MENU);
    navigation.add_menu_widget(no, OVERLAY_MENU);
    QSignalSpy yes_clicked(yes, &QPushButton::clicked);
    navigation.handle_key(Qt::Key_Return);
    // A click made by the Return would only be posted, so the events must run before a count of
    // zero means anything.
    pump();
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU);
    EXPECT_EQ(yes_clicked.count(), 0);
    navigation.handle_key(Qt::Key_Down);
    EXPECT_EQ(focused(), yes);
    navigation.handle_key(Qt::Key_Down);
    EXPECT_EQ(focused(), no);
    navigation.handle_key(Qt::Key_Up);
    EXPECT_EQ(focused(), yes);
    // Closed without a key: the window's ring has them again.
    yes->hide();
    no->hide();
    // Every entry of the overlay is hidden now, and this key has to notice it. The overlay's ring
    // is emptied as well, unlike the popup menu's, whose entries stay registered for the next
    // opening.
    navigation.handle_key(Qt::Key_Tab);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_TRUE(navigation.menu(OVERLAY_MENU)->ring().empty());
}

// Leaving menu 4 gives the focus back to the control that opened the overlay.
TEST_F(FocusRing, EnterOnAnUnpairButtonMakesMenu4AndEscapeGivesTheFocusBackToIt) {
    auto* unpair = add_button("unpair");
    auto* yes = add_button("yes");
    auto* no = add_button("no");
    navigation.add_widget_with_target(unpair, OVERLAY_MENU);
    QSignalSpy clicked(unpair, &QPushButton::clicked);
    show();

    navigation.handle_key(Qt::Key_Tab);
    // Return and Enter from the keypad are different key codes in Qt; this one takes the second.
    // The menu becomes current at once, while its ring is still empty and the click is still
    // waiting.
    navigation.handle_key(Qt::Key_Enter);
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU);
    ASSERT_TRUE(pump_until([&] { return clicked.count() == 1; }));
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU) << "a click with target 4 changes nothing";

    // The overlay that opens registers its buttons.
    navigation.open(OVERLAY_MENU);
    navigation.add_menu_widget(yes, OVERLAY_MENU);
    navigation.add_menu_widget(no, OVERLAY_MENU);
    // The first Tab goes to yes and the second to no, so Escape is tried with the cursor away from
    // the start.
    navigation.handle_key(Qt::Key_Tab);
    navigation.handle_key(Qt::Key_Tab);
    ASSERT_EQ(focused(), no);
    // Leaving drops the overlay's entries, so the next overlay starts with an empty ring. The main
    // ring kept its cursor on unpair, and the focus goes back there.
    navigation.handle_key(Qt::Key_Escape);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_TRUE(navigation.menu(OVERLAY_MENU)->ring().empty());
    EXPECT_EQ(focused(), unpair) << "the opener has the focus again";
}

// A click by mouse follows the target only for the more-settings menu. With the overlay as target
// the keys stay in the main ring until the overlay registers its own buttons.
TEST_F(FocusRing, MouseClickOnTarget4KeepsTheMenuAndOnTarget3ChangesIt) {
    auto* unpair = add_button("unpair");
    auto* more = add_button("more");
    navigation.add_widget_with_target(unpair, OVERLAY_MENU);
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    show();
    // click() emits its signal before it returns, so no event loop is needed here, unlike for an
    // activation by key.
    unpair->click();
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 0) << "the cursor follows the click";
    // Neither click() nor the button's NoFocus policy gives it the focus, so this focus comes from
    // the navigation.
    EXPECT_EQ(focused(), unpair);
    more->click();
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    // The main ring's cursor moves to more at index 1 although the current menu is now another
    // one; that is the place to come back to.
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 1);
}

TEST_F(FocusRing, DuplicateRegistrationKeepsOneEntryAndWarns) {
    // Must exist before the second add_widget, whose warning it has to catch.
    ombi::testing::log_capture log;
    auto* a = add_button("a");
    navigation.add_widget(a);
    navigation.add_widget(a);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->ring().size(), 1u);
    EXPECT_EQ(log.count("Adding duplicated widget to tab focus\n"), 1);
    show();
    QSignalSpy clicked(a, &QPushButton::clicked);
    a->click();
    EXPECT_EQ(clicked.count(), 1);
}

// The cursor is still before the first entry. The button's target must not be followed either: the
// result is NO_MENU and the main menu stays current.
TEST_F(FocusRing, EnterWithoutFocusActivatesNothingAndReturnsToMenu1) {
    auto* a = add_button("a");
    navigation.add_widget_with_target(a, MORE_SETTINGS_MENU);
    show();
    QSignalSpy clicked(a, &QPushButton::clicked);
    EXPECT_EQ(navigation.activate_current(), NO_MENU);
    // Gives a wrongly posted click the chance to arrive before the count is read.
    pump();
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
}

TEST_F(FocusRing, ResetEmptiesTheMainRingAndDeletedWidgetsAreNotReached) {
    auto* a = add_button("a");
    auto* b = add_button("b");
    navigation.add_widget(a);
    navigation.add_widget(b);
    show();
    navigation.focus_next();
    ASSERT_EQ(focused(), a);
    navigation.reset();
    EXPECT_TRUE(navigation.menu(MAIN_MENU)->ring().empty());
    EXPECT_NE(focused(), a) << "reset clears the focus of the cursor's widget";
    // After the reset these are new entries and not duplicates, and the cursor is before the first
    // again.
    navigation.add_widget(a);
    navigation.add_widget(b);
    // Deleted while registered. The first step below reaches a at index 0; the second must pass
    // the destroyed b without touching it and wrap round to index 0.
    delete b;
    navigation.focus_next();
    navigation.focus_next();
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 0);
    EXPECT_EQ(focused(), a) << "a destroyed control is passed by, as a hidden one";
    navigation.escape();
    navigation.escape(); // nothing left to leave
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
}

} // namespace
} // namespace ombi::frontend
