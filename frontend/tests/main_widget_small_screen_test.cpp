// The window on a small screen (tools/with-xvfb.sh --window-manager --screen 1024x768): with
// five devices it is nearly as high as the screen, and all of it stays within the screen's
// available area, where the X server has it, as it grows at the start and when it is shown
// again after a drag took it past the edge, or brought to the front by a second start while it was
// shown. ADD NEW DEVICE is then on the screen and works.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTest>
#include <QWidget>

#ifdef OMBI_TEST_XCB
#include <xcb/xcb.h>
#endif

#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "overlays/header_app_widget.h"
#include "running_instance.h"
#include "support/qt_app.h"
#include "support/window_sim.h"

namespace ombi::frontend {
namespace {

std::string small_screen_text(const QRect& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " +
           std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
}

class WindowSmallScreen : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "no X display: " << QGuiApplication::platformName().toStdString();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        if (screen.height() > 800)
            GTEST_SKIP() << "a screen of " << small_screen_text(screen)
                         << " holds the window anyway; tools/with-xvfb.sh --screen 1024x768 "
                            "gives a small one";
        start("window_five.json", 5);
    }

    // Where the window is: as the X server has it, from a connection of its own, as another
    // program would see it; Qt's own view without libxcb.
    QRect placed() {
#ifdef OMBI_TEST_XCB
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        QRect found;
        if (xcb_connection_has_error(x) == 0) {
            const auto id = static_cast<xcb_window_t>(window().winId());
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
            xcb_get_geometry_reply_t* size =
                xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr);
            xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
                x, xcb_translate_coordinates(x, id, root, 0, 0), nullptr);
            if (size && at)
                found = QRect(at->dst_x, at->dst_y, size->width, size->height);
            std::free(size);
            std::free(at);
        }
        xcb_disconnect(x);
        return found;
#else
        return window().frameGeometry();
#endif
    }

    QRect area() {
        return window().screen()->availableGeometry();
    }

    // All of the window within the area, in Qt's view and the server's, and ADD NEW DEVICE too.
    void expect_on_screen(bool with_add_button = true) {
        EXPECT_TRUE(wait_for([&] {
            return area().contains(placed()) && area().contains(window().frameGeometry());
        })) << "the window "
            << small_screen_text(placed())
            << " (Qt: " << small_screen_text(window().frameGeometry()) << ") on the area "
            << small_screen_text(area());
        if (!with_add_button)
            return;
        QPushButton* add = window().m_add_new_device_button;
        const QRect button(add->mapToGlobal(QPoint(0, 0)), add->size());
        EXPECT_TRUE(area().contains(button)) << "ADD NEW DEVICE at " << small_screen_text(button);
    }
};

TEST_F(WindowSmallScreen, TheWholeWindowStaysOnTheScreen) {
    auto& w = window();
    ASSERT_EQ(paired_names().size(), 5u);
    // Nearly as high as the screen: it had to stay within it as it grew.
    EXPECT_GT(w.height(), area().height() / 2) << small_screen_text(w.geometry());
    {
        SCOPED_TRACE("grown as the devices came");
        expect_on_screen();
    }
    // The whole screen, for a person to look at (OMBI_SCREENSHOTS_DIR, as `make screenshots`).
    if (const char* dir = std::getenv("OMBI_SCREENSHOTS_DIR"); dir && *dir) {
        testing::pump();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromUtf8(dir) + QStringLiteral("/small_screen.png")));
    }

    {
        SCOPED_TRACE("dragged past the bottom, closed, started again");
        // A person drags the window by its header until most of it is below the screen.
        const QPoint grip(w.width() / 2, w.m_header->geometry().center().y());
        const int down = area().bottom() - w.frameGeometry().top() - 100;
        QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(w.windowHandle(), grip + QPoint(0, down));
        QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                            grip + QPoint(0, down));
        ASSERT_TRUE(wait_for([&] { return w.frameGeometry().bottom() > area().bottom(); }))
            << small_screen_text(w.frameGeometry());
        click(w.findChild<QPushButton*>("CloseButton", Qt::FindDirectChildrenOnly));
        ASSERT_TRUE(wait_for([&] { return !w.isVisible(); }));
        bring_running_instance_to_front();
        ASSERT_TRUE(wait_for([&] { return w.isVisible(); }));
        expect_on_screen();
    }

    // And the button that was out of reach works.
    click(w.m_add_new_device_button);
    EXPECT_EQ(page(), page_names::SELECT_CONNECTION_TYPE);
    expect_on_screen(false);
}

