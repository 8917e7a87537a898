// A person's roads through the program's window, clicked (and then keyed) through against the
// simulator: the window over the real router, the configuration endpoint, the device provider
// and the device library, which find the receivers and nearby devices of
// frontend/tests/data/window_roads.json as they would find hardware. Runs under Xvfb
// (tools/with-xvfb.sh), or on the off-screen platform without a display.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>

#ifdef OMBI_TEST_XCB
#include <xcb/xcb.h>
#endif

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "support/window_sim.h"
#include "two_button_pairing_widget.h"
#include "window_utilities.h"

namespace ombi::frontend {
namespace {

// Calls `sample` before each event the program delivers while it lives. A screen that comes and
// goes between two looks of a polling wait (its messages all handled in one turn of a loaded
// loop) is still seen: each message reaches the window as an event of its own.
class event_sampler : public QObject {
public:
    explicit event_sampler(std::function<void()> sample) : sample_(std::move(sample)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~event_sampler() override { QCoreApplication::instance()->removeEventFilter(this); }
    event_sampler(const event_sampler&) = delete;
    event_sampler& operator=(const event_sampler&) = delete;

    bool eventFilter(QObject*, QEvent*) override {
        // What the sample reads may make widgets, whose own events come back here.
        if (!sampling_) {
            sampling_ = true;
            sample_();
            sampling_ = false;
        }
        return false;
    }

private:
    std::function<void()> sample_;
    bool sampling_ = false;
};

class WindowClick : public testing::window_sim_fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        by_keyboard = GetParam();
        // The home screen: the Halcyn receiver's mouse and the Varrow receiver's keyboard.
        start("window_roads.json", 2);
    }

    bool lists(const std::string& name) {
        const auto names = paired_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // From the home screen to the devices the Halcyn search found.
    void search_halcyn() {
        press(window().m_add_new_device_button);
        ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
        press([&] { return connection_row(HALCYN_RECEIVER); });
        ASSERT_TRUE(wait_for([&] {
            return page() == page_names::DEVICE_SEARCH_RESULT && found_device_row("Idle Keys") &&
                   found_device_row("Wave Keys") && found_device_row("Glide Mouse") &&
                   found_device_row("Wrong Keys");
        })) << page()
            << " " << window().m_discovered_devices.size();
    }

    // "Device connected", CONTINUE, and home lists the new device.
    void finish_on_home(const std::string& name) {
        ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM_SUCCESS)) << page();
        EXPECT_EQ(window().m_title_label->text().toStdString(), "Device connected");
        press(window().m_continue_button);
        ASSERT_TRUE(wait_for([&] { return page() == page_names::HOME && lists(name); })) << page();
        EXPECT_EQ(paired_names().size(), 3u);
    }
};

TEST_P(WindowClick, HalcynWithThePasskeyTheUserTypes) {
    search_halcyn();
    press([&] { return found_device_row("Wave Keys"); });
    ASSERT_TRUE(wait_for_page(page_names::PAIRING_STEPS)) << page();
    auto* passkey = window().m_passkey_pairing_widget;
    // The digits to type, then each key the simulated user presses moves the cursor on.
    int typed = 0;
    QString shown;
    // The screen shows for about a second; a loaded machine may hand the window its passkey and
    // the last key at once, which a polling look would miss.
    const event_sampler sampler([&] {
        typed = std::max(typed, passkey->typed_position());
        if (shown.isEmpty() && passkey->isVisible() && passkey->cells().size() == 7u) {
            for (int i = 0; i < 6; ++i)
                shown += passkey->cells()[static_cast<std::size_t>(i)]->text();
        }
    });
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM_SUCCESS)) << page();
    EXPECT_EQ(shown.toStdString(), "480213");
    EXPECT_GE(typed, 1);
    finish_on_home("Wave Keys");
}

