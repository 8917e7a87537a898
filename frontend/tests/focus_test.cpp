// The window's own focus rings: Tab order, activation by keyboard, leaving menus.
#include <gtest/gtest.h>

#include <memory>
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
    QPushButton* add_button(const char* name) {
        auto* button = new QPushButton(QString::fromLatin1(name), &window);
        button->setObjectName(name);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        return button;
    }
    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &window; }));
    }
    QWidget* focused() const { return QApplication::focusWidget(); }

    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    focus_navigation navigation;
};

TEST_F(FocusRing, TabWrapsAndSkipsDisabledAndHiddenBacktabGoesBack) {
    auto* a = add_button("a");
    auto* disabled = add_button("disabled");
    auto* b = add_button("b");
    auto* hidden = add_button("hidden");
    for (auto* w : {a, disabled, b, hidden})
        navigation.add_widget(w);
    disabled->setEnabled(false);
    hidden->hide();
    show();
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);

    std::vector<QWidget*> seen;
    for (int i = 0; i < 4; ++i) {
        navigation.handle_key_release(Qt::Key_Tab);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen, (std::vector<QWidget*>{a, b, a, b}));
    navigation.handle_key_release(Qt::Key_Backtab);
    EXPECT_EQ(focused(), a);
    navigation.handle_key_release(Qt::Key_Backtab);
    EXPECT_EQ(focused(), b) << "Backtab below the first wraps to the last reachable";
}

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
    QWidget popup(&window);
    auto* settings = new QPushButton("Settings", &popup);
    auto* quit = new QPushButton("Quit App", &popup);
    popup.hide();
    QObject::connect(more, &QPushButton::clicked, &popup, [&] { popup.show(); });
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    navigation.add_widget(home);
    navigation.add_sub_menu_widget(settings, &popup, MORE_SETTINGS_MENU);
    navigation.add_sub_menu_widget(quit, &popup, MORE_SETTINGS_MENU);
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU) << "the last registration's menu";
    navigation.reset();
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    navigation.add_widget(home);
    show();

    navigation.handle_key_release(Qt::Key_Tab);
    ASSERT_EQ(focused(), more);
    navigation.handle_key_release(Qt::Key_Return);
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    ASSERT_TRUE(pump_until([&] { return popup.isVisible(); })) << "the posted click ran";
    EXPECT_EQ(focused(), more) << "the activated control ends up focused";

    navigation.handle_key_release(Qt::Key_Tab);
    EXPECT_EQ(focused(), settings);
    navigation.handle_key_release(Qt::Key_Tab);
    EXPECT_EQ(focused(), quit);
    navigation.handle_key_release(Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_NE(focused(), quit);
}

TEST_F(FocusRing, EnterOnAnUnpairButtonMakesMenu4AndEscapeClearsItWithoutTouchingFocus) {
    auto* unpair = add_button("unpair");
    auto* yes = add_button("yes");
    auto* no = add_button("no");
    navigation.add_widget_with_target(unpair, OVERLAY_MENU);
    QSignalSpy clicked(unpair, &QPushButton::clicked);
    show();

    navigation.handle_key_release(Qt::Key_Tab);
    navigation.handle_key_release(Qt::Key_Enter);
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU);
    ASSERT_TRUE(pump_until([&] { return clicked.count() == 1; }));
    EXPECT_EQ(navigation.current_menu(), OVERLAY_MENU) << "a click with target 4 changes nothing";

    // The overlay that opens registers its buttons.
    navigation.add_menu_widget(yes, OVERLAY_MENU);
    navigation.add_menu_widget(no, OVERLAY_MENU);
    navigation.handle_key_release(Qt::Key_Tab);
    navigation.handle_key_release(Qt::Key_Tab);
    ASSERT_EQ(focused(), no);
    navigation.handle_key_release(Qt::Key_Escape);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_TRUE(navigation.menu(OVERLAY_MENU)->ring().empty());
    EXPECT_EQ(focused(), no) << "leaving menu 4 leaves the focus alone";
}

TEST_F(FocusRing, MouseClickOnTarget4KeepsTheMenuAndOnTarget3ChangesIt) {
    auto* unpair = add_button("unpair");
    auto* more = add_button("more");
    navigation.add_widget_with_target(unpair, OVERLAY_MENU);
    navigation.add_widget_with_target(more, MORE_SETTINGS_MENU);
    show();
    unpair->click();
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 0) << "the cursor follows the click";
    EXPECT_EQ(focused(), unpair);
    more->click();
    EXPECT_EQ(navigation.current_menu(), MORE_SETTINGS_MENU);
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 1);
}

TEST_F(FocusRing, DuplicateRegistrationKeepsOneEntryAndWarns) {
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

TEST_F(FocusRing, EnterWithoutFocusActivatesNothingAndReturnsToMenu1) {
    auto* a = add_button("a");
    navigation.add_widget_with_target(a, MORE_SETTINGS_MENU);
    show();
    QSignalSpy clicked(a, &QPushButton::clicked);
    EXPECT_EQ(navigation.activate_current(), NO_MENU);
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
    navigation.add_widget(a);
    navigation.add_widget(b);
    delete b;
    navigation.focus_next();
    navigation.focus_next();
    EXPECT_EQ(navigation.menu(MAIN_MENU)->current().index(), 1);
    EXPECT_EQ(focused(), a) << "a destroyed control stops the cursor without a fault";
    navigation.escape();
    navigation.escape(); // nothing left to leave
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
}

} // namespace
} // namespace ombi::frontend