// A window dragged half off its screen and not hidden since: a second start shows all of it,
// whether it was left in front, behind another window or minimised.
TEST_F(WindowSmallScreen, ASecondStartPutsAWindowLeftHalfOffBackOnTheScreen) {
    enum class left_as { SHOWN, BEHIND_ANOTHER, MINIMISED };
    struct row {
        const char* name;
        QPoint past; // how far past the area's bottom right corner its own is dragged
        left_as left;
    };
    const row rows[] = {
        {"half below the screen, left in front", {-200, 300}, left_as::SHOWN},
        {"half past the right edge, behind another window", {260, 0}, left_as::BEHIND_ANOTHER},
        {"past the bottom right corner, minimised", {200, 200}, left_as::MINIMISED},
    };
    auto& w = window();
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(400, 300);
    // A person drags the window by its header: the pointer moves by `by`, and the window with it,
    // so that it is let go where it was pressed in the window.
    const auto drag = [&](QPoint by) {
        const QPoint grip(w.width() / 2, w.m_header->geometry().center().y());
        QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(w.windowHandle(), grip + by);
        QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, grip);
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // From the middle of the screen, whatever the row before left.
        drag(area().center() - w.frameGeometry().center());
        ASSERT_TRUE(wait_for([&] { return area().contains(w.frameGeometry()); }))
            << small_screen_text(w.frameGeometry());
        drag(area().bottomRight() + r.past - w.frameGeometry().bottomRight());
        ASSERT_TRUE(wait_for([&] {
            return !area().contains(placed()) && !area().contains(w.frameGeometry());
        })) << small_screen_text(placed());
        switch (r.left) {
        case left_as::SHOWN: break;
        case left_as::BEHIND_ANOTHER:
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            break;
        case left_as::MINIMISED:
            click(w.findChild<QPushButton*>("MinimizeButton", Qt::FindDirectChildrenOnly));
            ASSERT_TRUE(wait_for([&] { return w.isMinimized(); }));
            break;
        }
        bring_running_instance_to_front();
        ASSERT_TRUE(
            wait_for([&] { return w.isVisible() && !w.isMinimized() && w.isActiveWindow(); }));
        expect_on_screen();
        // The whole screen after the first, for a person to look at (OMBI_SCREENSHOTS_DIR).
        if (const char* dir = std::getenv("OMBI_SCREENSHOTS_DIR");
            dir && *dir && r.left == left_as::SHOWN) {
            testing::pump();
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromUtf8(dir) + QStringLiteral("/small_screen_second_start.png")));
        }
        other.hide();
    }
}

// Shown below an icon of the menu bar at the screen's bottom edge, where the space below the icon
// is off the screen: the window is put as near to it as the screen allows.
TEST_F(WindowSmallScreen, ShownUnderAMenuBarIconAllOfItIsOnTheScreen) {
    auto& w = window();
    click(w.findChild<QPushButton*>("CloseButton", Qt::FindDirectChildrenOnly));
    ASSERT_TRUE(wait_for([&] { return !w.isVisible(); }));
    w.on_menu_extras_clicked(QRect(area().right() - 30, area().bottom() - 24, 24, 24));
    ASSERT_TRUE(wait_for([&] { return w.isVisible(); }));
    expect_on_screen();
}

} // namespace
} // namespace ombi::frontend