TEST_P(WindowClick, HalcynWithTwoButtonsAndItsDots) {
    search_halcyn();
    press([&] { return found_device_row("Glide Mouse"); });
    ASSERT_TRUE(wait_for_page(page_names::PAIRING_STEPS)) << page();
    auto* two_buttons = window().m_two_button_pairing_widget;
    // The dots light up a while after each click the simulated user makes, and the screen
    // asks for the next one.
    const auto done_dots = [&] {
        const auto dots = two_buttons->dot_images();
        return std::count(dots.begin(), dots.end(),
                          QStringLiteral(":/img/pairing_progress_done_2x.png"));
    };
    long lit = 0;
    QString asked;
    ASSERT_TRUE(wait_for([&] {
        if (two_buttons->isVisible()) {
            lit = std::max(lit, static_cast<long>(done_dots()));
            if (asked.trimmed().isEmpty())
                asked = two_buttons->instruction();
        }
        return page() == page_names::DEVICE_CONFIRM_SUCCESS;
    })) << page();
    EXPECT_GE(lit, 2);
    EXPECT_TRUE(asked.startsWith("click", Qt::CaseInsensitive)) << asked.toStdString();
    finish_on_home("Glide Mouse");
}

TEST_P(WindowClick, VarrowOpensItsLockAndAsksToConfirm) {
    press(window().m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    press([&] { return connection_row(VARROW_RECEIVER); });
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM)) << page() << " " << top_state();
    // The device joined while the lock was open, and the lock's closing shows the question.
    EXPECT_TRUE(logged("Lock opened on Receiver with Id"));
    EXPECT_TRUE(logged("Lock closed on Receiver with Id"));
    EXPECT_NE(window().m_title_label->text().indexOf("Bolt Mouse"), -1)
        << window().m_title_label->text().toStdString();
    press(window().m_confirmation_yes_button);
    finish_on_home("Bolt Mouse");
}

TEST_P(WindowClick, UnpairAsksFirst) {
    answer_next_overlay(true);
    press([&] { return unpair_button("Home Mouse"); });
    ASSERT_TRUE(wait_for_overlay_answered());
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_NE(overlays[0].title.indexOf("Home Mouse"), -1) << overlays[0].title.toStdString();
    EXPECT_EQ(overlays[0].yes.toStdString(), "YES, UNPAIR");
    ASSERT_TRUE(wait_for([&] { return page() == page_names::HOME && !lists("Home Mouse"); }));
    EXPECT_TRUE(lists("Desk Keys"));
}

TEST_P(WindowClick, AWrongEntryFailsAndMayBeTriedAgain) {
    search_halcyn();
    answer_next_overlay(true);
    press([&] { return found_device_row("Wrong Keys"); });
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].title.toStdString(), "Failed to verify device");
    EXPECT_EQ(overlays[0].yes.toStdString(), "TRY AGAIN");
    // The same device again, which fails again; cancelling that leaves the pairing.
    answer_next_overlay(false);
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[1].title.toStdString(), "Failed to verify device");
    ASSERT_TRUE(wait_for([&] { return page() != page_names::PAIRING_STEPS; })) << page();
    EXPECT_FALSE(lists("Wrong Keys"));
}

TEST_P(WindowClick, NoEntryTimesOut) {
    search_halcyn();
    answer_next_overlay(false);
    press([&] { return found_device_row("Idle Keys"); });
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].title.toStdString(), "Timeout");
    ASSERT_TRUE(wait_for([&] { return page() != page_names::PAIRING_STEPS; })) << page();
}

// A window shown but not active yet (no window manager gave it the keyboard).
class WindowFirstClick : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        activate_at_start = false;
        start("window_roads.json", 2);
    }
};

// The first click on the gear of a window that is not active yet opens the menu, and the
// activation that same click brings leaves it open; the menu closes when another window takes
// the keyboard.
TEST_F(WindowFirstClick, OneClickOnTheGearOpensTheMenu) {
    auto& w = window();
    ASSERT_FALSE(w.isActiveWindow());
    click(w.m_header->more_settings_button());
    ASSERT_TRUE(w.m_more_settings_overlay->isVisible());
    // What a window manager does with that click: the window takes the keyboard.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    testing::pump();
    EXPECT_TRUE(w.m_more_settings_overlay->isVisible());
    click(w.m_more_settings_overlay->settings_row());
    EXPECT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();

    press(w.m_back_button);
    ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
    click(w.m_header->more_settings_button());
    ASSERT_TRUE(w.m_more_settings_overlay->isVisible());
    QWidget other;
    other.resize(120, 80);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(wait_for([&] { return !w.m_more_settings_overlay->isVisible(); }));
}

// The window on the home screen, active, for the parts of its screens.
class WindowParts : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        start("window_roads.json", 2);
    }
};

