// The window by the keyboard alone, against the simulator (window_roads.json): where the focus
// is on each new screen, that a screen with one button to press takes Return at once, that a
// screen built again (a device that changes, a new language) keeps the focus where it was,
// that the links of the texts are reached by Tab and opened by Return, that a key acts once,
// at its press, however it is let go, that the focus comes back after a popup, and that one
// control stays framed after Escape, after a control that gave way to another and when the
// window comes back to the front.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>

#ifdef OMBI_TEST_XCB
#include <xcb/xcb.h>
#endif

#include <ombi/protocol/updates.pb.h>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "overlays/header_app_widget.h"
#include "settings_widget.h"
#include "support/link_catcher.h"
#include "support/qt_app.h"
#include "support/window_sim.h"
#include "ui_endpoint.h"

namespace ombi::frontend {
namespace {

// Whether `address` is that of the maker's page `page`.
bool keys_is_page(const std::string& address, const std::string& page) {
    return address.size() > page.size() &&
           address.compare(address.size() - page.size() - 1, std::string::npos, "/" + page) == 0;
}

class WindowKeys : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        by_keyboard = true;
    }

    // The entry of the main ring under its cursor, which must hold the window's focus too (the
    // keyboard's while the window is active; a popup just closed may not have handed it back
    // yet, with no window manager here).
    QWidget* focused_entry() {
        menu_behavior* ring = window().m_focus_navigation.menu(MAIN_MENU);
        if (!ring || !ring->current().valid())
            return nullptr;
        QWidget* widget = (*ring->current()).widget.data();
        return widget && window().focusWidget() == widget ? widget : nullptr;
    }
    // The first control of the screen's ring, after the header's gear.
    QWidget* first_of_ring() {
        menu_behavior* ring = window().m_focus_navigation.menu(MAIN_MENU);
        return ring && ring->ring().size() > 1 ? ring->ring()[1]->widget.data() : nullptr;
    }
    // Tab until the cursor is on the widget `find` gives (Return not pressed).
    bool tab_to(const widget_finder& find) {
        for (int i = 0; i < 40; ++i) {
            QWidget* target = find();
            if (target && focused_entry() == target)
                return true;
            key(Qt::Key_Tab);
            testing::pump();
        }
        return false;
    }
    bool lists(const std::string& name) {
        const auto names = paired_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string describe_focus() {
        QWidget* focus = window().focusWidget();
        return focus ? std::string(focus->metaObject()->className()) + " " +
                           focus->objectName().toStdString()
                     : "nothing";
    }

    // Where the display sends a person's keys: the open list's popup, else the overlay while
    // one shows, else the window, made active again as a window manager would once a popup
    // closed (none runs here).
    QWindow* keyboard_window() {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->windowHandle();
        auto overlay = window().current_overlay();
        QWidget* target =
            overlay && overlay->isVisible() ? static_cast<QWidget*>(overlay.data()) : &window();
        if (QApplication::activeWindow() != target) {
            target->activateWindow();
            EXPECT_TRUE(wait_for([&] { return QApplication::activeWindow() == target; },
                                 std::chrono::seconds(5)))
                << "the window does not take the keyboard";
        }
        return target->windowHandle();
    }
    // One press or release through the window system, to whatever has the keyboard then.
    struct stroke {
        bool press;
        int key;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        bool repeat = false;
    };
    void strokes(const std::vector<stroke>& sequence) {
        for (const stroke& s : sequence) {
            QTest::simulateEvent(keyboard_window(), s.press, s.key, s.modifiers, QString(),
                                 s.repeat);
            testing::pump();
        }
    }
    // A key pressed and let go.
    void type(int k) { strokes({{true, k}, {false, k}}); }
    // Types `keys` into the next overlay once it shows: it runs a loop of its own. What had
    // the focus as the overlay took the keyboard, before the first key, is kept in
    // `overlay_opened_on_`.
    void type_into_next_overlay(std::vector<int> keys) {
        typed_ = false;
        overlay_opened_on_.clear();
        typist_ = std::make_unique<QTimer>();
        typist_->setInterval(10);
        QObject::connect(typist_.get(), &QTimer::timeout, [this, keys] {
            auto overlay = window().current_overlay();
            if (typed_ || !overlay || !overlay->isVisible())
                return;
            typed_ = true;
            typist_->stop();
            (void)keyboard_window();
            QWidget* focus = QApplication::focusWidget();
            overlay_opened_on_ = focus == overlay->yes_button()  ? "yes"
                                 : focus == overlay->no_button() ? "no"
                                                                 : describe(focus);
            for (const int k : keys)
                type(k);
        });
        typist_->start();
    }
    bool overlay_typed() {
        return wait_for([&] {
            auto overlay = window().current_overlay();
            return typed_ && (!overlay || !overlay->isVisible());
        });
    }
    // The settings page, through the gear's menu.
    void open_settings() {
        press(window().m_header->more_settings_button());
        ASSERT_TRUE(wait_for([&] { return window().m_more_settings_overlay->isVisible(); }));
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
        ASSERT_TRUE(wait_for([&] { return focused_entry() == window().m_back_button; }));
    }

    // The control of the main ring that is framed: the cursor's, holding the keyboard's focus
    // in the active window and shown; null when none is.
    QWidget* framed() {
        QWidget* widget = focused_entry();
        return widget && QApplication::activeWindow() == &window() &&
                       QApplication::focusWidget() == widget && widget->isVisible()
                   ? widget
                   : nullptr;
    }
    std::string describe(QWidget* widget) {
        return widget ? std::string(widget->metaObject()->className()) + " " +
                            widget->objectName().toStdString()
                      : "nothing";
    }
    // How many times the log says a manual update check started.
    std::size_t update_checks_started() {
        const auto lines = log_lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](auto& l) {
            return l.find("Manual check for update started.") != std::string::npos;
        }));
    }

    std::unique_ptr<QTimer> typist_;
    bool typed_ = false;
    std::string overlay_opened_on_;
};

