// The tray provider: what each thing a person does with the icon reports, the balloon's
// limits, and its start and stop.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <stdexcept>
#include <vector>

#include "support/qt_app.h"
#include "system/notification_provider_system.h"

namespace {

using ombi::frontend::notification_provider_system;
using ombi::frontend::worker_thread_result;

// Stands in for the window that owns the tray provider. The results are kept in the order they
// arrive, so comparing the whole vector catches a missing report, an extra one and a wrong order
// alike.
class tray_recorder : public QObject {
public:
    // Static, so that it can be handed to initialize as a plain function. The cast is unchecked:
    // the object given to initialize beside this function has to be a tray_recorder.
    static void record(QObject* user_data, worker_thread_result result) {
        static_cast<tray_recorder*>(user_data)->results.push_back(result);
    }
    std::vector<worker_thread_result> results;
};

const worker_thread_result tray_restore{worker_thread_result::APPRESTORE, false};
const worker_thread_result tray_exit{worker_thread_result::APPEXIT, false};

TEST(NotificationProviderSystem, TheIconsActionsReportRestore) {
    struct row {
        const char* what;
        std::function<void(QSystemTrayIcon&)> act;
        std::vector<worker_thread_result> expected;
    };
    // The signals are emitted on the icon directly, so no real pointer or desktop tray takes part.
    // An empty expected list means that the action must report nothing.
    const std::vector<row> rows = {
        {"click",
         [](QSystemTrayIcon& i) { Q_EMIT i.activated(QSystemTrayIcon::Trigger); },
         {tray_restore}},
        {"double click",
         [](QSystemTrayIcon& i) { Q_EMIT i.activated(QSystemTrayIcon::DoubleClick); },
         {tray_restore}},
        {"balloon click", [](QSystemTrayIcon& i) { Q_EMIT i.messageClicked(); }, {tray_restore}},
        {"context menu",
         [](QSystemTrayIcon& i) { Q_EMIT i.activated(QSystemTrayIcon::Context); },
         {}},
        {"middle click",
         [](QSystemTrayIcon& i) { Q_EMIT i.activated(QSystemTrayIcon::MiddleClick); },
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh pair for each row keeps one row's reports out of the next. The recorder is
        // declared first and so destroyed last: whatever the provider reports while it goes away
        // still finds a live object.
        tray_recorder window;
        notification_provider_system provider;
        provider.initialize(&tray_recorder::record, &window);
        ASSERT_NE(provider.tray_icon(), nullptr);
        EXPECT_TRUE(provider.tray_icon()->isVisible());
        r.act(*provider.tray_icon());
        // Pumped before the comparison, so that in the rows expecting nothing a report that comes
        // late would still be seen.
        ombi::frontend::testing::pump();
        EXPECT_EQ(window.results, r.expected);
    }
}

TEST(NotificationProviderSystem, QuitAppRemovesTheIconAndReportsExitOnce) {
    tray_recorder window;
    {
        notification_provider_system provider;
        provider.initialize(&tray_recorder::record, &window);
        QMenu* menu = provider.tray_menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(provider.tray_icon()->contextMenu(), menu);
        // An assertion, because front() on an empty list is undefined.
        ASSERT_EQ(menu->actions().size(), 1);
        QAction* quit = menu->actions().front();
        // Both sides go through the same translation context, so this holds with or without a
        // translator installed.
        EXPECT_EQ(quit->text(),
                  QCoreApplication::translate("ombi::frontend::notification_provider_system",
                                              "quit-app-menu"));
        quit->trigger();
        ombi::frontend::testing::pump();
        EXPECT_EQ(provider.tray_icon(), nullptr);
        EXPECT_EQ(window.results, std::vector<worker_thread_result>{tray_exit});
        // A balloon after that shows nowhere and fails nothing.
        provider.show_notification("late", "after quit");
    }
    EXPECT_EQ(window.results, std::vector<worker_thread_result>{tray_exit})
        << "the stop that follows reports nothing more";
}

TEST(NotificationProviderSystem, StoppingARunningProviderReportsExitOnce) {
    tray_recorder window;
    notification_provider_system provider;
    provider.initialize(&tray_recorder::record, &window);
    // The icon is gone and the exit is reported by the time this returns, as nothing is pumped
    // before the checks. The second stop must add nothing.
    provider.event_loop_stop();
    EXPECT_EQ(provider.tray_icon(), nullptr);
    provider.event_loop_stop();
    EXPECT_EQ(window.results, std::vector<worker_thread_result>{tray_exit});
    // Never started: nothing to report.
    { notification_provider_system idle; }
}

TEST(NotificationProviderSystem, InitializeOnceAndBalloonsOnlyAfterIt) {
    tray_recorder window;
    notification_provider_system provider;
    // Caught by hand because the message is checked as well as the type; the failure line is
    // reached only if the call returns normally.
    try {
        provider.show_notification("title", "info");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NotificationProvider is not initialized");
    }
    provider.initialize(&tray_recorder::record, &window);
    // Kept to show that the refused second initialize leaves the first icon in place instead of
    // replacing it.
    QSystemTrayIcon* first = provider.tray_icon();
    try {
        provider.initialize(&tray_recorder::record, &window);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NotificationProvider already initialized");
    }
    EXPECT_EQ(provider.tray_icon(), first);
    provider.show_notification("Device connected", "Ombrisk Glide Mouse M7");
    // Showing a balloon reports nothing by itself; only a click on it does.
    EXPECT_TRUE(window.results.empty());
}

TEST(NotificationProviderSystem, BalloonTextsAreCutAtTheirLimitsBetweenCharacters) {
    struct row {
        const char* what;
        std::string title;
        std::string info;
        QString shown_title;
        QString shown_info;
    };
    const std::string emoji = "\xF0\x9F\x96\xB1"; // a computer mouse, two UTF-16 halves
    std::string titled_emoji;
    // 62 letters and two emoji make 64 characters in 66 UTF-16 units. The expected title keeps the
    // letters and one emoji: 63 characters in 64 units, so the pair at the limit is neither split
    // nor dropped.
    for (int i = 0; i < 62; ++i)
        titled_emoji += "t";
    titled_emoji += emoji + emoji;
    // Titles stop at 63 and infos at 255, and a text exactly at its limit is unchanged. Bytes that
    // are not UTF-8 are expected to come out as QString::fromUtf8 decodes them, without an error.
    const std::vector<row> rows = {
        {"short", "Title", "Info", "Title", "Info"},
        {"at the limits", std::string(63, 't'), std::string(255, 'i'), QString(63, 't'),
         QString(255, 'i')},
        {"beyond", std::string(100, 't'), std::string(300, 'i'), QString(63, 't'),
         QString(255, 'i')},
        {"a pair of halves stays whole", titled_emoji, "",
         QString(62, 't') + QString::fromStdString(emoji), ""},
        {"not UTF-8", "\xFF\xFE", "", QString::fromUtf8("\xFF\xFE"), ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Called on the class, so the cutting is tested without an icon or an initialized
        // provider.
        const auto [title, info] = notification_provider_system::balloon_texts(r.title, r.info);
        EXPECT_EQ(title, r.shown_title);
        EXPECT_EQ(info, r.shown_info);
    }
}

} // namespace