// A click anywhere on an enabled receiver row starts the search: on its icon, its title, the
// names of its devices or its arrow, each clicked where it is drawn in the window.
TEST_F(WindowParts, EveryPartOfAnEnabledReceiverRowStartsTheSearch) {
    auto& w = window();
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    auto* row = qobject_cast<connection_widget*>(connection_row(HALCYN_RECEIVER));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->row_enabled());
    ASSERT_FALSE(row->description_label()->text().isEmpty());
    std::vector<QString> parts;
    for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            parts.push_back(child == row->title_label()         ? QStringLiteral("title")
                            : child == row->description_label() ? QStringLiteral("names")
                            : child->objectName().isEmpty()     ? QStringLiteral("icon")
                                                                : child->objectName());
    // The icon, the title, the names and the arrow.
    ASSERT_EQ(parts.size(), 4u);

    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].toStdString());
        if (page() != page_names::SELECT_CONNECTION_TYPE) {
            press(w.m_add_new_device_button);
            ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
        }
        testing::pump();
        row = qobject_cast<connection_widget*>(connection_row(HALCYN_RECEIVER));
        ASSERT_NE(row, nullptr);
        std::vector<QWidget*> children;
        for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                children.push_back(child);
        ASSERT_EQ(children.size(), parts.size());
        QWidget* part = children[i];
        const QPoint at = part->mapTo(&w, part->rect().center());
        ASSERT_EQ(w.childAt(at), part);
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(wait_for([&] {
            return page() == page_names::DEVICE_SEARCH ||
                   page() == page_names::DEVICE_SEARCH_RESULT;
        })) << page();
        press(w.m_back_button);
        ASSERT_TRUE(wait_for([&] {
            return page() == page_names::HOME || page() == page_names::SELECT_CONNECTION_TYPE;
        })) << page();
    }
}

// The gear's menu by keys alone, typed into the window as a person's keys arrive: each to the
// widget that has the focus, through the window system.
class WindowGearKeys : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        start("window_roads.json", 2);
    }

    void type(int k) {
        // What a window manager does once an overlay closed (none runs here): the window has
        // the keyboard again.
        if (QApplication::activeWindow() != &window()) {
            window().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        }
        QTest::keyClick(window().windowHandle(), static_cast<Qt::Key>(k));
        testing::pump();
    }
    // Tab until the ring's cursor is on the gear, then Return: the menu opens.
    void open_by_keys() {
        auto& navigation = window().m_focus_navigation;
        QWidget* gear = window().m_header->more_settings_button();
        const auto on_gear = [&] {
            menu_behavior* ring = navigation.menu(navigation.current_menu());
            return ring && ring->current().valid() && (*ring->current()).widget.data() == gear;
        };
        for (int i = 0; i < 40 && !on_gear(); ++i)
            type(Qt::Key_Tab);
        ASSERT_TRUE(on_gear()) << "Tab does not reach the gear";
        type(Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return window().m_more_settings_overlay->isVisible(); }));
    }
};

// After Tab to the gear and Return: a Return before the cursor is on an entry leaves the
// menu open and Escape closes it; Down or Tab, then Return, opens the settings page.
TEST_F(WindowGearKeys, TheOpenMenuTakesTheKeysUntilItCloses) {
    struct row {
        const char* name;
        std::vector<int> keys;
        bool settings_page;
    };
    const row rows[] = {
        {"Return, Escape", {Qt::Key_Return, Qt::Key_Escape}, false},
        {"Return, Return, Escape", {Qt::Key_Return, Qt::Key_Return, Qt::Key_Escape}, false},
        {"Down, Return", {Qt::Key_Down, Qt::Key_Return}, true},
        {"Tab, Return", {Qt::Key_Tab, Qt::Key_Return}, true},
        {"Return, Up, Up, Return", {Qt::Key_Return, Qt::Key_Up, Qt::Key_Up, Qt::Key_Return}, true},
        {"Return, Tab, Down, Backtab, Return",
         {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Backtab, Qt::Key_Return},
         true},
    };
    auto& w = window();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        open_by_keys();
        for (std::size_t i = 0; i + 1 < r.keys.size(); ++i) {
            type(r.keys[i]);
            EXPECT_TRUE(w.m_more_settings_overlay->isVisible()) << "closed by key " << i;
            EXPECT_EQ(w.m_focus_navigation.current_menu(), MORE_SETTINGS_MENU) << "key " << i;
        }
        type(r.keys.back());
        EXPECT_TRUE(wait_for([&] { return !w.m_more_settings_overlay->isVisible(); }));
        if (r.settings_page) {
            EXPECT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
            press(w.m_back_button);
        }
        ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
        // The window's own ring has the keys again: Tab moves to a control of the window.
        EXPECT_EQ(w.m_focus_navigation.current_menu(), MAIN_MENU);
        type(Qt::Key_Tab);
        menu_behavior* ring = w.m_focus_navigation.menu(MAIN_MENU);
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->current().valid());
        EXPECT_FALSE(w.m_more_settings_overlay->isVisible());
    }
}