// The consent question keeps no default answer: no control has the focus and Return answers
// nothing. Every later screen gives the focus to its first control, so that one Return presses
// it; on "Device connected" that is CONTINUE, the one button to press there.
TEST_F(WindowKeys, EachNewScreenFocusesItsFirstControlButTheConsentQuestion) {
    std::vector<std::string> consent;
    visit = [&](const std::string& name, QWidget&, generic_overlay*) {
        if (name != "consent")
            return;
        testing::pump();
        QWidget* focus = QApplication::focusWidget();
        consent.push_back(focus == window().m_share_analytics_button ||
                                  focus == window().m_cancel_analytics_button
                              ? "a button has the focus"
                              : "no answer has the focus");
        key(Qt::Key_Return);
        testing::pump();
        consent.push_back(page() == page_names::ANALYTICS_OPT_IN ? "still asked" : "answered");
    };
    start("window_roads.json", 2);
    EXPECT_EQ(consent, (std::vector<std::string>{"no answer has the focus", "still asked"}));

    auto& w = window();
    ASSERT_TRUE(wait_for([&] { return focused_entry() && focused_entry() == first_of_ring(); }))
        << "home: the first control has no focus";
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_back_button; }))
        << "the connection types: back has no focus";
    press([&] { return connection_row(VARROW_RECEIVER); });
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM)) << page();
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_confirmation_yes_button; }));
    // "Yes": one Return, as the yes button has the focus.
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM_SUCCESS)) << page();
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_continue_button; }));
    // CONTINUE: Return at once, no Tab first.
    key(Qt::Key_Return);
    EXPECT_TRUE(wait_for([&] { return page() == page_names::HOME && lists("Bolt Mouse"); }))
        << page();
}

