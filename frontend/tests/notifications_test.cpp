// The in-app toasts and the notification facade.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <ombi/testing/log_capture.h>

#include "controls/ombi_controls.h"
#include "notifications/notification_provider.h"
#include "notifications/notification_widget.h"
#include "support/pseudo_locale.h"
#include "support/qt_app.h"

namespace ombi::frontend {
namespace {

using ombi::frontend::testing::pump;
using ombi::frontend::testing::pump_until;

// Finds the toasts through the application's list of top-level widgets, as the tests get no
// pointer back from the provider. Each test has its own provider, and the toasts still showing at
// its end are deleted so that the next test counts from zero.
class Notifications : public ::testing::Test {
protected:
    // toasts() returns its own vector, so deleting widgets while walking it does not disturb the
    // loop. This runs before the provider member is destroyed.
    void TearDown() override {
        for (auto* toast : toasts())
            delete toast;
    }
    // The toasts alive and shown, oldest first.
    static std::vector<notification_widget*> toasts() {
        // The cast drops every other kind of window, and the visibility test drops a toast that
        // has closed but still waits for its deletion.
        std::vector<notification_widget*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* toast = qobject_cast<notification_widget*>(w); toast && toast->isVisible())
                found.push_back(toast);
        return found;
    }
    static notification_widget* only_toast() {
        auto all = toasts();
        // A non-fatal check, because the fatal ones need a function returning void. The test goes
        // on after a failure, possibly with null, so callers check the pointer before they use it.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.back();
    }
    // Deferred deletions wait for an event loop, which the tests do not run: deliver them.
    static bool destroyed(const QPointer<notification_widget>& toast) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QPointer turns null when the object dies, so this can be asked again and again without
        // touching freed memory.
        return toast.isNull();
    }
    static QRect available() { return QGuiApplication::screens().first()->availableGeometry(); }
    static void expect_in_the_corner(const notification_widget& toast) {
        // The toast keeps 20 pixels from the right and bottom edges. On an area 800 wide, a toast
        // of 302 belongs at x = 800 - 302 - 20 = 478.
        EXPECT_EQ(toast.x(), available().width() - toast.width() - 20);
        EXPECT_EQ(toast.y(), available().height() - toast.height() - 20);
    }

    notification_provider provider;
};

TEST_F(Notifications, TwoDeviceToastsTakeTheSamePlaceAndClosingTheTopUncoversTheOther) {
    provider.show_notification("New Mouse connected", "Click to view device status");
    provider.show_notification("New Keyboard connected", "Click to view device status");
    auto all = toasts();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->geometry(), all[1]->geometry());
    expect_in_the_corner(*all[0]);
    // Both titles are short enough for the smallest device toast, which is why the two rectangles
    // can be equal.
    EXPECT_EQ(all[0]->size(), QSize(302, 101));

    // Guarded because closing destroys the toast during the wait below, where a plain pointer
    // would dangle.
    QPointer<notification_widget> top = all[1];
    QSignalSpy dismissed(&provider, &notification_provider::custom_notification_dismissed);
    QSignalSpy clicked(&provider, &notification_provider::custom_notification_clicked);
    top->content()->close_button()->click();
    // The signal is emitted within click(), so no pumping is needed here; the destruction comes
    // later and has to be waited for.
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_TRUE(pump_until([&] { return destroyed(top); })) << "the closed toast is destroyed";
    EXPECT_EQ(toasts(), std::vector<notification_widget*>{all[0]});
}