// The navigator's other popups by keys alone: the unpair question's overlay (its own window,
// modal) and the language list's drop-down keep the keys while open, close on Escape, and
// hand them back to the window's ring.
TEST_F(WindowGearKeys, TheOverlayAndTheLanguageListKeepTheKeysWhileOpen) {
    auto& w = window();
    auto& navigation = w.m_focus_navigation;
    // The screen may be built anew meanwhile (a device that settles): the target is looked up
    // after every key.
    const auto tab_to = [&](const std::function<QWidget*()>& find) {
        const auto on_target = [&] {
            menu_behavior* ring = navigation.menu(navigation.current_menu());
            QWidget* target = find();
            return target && ring && ring->current().valid() &&
                   (*ring->current()).widget.data() == target;
        };
        for (int i = 0; i < 40 && !on_target(); ++i)
            type(Qt::Key_Tab);
        return on_target();
    };

    // The overlay runs its own loop: the keys go in from a timer inside it.
    bool typed = false;
    std::vector<std::string> seen;
    QTimer typist;
    typist.setInterval(10);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto overlay = w.current_overlay();
        if (typed || !overlay || !overlay->isVisible() || !overlay->isActiveWindow())
            return;
        typed = true;
        const auto in_overlay = [&](int k) {
            QTest::keyClick(overlay->windowHandle(), static_cast<Qt::Key>(k));
            testing::pump();
        };
        const auto note = [&](const char* what) {
            QWidget* focus = QApplication::focusWidget();
            seen.push_back(std::string(what) + ":" +
                           (!overlay->isVisible()                       ? "closed"
                            : navigation.current_menu() != OVERLAY_MENU ? "keys elsewhere"
                            : focus == overlay->yes_button()            ? "yes"
                            : focus == overlay->no_button()             ? "no"
                                                                        : "open"));
        };
        note("opened");
        in_overlay(Qt::Key_Down);
        note("Down");
        in_overlay(Qt::Key_Down);
        note("Down");
        in_overlay(Qt::Key_Up);
        note("Up");
        in_overlay(Qt::Key_Escape);
        note("Escape");
    });
    typist.start();
    ASSERT_TRUE(tab_to([&] { return unpair_button("Home Mouse"); }));
    type(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return typed && !w.current_overlay(); })) << page();
    typist.stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"opened:no", "Down:yes", "Down:no", "Up:yes",
                                              "Escape:closed"}));
    ASSERT_TRUE(wait_for_page(page_names::HOME)) << page();
    EXPECT_TRUE(std::find(paired_names().begin(), paired_names().end(), "Home Mouse") !=
                paired_names().end())
        << "Escape answered no";
    type(Qt::Key_Tab);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    EXPECT_TRUE(navigation.menu(MAIN_MENU)->current().valid()) << "Tab moves in the window";

    // The settings page's language list: its drop-down is Qt's own popup.
    open_by_keys();
    type(Qt::Key_Down);
    type(Qt::Key_Return);
    ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
    QComboBox* languages = w.m_settings_page->language_list();
    ASSERT_TRUE(tab_to([&] { return languages; }));
    type(Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return languages->view()->isVisible(); }));
    const int before = languages->currentIndex();
    QTest::keyClick(languages->view()->window()->windowHandle(), Qt::Key_Escape);
    testing::pump();
    EXPECT_TRUE(wait_for([&] { return !languages->view()->isVisible(); }));
    EXPECT_EQ(languages->currentIndex(), before);
    EXPECT_EQ(navigation.current_menu(), MAIN_MENU);
    type(Qt::Key_Tab);
    EXPECT_TRUE(navigation.menu(MAIN_MENU)->current().valid()) << "Tab moves in the window";
}