// The passkey screen gives CANCEL no focus: the Enter it asks for is typed on the keyboard being
// paired. A passkey typed right goes on to "Device connected" all the same.
TEST_F(WindowKeys, ThePasskeyScreenLeavesCancelWithoutTheFocus) {
    start("window_roads.json", 2);
    auto& w = window();
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    press([&] { return connection_row(HALCYN_RECEIVER); });
    ASSERT_TRUE(wait_for([&] { return found_device_row("Wave Keys") != nullptr; })) << page();
    press([&] { return found_device_row("Wave Keys"); });
    ASSERT_TRUE(wait_for_page(page_names::PAIRING_STEPS)) << page();
    testing::pump();
    EXPECT_NE(w.focusWidget(), w.m_cancel_pairing_button);
    EXPECT_EQ(focused_entry(), nullptr);
    EXPECT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM_SUCCESS)) << page();
}

// A screen built again while it shows (a device's battery or state changed) keeps the focus on
// the control that had it.
TEST_F(WindowKeys, AScreenBuiltAgainKeepsTheFocus) {
    start("window_roads.json", 2);
    auto& w = window();
    ASSERT_TRUE(tab_to([&] { return w.m_add_new_device_button; }));
    w.m_devices_changed = true;
    w.update_state_machine();
    testing::pump();
    EXPECT_EQ(page(), page_names::HOME);
    EXPECT_EQ(focused_entry(), w.m_add_new_device_button);
    // A card's unpair button, which the screen makes anew: the focus stays at its place.
    ASSERT_TRUE(tab_to([&] { return unpair_button("Desk Keys"); }));
    w.m_devices_changed = true;
    w.update_state_machine();
    testing::pump();
    EXPECT_TRUE(focused_entry() && focused_entry() == unpair_button("Desk Keys"));
}

// A new language builds the settings page again: the focus stays on the language list.
TEST_F(WindowKeys, ALanguageChosenByKeysLeavesTheFocusOnTheList) {
    start("window_roads.json", 2);
    auto& w = window();
    press(w.m_header->more_settings_button());
    ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_back_button; }))
        << "the settings page: back has no focus; the focus is on "
        << (w.focusWidget() ? w.focusWidget()->metaObject()->className() : "nothing") << " "
        << (w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "") << ", cursor "
        << w.m_focus_navigation.main_place().index << ", menu "
        << w.m_focus_navigation.current_menu();
    QComboBox* languages = w.m_settings_page->language_list();
    ASSERT_TRUE(tab_to([&] { return languages; }));
    const int before = languages->currentIndex();
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return languages->view()->isVisible(); }));
    // The row below: a language of its own ("Dansk" below "Use system language").
    QWidget* popup = languages->view()->window();
    QTest::keyClick(popup->windowHandle(), Qt::Key_Down);
    QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return !languages->view()->isVisible(); }));
    ASSERT_TRUE(wait_for([&] { return languages->currentIndex() != before; }));
    testing::pump();
    EXPECT_EQ(page(), page_names::APP_SETTINGS);
    EXPECT_TRUE(wait_for([&] { return focused_entry() == languages; }))
        << "the focus is on "
        << (w.focusWidget() ? w.focusWidget()->metaObject()->className() : "nothing");
}