TEST_F(Notifications, BodyClickOnADeviceToastReportsOnceAndClosesIt) {
    // Created before the toast, so that lines logged from its creation onwards are captured.
    ombi::testing::log_capture log;
    provider.show_notification("New Mouse connected", "Click to view device status");
    QPointer<notification_widget> toast = only_toast();
    QSignalSpy clicked(&provider, &notification_provider::custom_notification_clicked);
    QSignalSpy dismissed(&provider, &notification_provider::custom_notification_dismissed);
    // The click goes to the toast itself, not to its close button. The point lies well inside the
    // 302 by 101 area.
    QTest::mouseClick(toast.data(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(dismissed.count(), 0);
    // The number is the notification's type: 0 for a device toast here, 1 for the update toast in
    // the next test. The newline is part of the text compared.
    EXPECT_EQ(log.count("Notification widget itself is clicked on notification of type: 0\n"), 1);
    EXPECT_TRUE(pump_until([&] { return destroyed(toast); }));
}

TEST_F(Notifications, UpdateToastIgnoresBodyClicksAndInstallReportsAndCloses) {
    ombi::testing::log_capture log;
    provider.show_update_notification(
        "New software update available",
        "Click the install and relaunch button below to install the new update");
    QPointer<notification_widget> toast = only_toast();
    ASSERT_TRUE(toast);
    // The cast gives null unless the toast was built with the update content, so it checks the
    // kind and gives access to the install button.
    auto* content = qobject_cast<update_notification_content_widget*>(toast->content());
    ASSERT_NE(content, nullptr);
    // No translator is installed, so the button shows the text's identifier.
    EXPECT_EQ(content->install_button()->text(), "install-update-notification-button");
    QSignalSpy clicked(&provider, &notification_provider::custom_notification_clicked);
    QSignalSpy install(
        &provider, &notification_provider::custom_notification_app_update_install_button_clicked);
    QTest::mouseClick(toast.data(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    // Lets a delayed report or closing happen before the checks that nothing did.
    pump();
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_TRUE(toast && toast->isVisible()) << "a body click leaves an update toast";
    content->install_button()->click();
    EXPECT_EQ(install.count(), 1);
    EXPECT_EQ(log.count("Install button clicked on notificaiton of type: 1\n"), 1);
    EXPECT_TRUE(pump_until([&] { return destroyed(toast); }));
}

TEST_F(Notifications, ToastSizeFollowsTheTitleAndTheUpdateDescription) {
    provider.show_notification("New Ombi Quen Wireless Ergonomic Keyboard connected", "Click");
    notification_widget* wide = only_toast();
    ASSERT_TRUE(wide);
    const int title_width = wide->content()->title_label()->width();
    EXPECT_GT(wide->width(), 302);
    // The title has 32 pixels on one side and 40 on the other: a label of 300 pixels gives a toast
    // of 372. The height stays that of a short title.
    EXPECT_EQ(wide->width(), 32 + title_width + 40);
    EXPECT_EQ(wide->height(), 101);
    expect_in_the_corner(*wide);
    // Deleted by hand because only_toast() expects exactly one toast, and the next one is shown in
    // the same test.
    delete wide;

    provider.show_update_notification("New software update available", "Short");
    notification_widget* short_update = only_toast();
    ASSERT_TRUE(short_update);
    EXPECT_EQ(short_update->size(), QSize(334, 180)) << "never below its minimum";
    delete short_update;

    provider.show_update_notification("New software update available",
                                      "one\ntwo\nthree\nfour\nfive");
    notification_widget* tall = only_toast();
    ASSERT_TRUE(tall);
    const int description = tall->content()->description_label()->height();
    // Makes sure that five lines really pass the minimum: the description must be taller than 30
    // pixels, or the next check would not show any growth.
    EXPECT_GT(description + 150, 180);
    EXPECT_EQ(tall->height(), description + 150);
    expect_in_the_corner(*tall);
    auto* content = static_cast<update_notification_content_widget*>(tall->content());
    // The button follows the toast's width less 40, so the smallest update toast of 334 would have
    // one of 294.
    EXPECT_EQ(content->install_button()->size(), QSize(tall->width() - 40, 40));
}

TEST_F(Notifications, NameOfHundredsOfCharactersOrMarkupStaysOnScreenAsWritten) {
    // Far wider than any title that fits, so the width reaches its cap: the available width less
    // 20 pixels on each side. The title is then shortened, not wrapped.
    const std::string long_name(300, 'W');
    provider.show_notification("New " + long_name + " connected", "Click to view device status");
    notification_widget* toast = only_toast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->width(), available().width() - 40);
    EXPECT_GE(toast->x(), 20);
    const QString shown = toast->content()->title_label()->text();
    EXPECT_TRUE(shown.startsWith("New WWW"));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "cut with an ellipsis";
    delete toast;

    // A device can carry any name. With QLabel's automatic format these tags would be rendered;
    // plain text shows them, and the entity too, letter for letter.
    const std::string markup = "New <b>Bold</b> &amp; <img src=x> connected";
    provider.show_notification(markup, "<i>info</i>");
    toast = only_toast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->content()->title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(toast->content()->title_label()->text().toStdString(), markup);
    EXPECT_EQ(toast->content()->description_label()->textFormat(), Qt::PlainText);
}

// What the window system is told when a toast is mapped: show it, but leave the keyboard where
// it is (the off-screen platform activates every window, so the property is what shows it).
TEST_F(Notifications, ToastsShowWithoutTakingTheKeyboard) {
    // Both kinds are run through the same checks, so that neither loses the attribute unnoticed.
    // The lambdas use the fixture's provider when they are called, not when the table is built.
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"device", [&] { provider.show_notification("New Mouse connected", "Click"); }},
        {"update", [&] { provider.show_update_notification("Update", "A new version"); }},
    };
    for (const auto& [kind, show] : kinds) {
        SCOPED_TRACE(kind);
        show();
        notification_widget* toast = only_toast();
        ASSERT_NE(toast, nullptr);
        EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));
        // The native window handle exists only once the toast has been shown, so it is checked
        // before its property is read.
        ASSERT_NE(toast->windowHandle(), nullptr);
        EXPECT_TRUE(toast->windowHandle()->property("_q_showWithoutActivating").toBool());
        delete toast;
    }
}

