// What the gear's Settings opens, clicked through over the simulator: the settings page, also
// after the window was brought back by a toast or the tray. Runs under Xvfb (tools/with-xvfb.sh).
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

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