// The links in the screens' texts take the focus by Tab and open by Return: the privacy
// policy of the consent question and of the settings page, the support site below the
// connection types, the release notes beside the update status and the End User License
// Agreement.
TEST_F(WindowKeys, TheLinksAreReachedAndOpenedByKeys) {
    testing::link_catcher links;
    std::vector<std::string> consent;
    visit = [&](const std::string& name, QWidget&, generic_overlay*) {
        if (name != "consent")
            return;
        if (!tab_to([&] { return window().m_description_label; })) {
            consent.push_back("out of reach");
            return;
        }
        key(Qt::Key_Return);
        testing::pump();
        consent.push_back(page());
    };
    start("window_roads.json", 2);
    EXPECT_EQ(consent, std::vector<std::string>{page_names::ANALYTICS_OPT_IN})
        << "the privacy policy link of the consent question";
    ASSERT_EQ(links.opened.size(), 1u);
    EXPECT_TRUE(keys_is_page(links.opened.back(), "privacy")) << links.opened.back();

    auto& w = window();
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    ASSERT_TRUE(tab_to([&] { return w.m_footer_label; })) << "the support site";
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return links.opened.size() == 2; }));
    EXPECT_TRUE(keys_is_page(links.opened.back(), "support")) << links.opened.back();
    EXPECT_EQ(page(), page_names::SELECT_CONNECTION_TYPE);

    press(w.m_back_button);
    ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
    press(w.m_header->more_settings_button());
    ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
    struct row {
        const char* what;
        widget_finder find;
        std::string page;
    };
    const row rows[] = {
        {"See release notes", [&] { return w.m_settings_page->status_label(); }, "release-notes"},
        {"privacy policy", [&] { return w.m_settings_page->share_description_label(); }, "privacy"},
        {"End User License Agreement", [&] { return w.m_settings_page->eula_label(); }, "eula"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(r.find(), nullptr);
        const std::size_t before = links.opened.size();
        ASSERT_TRUE(tab_to(r.find));
        key(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return links.opened.size() == before + 1; }));
        EXPECT_TRUE(keys_is_page(links.opened.back(), r.page)) << links.opened.back();
        EXPECT_EQ(page(), page_names::APP_SETTINGS);
    }
}

// The update status line comes with a link ("See release notes") and without one: Tab passes it
// by while it holds none, and reaches it once a check brings the link, without the page being
// built again.
TEST_F(WindowKeys, TheReleaseNotesLinkIsReachedOnceTheStatusShowsIt) {
    testing::link_catcher links;
    start("window_roads.json", 2);
    auto& w = window();
    ombi::protocol::updates::DownloadResult status;
    status.set_result(ombi::protocol::updates::DownloadResult_FerrinResult_DownloadFailure);
    w.m_settings_page->show_update_status(status);
    press(w.m_header->more_settings_button());
    ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
    QLabel* line = w.m_settings_page->status_label();
    for (int i = 0; i < 12; ++i) {
        key(Qt::Key_Tab);
        testing::pump();
        ASSERT_NE(w.focusWidget(), line) << "a status without a link took the focus";
    }
    status.set_result(ombi::protocol::updates::DownloadResult_FerrinResult_NoUpdateAvailable);
    w.m_settings_page->show_update_status(status);
    ASSERT_TRUE(tab_to([&] { return line; })) << line->text().toStdString();
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return links.opened.size() == 1; }));
    EXPECT_TRUE(keys_is_page(links.opened.back(), "release-notes")) << links.opened.back();
}

// In the language list, the Return that chooses a language also closes the list; its release
// then lands on the window, on the list or on the control that had the focus when the list
// was opened by a click. It does nothing there: the list stays closed, the settings page
// stays, and the focus is on the list, where the next Return opens it again and Escape
// closes it once more.
TEST_F(WindowKeys, TheReturnThatClosesTheLanguageListActsOnce) {
    start("window_roads.json", 2);
    auto& w = window();
    open_settings();
    QComboBox* languages = w.m_settings_page->language_list();
    const struct {
        const char* name;
        bool by_click;
    } rows[] = {
        {"opened by Return", false},
        {"opened by a click while the back arrow has the focus", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.by_click) {
            ASSERT_TRUE(tab_to([&] { return w.m_back_button; }));
            click(languages);
        } else {
            ASSERT_TRUE(tab_to([&] { return languages; }));
            type(Qt::Key_Return);
        }
        ASSERT_TRUE(wait_for([&] { return languages->view()->isVisible(); }));
        const int before = languages->currentIndex();
        type(Qt::Key_Down);
        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return languages->currentIndex() != before; }));
        testing::pump();
        EXPECT_FALSE(languages->view()->isVisible()) << "the list opened again";
        EXPECT_EQ(page(), page_names::APP_SETTINGS);
        EXPECT_TRUE(wait_for([&] { return focused_entry() == languages; })) << describe_focus();

        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return languages->view()->isVisible(); }));
        type(Qt::Key_Escape);
        ASSERT_TRUE(wait_for([&] { return !languages->view()->isVisible(); }));
        testing::pump();
        EXPECT_EQ(page(), page_names::APP_SETTINGS);
        EXPECT_TRUE(wait_for([&] { return focused_entry() == languages; })) << describe_focus();
    }
}

