/*
 * Keeps the tray icon and its menu, turns their Qt signals into events for the owner's callback,
 * and shows balloons. initialize() builds both objects and connects three signals, whose events
 * all go out through publish(). The icon can go two ways: quit_app() runs inside the menu's own
 * signal and defers the deletion, while event_loop_stop() deletes at once. Both leave the icon
 * pointer null, which is how event_loop_stop() knows not to send a second APPEXIT after
 * quit_app(). initialize(), show_notification() and event_loop_stop() take api_mutex; the signal
 * paths do not.
 */
#include "system/notification_provider_system.h"

#include <exception>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ombi/util/logging.h"

namespace ombi::frontend {

namespace {

constexpr const char* tray_channel = "frontend";
constexpr const char* tray_context = "ombi::frontend::notification_provider_system";

// The application's own icon; until the program has set one, the brand's accent colour as a
// plain disc, so that the tray never shows an empty square.
QIcon tray_application_icon() {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    QIcon drawn;
    // Several sizes, so that the tray can take one near its own. The disc is inset by one pixel on
    // each side, which leaves room for its smoothed edge: 14 by 14 in the 16-pixel picture.
    for (int size : {16, 22, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x81, 0x4E, 0xFA));
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        // Painting ends before the icon takes its copy: a pixmap should not be shared while a
        // painter is active on it.
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

// At most `limit` characters (code points), so that a pair of UTF-16 halves is never split.
QString tray_cut(const QString& text, int limit) {
    // Counts characters but advances in UTF-16 units. With limit 2, "a", a surrogate pair and "b"
    // (4 units) go 0, 1, 3, and the cut is left(3): "a" and the whole pair. A text of exactly
    // `limit` characters ends the loop first and comes back whole; a lone surrogate counts as one
    // character.
    int units = 0;
    for (int characters = 0; units < text.size(); ++characters) {
        if (characters == limit)
            return text.left(units);
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                         text.at(units + 1).isLowSurrogate()
                     ? 2
                     : 1;
    }
    return text;
}

} // namespace

notification_provider_system::notification_provider_system() = default;

notification_provider_system::~notification_provider_system() {
    try {
        // An exception leaving a destructor would end the process, so a failure here is only
        // logged.
        event_loop_stop();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(tray_channel, "Stopping the notification provider failed: %s\n", e.what());
    }
}

void notification_provider_system::initialize(worker_thread_callback cb, QObject* data) {
    std::lock_guard<std::mutex> api(api_mutex);
    if (initialized)
        throw std::runtime_error("NotificationProvider already initialized");
    callback = cb;
    user_data = data;

    // Neither object gets a Qt parent: the unique_ptrs own them. setContextMenu() does not take
    // the menu over either, so the menu has to outlive the icon.
    menu = std::make_unique<QMenu>();
    QAction* quit = menu->addAction(QCoreApplication::translate(tray_context, "quit-app-menu"));
    quit->setObjectName("QuitAppAction");
    icon = std::make_unique<QSystemTrayIcon>(tray_application_icon());
    icon->setToolTip(QCoreApplication::translate(tray_context, "tray-tooltip"));
    icon->setContextMenu(menu.get());
    OMBI_LOG_INFO(tray_channel, "Initialized Notification Event Loop");

    // The icon is the context object of all three connections, so they end when it is deleted.
    QObject::connect(quit, &QAction::triggered, icon.get(), [this] { quit_app(); });
    QObject::connect(icon.get(), &QSystemTrayIcon::activated, icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // The menu opens by itself on a context click.
                         if (reason == QSystemTrayIcon::Trigger ||
                             reason == QSystemTrayIcon::DoubleClick)
                             publish(worker_thread_result::APPRESTORE);
                     });
    QObject::connect(icon.get(), &QSystemTrayIcon::messageClicked, icon.get(),
                     [this] { publish(worker_thread_result::APPRESTORE); });

    icon->show();
    // Only logged: with no tray on the desktop the provider still counts as initialized.
    const bool shown = QSystemTrayIcon::isSystemTrayAvailable();
    OMBI_LOG_INFO(tray_channel, "Added notification icon ? %s\n", shown ? "true" : "false");
    OMBI_LOG_INFO(tray_channel, "Started Notification Event Loop");
    // Set last, so that an exception above leaves the provider uninitialized. event_loop_stop()
    // does not clear it: a later initialize() still throws, and a later show_notification()
    // returns quietly.
    initialized = true;
}

std::pair<QString, QString> notification_provider_system::balloon_texts(const std::string& title,
                                                                        const std::string& info) {
    return {tray_cut(QString::fromStdString(title), max_title_characters),
            tray_cut(QString::fromStdString(info), max_info_characters)};
}

void notification_provider_system::show_notification(const std::string& title,
                                                     const std::string& info) {
    std::lock_guard<std::mutex> api(api_mutex);
    if (!initialized)
        throw std::runtime_error("NotificationProvider is not initialized");
    // Logged before the icon is looked at, so the text reaches the log even when no balloon can be
    // shown any more.
    OMBI_LOG_INFO(tray_channel, "Showing Notification. Title: %s and Info: %s\n", title.c_str(),
                  info.c_str());
    if (!icon)
        return; // taken down by "Quit App"
    const auto [shown_title, shown_info] = balloon_texts(title, info);
    icon->showMessage(shown_title, shown_info, icon->icon());
}

void notification_provider_system::publish(worker_thread_result::event_code event) {
    // Called from Qt's signal delivery: nothing may leave it.
    try {
        if (callback != nullptr)
            callback(user_data, {event, false});
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(tray_channel, "Notification event %d not handed on: %s\n",
                       static_cast<int>(event), e.what());
    } catch (...) {
        OMBI_LOG_ERROR(tray_channel, "Notification event %d not handed on\n",
                       static_cast<int>(event));
    }
}

// Leaves both pointers null on either path, so a repeated call has nothing to delete and logs
// "false".
void notification_provider_system::delete_notification_icon(bool inside_its_signal) {
    const bool deleted = icon != nullptr;
    if (icon)
        icon->hide();
    if (inside_its_signal) {
        // The menu's action is still delivering its signal: Qt deletes both once it is over.
        if (icon)
            icon.release()->deleteLater();
        if (menu)
            menu.release()->deleteLater();
    } else {
        icon.reset(); // before the menu it points to
        menu.reset();
    }
    OMBI_LOG_INFO(tray_channel, "Deleted notification icon ? %s\n", deleted ? "true" : "false");
}

void notification_provider_system::quit_app() {
    // As when the hidden window is destroyed: the icon goes, then APPEXIT.
    delete_notification_icon(true);
    publish(worker_thread_result::APPEXIT);
}

void notification_provider_system::event_loop_stop() {
    std::lock_guard<std::mutex> api(api_mutex);
    // Read before the icon is deleted, since it decides whether APPEXIT is still owed.
    const bool running = icon != nullptr;
    if (running)
        OMBI_LOG_INFO(tray_channel, "Stopping Notification Event Loop\n");
    delete_notification_icon(false);
    // Runs with api_mutex held, and the mutex is not recursive: the callback must not call
    // straight back into initialize(), show_notification() or event_loop_stop().
    if (running)
        publish(worker_thread_result::APPEXIT);
    // Cleared only after the last event has gone out; from here on publish() does nothing.
    callback = nullptr;
    user_data = nullptr;
}

} // namespace ombi::frontend