#ifdef OMBI_TEST_XCB
// The icon property the display server holds for a window, as a task bar reads it: for each
// size its width, its height and its pixels; empty without one.
std::vector<std::uint32_t> click_net_wm_icon(WId window) {
    std::vector<std::uint32_t> values;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        const char name[] = "_NET_WM_ICON";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom->atom,
                                 XCB_ATOM_CARDINAL, 0, 1u << 20),
                nullptr);
            if (reply && reply->format == 32) {
                const auto* first =
                    static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
                values.assign(first, first + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return values;
}
#endif

// Task bars and switchers show the program's icon for its window, at the sizes they draw.
TEST_F(WindowParts, TheWindowCarriesTheProgramsIcon) {
    const QIcon icon = window().windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    const QImage small = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(small.size(), QSize(32, 32));
    EXPECT_GT(qAlpha(small.pixel(16, 16)), 0) << "the icon is drawn";
    ASSERT_NE(window().windowHandle(), nullptr);
    EXPECT_FALSE(window().windowHandle()->icon().isNull());
#ifdef OMBI_TEST_XCB
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "no X display: " << QGuiApplication::platformName().toStdString();
    std::vector<std::uint32_t> property;
    ASSERT_TRUE(wait_for([&] {
        property = click_net_wm_icon(window().winId());
        return !property.empty();
    })) << "_NET_WM_ICON is not set";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::size_t at = 0; at + 2 <= property.size();) {
        const std::uint32_t w = property[at];
        const std::uint32_t h = property[at + 1];
        ASSERT_LE(at + 2 + std::size_t{w} * h, property.size()) << "a cut image";
        sizes.emplace_back(w, h);
        at += 2 + std::size_t{w} * h;
    }
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(32u, 32u)), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(48u, 48u)), sizes.end());
#endif
}

// The program's icon holds the standard sizes, and hands each out at its size in pixels,
// whatever the screen's scale: as the program does (main.cpp), pixmaps follow the scale
// (Qt::AA_UseHighDpiPixmaps) for this test. ctest runs it once more as frontend_icon_scaled, at
// the scale of a 100 dpi screen (QT_SCALE_FACTOR), where Qt's own icon engine gave a window
// icon property of 17, 25, 33, 50, 67, 133 and 267 pixel images.
TEST(ProgramIcon, EachStandardSizeInPixelsAtAnyScale) {
    const bool had = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    struct restore {
        bool had;
        ~restore() { QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, had); }
    } restored{had};
    SCOPED_TRACE("the scale " + std::to_string(qApp->devicePixelRatio()));

    const std::vector<int> standard(std::begin(program_icon_sizes), std::end(program_icon_sizes));
    ASSERT_EQ(standard, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    const QIcon icon = program_icon();
    std::vector<int> available;
    for (const QSize& size : icon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        available.push_back(size.width());
    }
    EXPECT_EQ(available, standard);
    for (int size : standard) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(image.width(), size);
        EXPECT_EQ(image.height(), size);
        EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0)
            << "the icon is drawn";
    }
    // Asked for a size between, the next larger drawing scaled down.
    EXPECT_EQ(icon.pixmap(QSize(40, 40)).toImage().width(), 40);

#ifdef OMBI_TEST_XCB
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "no X display: " << QGuiApplication::platformName().toStdString();
    QWidget window;
    window.setWindowIcon(program_icon());
    window.resize(100, 100);
    std::vector<std::uint32_t> property;
    ASSERT_TRUE(testing::pump_until([&] {
        property = click_net_wm_icon(window.winId());
        return !property.empty();
    })) << "_NET_WM_ICON is not set";
    std::vector<int> sizes;
    for (std::size_t at = 0; at + 2 <= property.size();) {
        const std::uint32_t w = property[at];
        const std::uint32_t h = property[at + 1];
        ASSERT_LE(at + 2 + std::size_t{w} * h, property.size()) << "a cut image";
        EXPECT_EQ(w, h);
        sizes.push_back(static_cast<int>(w));
        at += 2 + std::size_t{w} * h;
    }
    EXPECT_EQ(sizes, standard) << "the window's icon property, in pixels";
#endif
}

INSTANTIATE_TEST_SUITE_P(ByMouseThenByKeyboard, WindowClick, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("keyboard") : std::string("mouse");
                         });

} // namespace
} // namespace ombi::frontend