// Shift+Tab moves back one control whichever of its two keys is let go first (the Tab let go
// after Shift is a plain Tab's release), and a held Return, which repeats its press, acts once.
TEST_F(WindowKeys, AKeyActsOnceAtItsPressHoweverItIsLetGo) {
    start("window_roads.json", 2);
    auto& w = window();
    menu_behavior* ring = w.m_focus_navigation.menu(MAIN_MENU);
    ASSERT_NE(ring, nullptr);
    // Home: the gear, each device's ×, ADD NEW DEVICE.
    ASSERT_EQ(ring->ring().size(), 4u);
    const auto entry = [&](std::size_t i) { return ring->ring()[i]->widget.data(); };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const struct {
        const char* name;
        std::vector<stroke> keys;
    } rows[] = {
        {"Shift let go first",
         {{true, Qt::Key_Shift, shift},
          {true, Qt::Key_Backtab, shift},
          {false, Qt::Key_Shift},
          {false, Qt::Key_Tab}}},
        {"Tab let go first",
         {{true, Qt::Key_Shift, shift},
          {true, Qt::Key_Backtab, shift},
          {false, Qt::Key_Backtab, shift},
          {false, Qt::Key_Shift}}},
        {"Tab with Shift held, as some displays name it",
         {{true, Qt::Key_Tab, shift}, {false, Qt::Key_Tab, shift}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(tab_to([&] { return entry(2); }));
        strokes(r.keys);
        EXPECT_EQ(focused_entry(), entry(1)) << describe_focus();
        EXPECT_EQ(page(), page_names::HOME);
    }

    ASSERT_TRUE(tab_to([&] { return w.m_add_new_device_button; }));
    strokes({{true, Qt::Key_Return},
             {true, Qt::Key_Return, Qt::NoModifier, true},
             {true, Qt::Key_Return, Qt::NoModifier, true},
             {false, Qt::Key_Return}});
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    testing::pump();
    EXPECT_EQ(page(), page_names::SELECT_CONNECTION_TYPE) << "the back arrow took a Return too";
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_back_button; })) << describe_focus();
}

