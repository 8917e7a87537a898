// When the gear's Settings is offered and what it then opens, clicked (and keyed) through over
// the simulator: not while the usage-data question waits for its answer, which then leads home;
// and at once after the window was brought back by a toast or the tray. Runs under Xvfb
// (tools/with-xvfb.sh).
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "notifications/notification_widget.h"
#include "overlays/header_app_widget.h"
#include "support/qt_app.h"
#include "support/window_sim.h"
#include "worker_thread_result.h"

namespace ombi::frontend {
namespace {

// The window on the consent question, unanswered.
class WindowSettingsChoice : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        answer_consent = false;
        start("window_roads.json", 2);
    }

    QPushButton* gear() { return window().m_header->more_settings_button(); }
    more_settings_overlay& menu() { return *window().m_more_settings_overlay; }
    // The entry of the menu's ring that holds the keyboard's cursor, or none.
    QWidget* menu_cursor() {
        auto& navigation = window().m_focus_navigation;
        menu_behavior* ring = navigation.menu(MORE_SETTINGS_MENU);
        if (!ring || navigation.current_menu() != MORE_SETTINGS_MENU || !ring->current().valid())
            return nullptr;
        return (*ring->current()).widget.data();
    }
};

// The question comes first: the gear's menu holds Quit App alone, for the mouse and for the
// keys, and NO, THANKS leads home to the devices; from there the menu offers Settings again and
// Settings opens at once.
TEST_F(WindowSettingsChoice, TheConsentQuestionComesBeforeSettings) {
    auto& w = window();
    ASSERT_EQ(page(), page_names::ANALYTICS_OPT_IN);

    click(gear());
    ASSERT_TRUE(wait_for([&] { return menu().isVisible(); }));
    testing::pump();
    EXPECT_FALSE(menu().settings_row()->isVisible()) << "Settings offered before the answer";
    EXPECT_TRUE(menu().quit_row()->isVisible());
    // The menu is as high as its one row.
    EXPECT_EQ(menu().height(), menu().quit_row()->height());
    EXPECT_TRUE(menu().rect().contains(menu().quit_row()->geometry()));
    // The keys in the open menu reach the one row alone.
    for (const int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Up}) {
        key(k);
        EXPECT_EQ(menu_cursor(), menu().quit_row()) << "after key " << k;
    }
    key(Qt::Key_Escape);
    ASSERT_TRUE(wait_for([&] { return !menu().isVisible(); }));

    click(w.m_cancel_analytics_button);
    EXPECT_EQ(page(), page_names::HOME);
    EXPECT_EQ(top_state(), "SOME_DEVICE_PAIRED");
    ASSERT_TRUE(wait_for([&] { return paired_names().size() == 2u; })) << page();
    EXPECT_EQ(page(), page_names::HOME);

    click(gear());
    ASSERT_TRUE(wait_for([&] { return menu().isVisible(); }));
    EXPECT_TRUE(menu().settings_row()->isVisible());
    EXPECT_GT(menu().height(), menu().quit_row()->height() * 3 / 2);
    click(menu().settings_row());
    EXPECT_EQ(page(), page_names::APP_SETTINGS);
    EXPECT_EQ(top_state(), "SETTINGS");
}

// The window on the home screen.
class WindowSettingsAfterRestore : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        start("window_roads.json", 2);
    }
};

// A restore brings the window back; the settings page opened after it stays open, whether a
// toast's click or the tray's brought it back (from the home screen, or from a closed window).
TEST_F(WindowSettingsAfterRestore, SettingsOpenedAfterARestoreStayOpen) {
    auto& w = window();
    const struct {
        const char* name;
        bool by_toast; // else the tray's restore, after the window was closed
    } rows[] = {{"a toast's click", true}, {"the tray", false}, {"a toast again", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(page(), page_names::HOME);
        if (row.by_toast) {
            // What the window shows for a device that connected elsewhere.
            w.m_notification_provider->show_notification("New Mouse connected",
                                                         "Click to view device status");
            notification_widget* toast = nullptr;
            ASSERT_TRUE(wait_for([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* t = qobject_cast<notification_widget*>(top); t && t->isVisible())
                        toast = t;
                return toast != nullptr;
            }));
            QTest::mouseClick(toast, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
        } else {
            click(w.findChild<QPushButton*>("CloseButton", Qt::FindDirectChildrenOnly));
            ASSERT_TRUE(wait_for([&] { return !w.isVisible(); }));
            // The tray's thread asks for the window.
            main_widget::worker_callback(&w, {worker_thread_result::APPRESTORE, false});
        }
        ASSERT_TRUE(wait_for([&] { return w.isVisible(); }));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        EXPECT_EQ(page(), page_names::HOME);

        click(w.m_header->more_settings_button());
        ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
        click(w.m_more_settings_overlay->settings_row());
        EXPECT_EQ(page(), page_names::APP_SETTINGS);
        EXPECT_EQ(top_state(), "SETTINGS");
        testing::pump();
        EXPECT_EQ(page(), page_names::APP_SETTINGS);
        if (page() == page_names::APP_SETTINGS)
            press(w.m_back_button);
        ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
    }
}

} // namespace
} // namespace ombi::frontend