TEST_F(Notifications, ToastFadesInThenCarriesAShadow) {
    provider.show_notification("New Mouse connected", "Click to view device status");
    notification_widget* toast = only_toast();
    ASSERT_TRUE(toast);
    // A widget holds one graphics effect at a time, and setting another deletes the old one. This
    // pointer must not be used after the wait below, when the shadow has taken its place.
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect());
    ASSERT_NE(opacity, nullptr) << "visible at once, transparent";
    EXPECT_LT(opacity->opacity(), 1.0);
    // The effect is asked for anew at each turn, since the object changes when the fade ends.
    ASSERT_TRUE(pump_until([&] {
        return qobject_cast<QGraphicsDropShadowEffect*>(toast->graphicsEffect()) != nullptr;
    }));
    auto* shadow = static_cast<QGraphicsDropShadowEffect*>(toast->graphicsEffect());
    EXPECT_EQ(shadow->offset(), QPointF(20, 20));
    // Black with an alpha of 26 out of 255, about a tenth opaque.
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 26));
}

TEST_F(Notifications, EveryOwnTextOfBothToastsIsTranslated) {
    // Installed before the toasts are built, so their own texts are looked up through it from the
    // start.
    testing::pseudo_locale pseudo;
    ASSERT_TRUE(pseudo.loaded());
    // The titles and descriptions are the window's texts, handed in already translated.
    const auto marked = [](const char* text) {
        // Puts the same marks around a text that the pseudo translation uses, so texts handed in
        // by the caller pass the search and a finding can only be one of the toast's own.
        return (testing::pseudo_open() + text + testing::pseudo_close()).toStdString();
    };
    provider.show_notification(marked("New Mouse connected"), marked("Click"));
    provider.show_update_notification(marked("Update"), marked("Install it"));
    const auto all = toasts();
    ASSERT_EQ(all.size(), 2u);
    for (const auto* toast : all) {
        const auto findings = testing::find_unmarked_texts(toast);
        EXPECT_TRUE(findings.empty()) << testing::describe(findings).toStdString();
    }
}

// Records what it is asked to show and, as it is destroyed, whether the provider of the toasts
// still exists. Both results go to variables of the test, which must outlive this object because
// the facade owns and destroys it.
class notifications_fake_tray : public system_notifier {
public:
    notifications_fake_tray(std::vector<std::string>& shown, bool& custom_alive_at_end,
                            const notification_provider& owner)
        : m_shown(shown), m_custom_alive_at_end(custom_alive_at_end),
          m_custom(&owner.custom_provider()) {}
    // Reads the guarded pointer at the last possible moment: it is null here if the other provider
    // was destroyed first.
    ~notifications_fake_tray() override { m_custom_alive_at_end = !m_custom.isNull(); }
    void show_notification(const std::string& title, const std::string& info) override {
        m_shown.push_back(title + "|" + info);
    }

private:
    std::vector<std::string>& m_shown;
    bool& m_custom_alive_at_end;
    QPointer<notification_provider_custom> m_custom;
};

TEST(NotificationsFacade, SystemNotificationsNeedATrayWhichGoesFirst) {
    std::vector<std::string> shown;
    // Starts false, so the last check also fails if the tray object is never destroyed.
    bool custom_alive_at_end = false;
    {
        notification_provider facade;
        try {
            facade.show_system_notification("Ombi Quen", "Running in the background");
            ADD_FAILURE() << "no tray provider: expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "NotificationProvider is not initialized");
        }
        // The facade must exist before the fake is built, since the fake takes the toasts'
        // provider from it. Ownership then passes to the facade.
        facade.set_system_notifier(
            std::make_unique<notifications_fake_tray>(shown, custom_alive_at_end, facade));
        facade.show_system_notification("Ombi Quen", "Running in the background");
    }
    EXPECT_EQ(shown, std::vector<std::string>{"Ombi Quen|Running in the background"});
    EXPECT_TRUE(custom_alive_at_end) << "the tray provider is destroyed before the toasts' one";
}

TEST(NotificationsFacade, ProcessProviderIsOneObject) {
    // Compares addresses, not contents: two equal providers would not do, because a connection
    // made on one would miss the signals of the other.
    EXPECT_EQ(&process_notification_provider(), &process_notification_provider());
}

} // namespace
} // namespace ombi::frontend