// However the unpair question ends (Escape, CANCEL, YES), an update's question is answered and
// the gear's menu closes, the focus is back on the control that opened it; once that control is
// gone (the device unpaired), on the screen's first control, as a new screen gives it.
TEST_F(WindowKeys, TheFocusComesBackToTheControlThatOpenedAPopup) {
    start("window_roads.json", 2);
    auto& w = window();
    menu_behavior* ring = w.m_focus_navigation.menu(MAIN_MENU);
    ASSERT_NE(ring, nullptr);
    // The second card's ×: where the focus would stay were the × that is gone not told apart
    // from one made anew.
    const QString name = unpair_button("Home Mouse") == ring->ring()[2]->widget.data()
                             ? QStringLiteral("Home Mouse")
                             : QStringLiteral("Desk Keys");
    ASSERT_EQ(unpair_button(name), ring->ring()[2]->widget.data());
    const struct {
        const char* name;
        std::vector<int> keys;
        bool unpairs;
    } rows[] = {
        {"Escape", {Qt::Key_Escape}, false},
        {"CANCEL", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, false},
        {"YES", {Qt::Key_Tab, Qt::Key_Return}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(tab_to([&] { return unpair_button(name); }));
        type_into_next_overlay(r.keys);
        type(Qt::Key_Return);
        ASSERT_TRUE(overlay_typed()) << page();
        if (r.unpairs) {
            ASSERT_TRUE(wait_for([&] { return !lists(name.toStdString()); }));
            EXPECT_TRUE(wait_for([&] {
                return focused_entry() && focused_entry() == first_of_ring();
            })) << describe_focus();
        } else {
            EXPECT_TRUE(lists(name.toStdString()));
            EXPECT_TRUE(wait_for([&] { return focused_entry() == unpair_button(name); }))
                << describe_focus();
        }
    }

    // An update's question, which no control opened: the focus is where it was before.
    ASSERT_TRUE(tab_to([&] { return w.m_add_new_device_button; }));
    type_into_next_overlay({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return});
    QMetaObject::invokeMethod(
        &w, [&w] { w.on_install_update(true, "9.9.9"); }, Qt::QueuedConnection);
    ASSERT_TRUE(overlay_typed()) << page();
    EXPECT_TRUE(logged("Result from Install Update confirmation overlay: 0"));
    EXPECT_TRUE(wait_for([&] { return focused_entry() == w.m_add_new_device_button; }))
        << describe_focus();

    QWidget* gear = w.m_header->more_settings_button();
    ASSERT_TRUE(tab_to([&] { return gear; }));
    type(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
    type(Qt::Key_Down);
    type(Qt::Key_Escape);
    EXPECT_FALSE(w.m_more_settings_overlay->isVisible());
    EXPECT_EQ(focused_entry(), gear) << describe_focus();
    type(Qt::Key_Return);
    EXPECT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }))
        << "Return on the gear opens its menu again";
}

// Escape with no menu or popup open leaves the focus where it was, on every screen with a
// control focused: that control stays framed, the next Tab moves on from it (not from the gear
// again), and Return still presses it.
TEST_F(WindowKeys, EscapeWithNothingOpenLeavesTheFocusWhereItWas) {
    start("window_roads.json", 2);
    auto& w = window();
    menu_behavior* ring = w.m_focus_navigation.menu(MAIN_MENU);
    ASSERT_NE(ring, nullptr);
    // The entry of the ring after `widget`'s.
    const auto after = [&](QWidget* widget) -> QWidget* {
        const auto& entries = ring->ring();
        for (std::size_t i = 0; i + 1 < entries.size(); ++i)
            if (entries[i]->widget.data() == widget)
                return entries[i + 1]->widget.data();
        return nullptr;
    };
    const struct {
        const char* screen;
        std::function<void()> go;
        widget_finder target;
        widget_finder next;
    } rows[] = {
        {"home", [] {}, [&] { return first_of_ring(); }, [&] { return after(first_of_ring()); }},
        {"Select connection type",
         [&] {
             press(w.m_add_new_device_button);
             ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
         },
         [&] { return connection_row(HALCYN_RECEIVER); },
         [&] { return after(connection_row(HALCYN_RECEIVER)); }},
        {"the settings page",
         [&] {
             press(w.m_back_button);
             ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
             open_settings();
         },
         [&] { return w.m_settings_page->auto_update_check_box(); },
         [&] { return w.m_settings_page->language_list(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.screen);
        ASSERT_NO_FATAL_FAILURE(r.go());
        ASSERT_TRUE(tab_to(r.target));
        ASSERT_NE(r.next(), nullptr);
        ASSERT_NE(r.next(), r.target());
        type(Qt::Key_Escape);
        testing::pump();
        EXPECT_EQ(framed(), r.target()) << describe(framed());
        type(Qt::Key_Tab);
        EXPECT_EQ(framed(), r.next()) << describe(framed());
    }

    // Return after Escape presses what is framed: the settings page's box.
    QCheckBox* box = w.m_settings_page->auto_update_check_box();
    ASSERT_TRUE(tab_to([&] { return box; }));
    const bool before = box->isChecked();
    type(Qt::Key_Escape);
    type(Qt::Key_Return);
    EXPECT_TRUE(wait_for([&] { return box->isChecked() != before; })) << "Return did nothing";
    EXPECT_EQ(framed(), box) << describe(framed());
}

// CHECK FOR UPDATE gives way to the check's result (a failed check: TRY AGAIN): the focus goes
// to the control in its place, and Tab moves on from there. TRY AGAIN, which shows again after
// each failed check, keeps the focus through every try. The results come as the update
// manager broadcasts them (no update service runs here).
TEST_F(WindowKeys, AnUpdateCheckHandsTheFocusToTheControlInItsPlace) {
    start("window_roads.json", 2);
    auto& w = window();
    open_settings();
    settings_widget& settings = *w.m_settings_page;
    ASSERT_EQ(settings.current_update_action(), settings.check_label())
        << "the page does not offer CHECK FOR UPDATE";
    // Return on the framed control, the check it starts, and its result: the check failed.
    const auto check_fails = [&](std::size_t checks) {
        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return update_checks_started() == checks; }))
            << "no check started";
        auto failed = std::make_shared<ombi::protocol::updates::DownloadResult>();
        failed->set_result(ombi::protocol::updates::DownloadResult_FerrinResult_CheckFailure);
        Q_EMIT w.m_ui_endpoint->update_status_changed(failed);
        ASSERT_TRUE(wait_for([&] {
            return !settings.checking_for_update() && settings.try_again_label()->isVisible() &&
                   settings.try_again_label()->isEnabled();
        })) << settings.status_label()->text().toStdString();
    };
    ASSERT_TRUE(tab_to([&] { return settings.check_label(); }));
    ASSERT_NO_FATAL_FAILURE(check_fails(1));
    EXPECT_FALSE(settings.check_label()->isVisible());
    EXPECT_TRUE(wait_for([&] { return framed() == settings.try_again_label(); }))
        << describe(framed());
    type(Qt::Key_Tab);
    EXPECT_EQ(framed(), settings.auto_update_check_box()) << describe(framed());
    type(Qt::Key_Backtab);
    EXPECT_EQ(framed(), settings.try_again_label()) << describe(framed());

    for (std::size_t checks = 2; checks <= 4; ++checks) {
        SCOPED_TRACE("TRY AGAIN, check " + std::to_string(checks));
        ASSERT_NO_FATAL_FAILURE(check_fails(checks));
        EXPECT_TRUE(wait_for([&] { return framed() == settings.try_again_label(); }))
            << describe(framed());
    }
}

#ifdef OMBI_TEST_XCB

// Another program's window, a client of its own on the display, which takes the keyboard as a
// browser opened by a link does, and gives it back to the window as a click on it would.
class keys_other_program {
public:
    keys_other_program() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~keys_other_program() { xcb_disconnect(m_connection); }
    keys_other_program(const keys_other_program&) = delete;
    keys_other_program& operator=(const keys_other_program&) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

    void take_keyboard() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 200,
                          200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        sync();
        give_keyboard_to(m_window);
    }
    void give_keyboard_to(xcb_window_t window) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

// The settings page's clickable labels keep the focus while another program is in front (the
// browser a link opened): when the window comes back, the label is framed and Tab moves on
// from it. A button of the window's, for comparison, does the same.
TEST_F(WindowKeys, TheFocusIsFramedAgainWhenTheWindowComesBackToTheFront) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "no X display: " << QGuiApplication::platformName().toStdString();
    testing::link_catcher links;
    start("window_roads.json", 2);
    auto& w = window();
    open_settings();
    settings_widget& settings = *w.m_settings_page;
    const struct {
        const char* what;
        widget_finder target;
        widget_finder before;
        bool opens_link;
    } rows[] = {
        {"End User License Agreement", [&] { return settings.eula_label(); },
         [&] { return settings.share_description_label(); }, true},
        {"CHECK FOR UPDATE", [&] { return settings.check_label(); },
         [&] {
             return settings.status_label()->text().contains(QStringLiteral("<a "))
                        ? static_cast<QWidget*>(settings.status_label())
                        : static_cast<QWidget*>(w.m_back_button);
         },
         false},
        {"the back arrow", [&] { return w.m_back_button; },
         [&] { return w.m_header->more_settings_button(); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(tab_to(r.target));
        if (r.opens_link) {
            const std::size_t opened = links.opened.size();
            type(Qt::Key_Return);
            ASSERT_TRUE(wait_for([&] { return links.opened.size() == opened + 1; }));
        }
        keys_other_program other;
        ASSERT_TRUE(other.ok());
        other.take_keyboard();
        ASSERT_TRUE(wait_for([] {
            return QGuiApplication::applicationState() != Qt::ApplicationActive;
        })) << "the other program did not take the keyboard";
        other.give_keyboard_to(static_cast<xcb_window_t>(w.winId()));
        ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == &w; }))
            << "the window did not come back to the front";
        EXPECT_TRUE(wait_for([&] { return framed() == r.target(); })) << describe(framed());
        type(Qt::Key_Backtab);
        EXPECT_EQ(framed(), r.before()) << describe(framed());
    }
}

#endif

// Each popup opens with the focus on its default answer, and one Return gives it: the unpair
// question on CANCEL (the device stays), the Bluetooth message on its one button, an update's
// question on "not now". The focus then goes back to the control that opened the popup.
TEST_F(WindowKeys, APopupOpensWithTheFocusOnItsDefaultAnswer) {
    start("window_roads.json", 2);
    auto& w = window();
    ASSERT_TRUE(tab_to([&] { return unpair_button("Home Mouse"); }));
    type_into_next_overlay({Qt::Key_Return});
    type(Qt::Key_Return);
    ASSERT_TRUE(overlay_typed()) << page();
    EXPECT_EQ(overlay_opened_on_, "no") << "the unpair question";
    EXPECT_TRUE(logged("Result from m_unpair_confirmation_overlay->exec(): 0"));
    EXPECT_TRUE(lists("Home Mouse")) << "Return unpaired";
    EXPECT_TRUE(wait_for([&] { return framed() == unpair_button("Home Mouse"); }))
        << describe(framed());

    ASSERT_TRUE(tab_to([&] { return w.m_add_new_device_button; }));
    type_into_next_overlay({Qt::Key_Return});
    QMetaObject::invokeMethod(
        &w, [&w] { w.on_install_update(true, "9.9.9"); }, Qt::QueuedConnection);
    ASSERT_TRUE(overlay_typed()) << page();
    EXPECT_EQ(overlay_opened_on_, "no") << "an update's question";
    EXPECT_TRUE(logged("Result from Install Update confirmation overlay: 0"));
    EXPECT_TRUE(wait_for([&] { return framed() == w.m_add_new_device_button; }))
        << describe(framed());

    // Bluetooth, with no settings program in this test's deployment: a message of one button.
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    ASSERT_TRUE(tab_to([&] { return connection_row(BLUETOOTH); }));
    type_into_next_overlay({Qt::Key_Return});
    type(Qt::Key_Return);
    ASSERT_TRUE(overlay_typed()) << page();
    EXPECT_EQ(overlay_opened_on_, "yes") << "the Bluetooth message";
    EXPECT_EQ(page(), page_names::SELECT_CONNECTION_TYPE);
    EXPECT_TRUE(wait_for([&] { return framed() == connection_row(BLUETOOTH); }))
        << describe(framed());
}

} // namespace
} // namespace ombi::frontend
